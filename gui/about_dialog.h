#pragma once
// The about box (template 100): the icon, the description, the notice and OK; the Japanese
// variant also shows the version line.

#include "gui/dialog_template.h"

#include <QDialog>

class QLabel;

namespace zelvo::gui {

class AboutDialog final : public QDialog {
    Q_OBJECT

public:
    /// `font` is the dialog font of the main window.
    AboutDialog(Language language, const QFont& font, QWidget* parent = nullptr);

    /// Control 1027, or nullptr in a variant without it.
    QLabel* versionLabel() const { return version_; }

private:
    QLabel* version_ = nullptr;
};

} // namespace zelvo::gui
