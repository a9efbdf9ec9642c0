#include "gui/dialog_units.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace zelvo::gui {
namespace {

/// a * b / c rounded to the nearest integer, as Windows' MulDiv does for positive values.
int mulDiv(int a, int b, int c) {
    if (c == 0) {
        return 0;
    }
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

} // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseX_ = (width / 26 + 1) / 2;
    baseY_ = metrics.height();
}

int DialogUnits::toPixelsX(int units) const {
    return mulDiv(units, baseX_, 4);
}

int DialogUnits::toPixelsY(int units) const {
    return mulDiv(units, baseY_, 8);
}

QRect DialogUnits::toPixels(const DialogUnitRect& rect) const {
    return {toPixelsX(rect.x), toPixelsY(rect.y), toPixelsX(rect.width), toPixelsY(rect.height)};
}

QSize DialogUnits::toPixels(int width, int height) const {
    return {toPixelsX(width), toPixelsY(height)};
}

QFont dialogFont(Language language, int pixelSize) {
    QFont font;
    if (language == Language::Japanese) {
        font.setFamilies({QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans JP"),
                          QStringLiteral("IPAPGothic"), QStringLiteral("VL PGothic")});
    } else {
        font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    }
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

int preferredDialogPixelSize(Language language) {
    const double points = language == Language::Japanese ? 10.0 : 10.5;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
    return static_cast<int>(std::lround(points * dpi / 72.0));
}

} // namespace zelvo::gui
