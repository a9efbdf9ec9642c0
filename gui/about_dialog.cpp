#include "gui/about_dialog.h"

#include "gui/app_icon.h"
#include "gui/dialog_units.h"
#include "ops/version.h"

#include <QLabel>
#include <QPushButton>

namespace zelvo::gui {
namespace {

/// The system's icon size, in pixels at scale 1.
constexpr int kIconPixels = 32;

} // namespace

AboutDialog::AboutDialog(Language language, const QFont& font, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    const DialogTemplate& t = aboutBoxTemplate(language);
    setWindowTitle(QString::fromUtf8(t.caption));
    setFont(font);
    setModal(true);
    const DialogUnits units(font);
    for (const ControlTemplate& item : t.controls) {
        QWidget* widget = nullptr;
        QRect place = units.toPixels(item.rect);
        switch (item.kind) {
        case ControlKind::Icon: {
            auto* icon = new QLabel(this);
            icon->setPixmap(appIcon().pixmap(kIconPixels, kIconPixels));
            place.setSize({kIconPixels, kIconPixels});
            widget = icon;
            break;
        }
        case ControlKind::PushButton: {
            auto* button = new QPushButton(QString::fromUtf8(item.text), this);
            button->setDefault((item.style & kDefaultButton) != 0);
            button->setAutoDefault(true);
            connect(button, &QPushButton::clicked, this, &QDialog::accept);
            widget = button;
            break;
        }
        default: {
            auto* label = new QLabel(QString::fromUtf8(item.text), this);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            if (item.id == kAboutVersionId) {
                label->setText(QString::fromStdString(versionLine()));
                version_ = label;
            }
            widget = label;
            break;
        }
        }
        if (item.id != kStaticId) {
            widget->setObjectName(QString::number(item.id));
        }
        widget->setGeometry(place);
    }
    setFixedSize(units.toPixels(t.width, t.height));
}

} // namespace zelvo::gui
