#pragma once
// Dialog units to pixels, by the rule of Windows' dialog manager: a horizontal unit is a quarter
// of the dialog font's average character width (of "A".."Z" and "a".."z", rounded), a vertical
// unit an eighth of the font's height. Each coordinate is converted on its own, rounded.

#include "gui/dialog_template.h"

#include <QFont>
#include <QRect>
#include <QSize>

namespace zelvo::gui {

class DialogUnits {
public:
    /// Base units measured from `font`.
    explicit DialogUnits(const QFont& font);
    DialogUnits(int baseX, int baseY) : baseX_(baseX), baseY_(baseY) {}

    int baseX() const { return baseX_; }
    int baseY() const { return baseY_; }
    int toPixelsX(int units) const;
    int toPixelsY(int units) const;
    QRect toPixels(const DialogUnitRect& rect) const;
    QSize toPixels(int width, int height) const;

private:
    int baseX_ = 0;
    int baseY_ = 0;
};

/// The font a template is shown in: a Japanese font for the Japanese variant (Noto Sans CJK JP),
/// DejaVu Sans (or the system's sans serif) otherwise, at the size of `pixelSize`.
QFont dialogFont(Language language, int pixelSize);

/// The pixel size dialogFont starts from: about 10.5 points (English) or 10 points (Japanese) on
/// the screen in use.
int preferredDialogPixelSize(Language language);

} // namespace zelvo::gui
