#pragma once
// The widgets of template 102: every control at its place in dialog units, in template order
// (which is the tab order), the access keys, the keyboard pre-filter for Enter and Escape, file
// drops and the version and record file entries of the window menu. It holds no state of the
// controller; GuiView binds it to one.

#include "app/view.h"
#include "gui/dialog_template.h"
#include "gui/dialog_units.h"

#include <QStringList>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;
class QAction;
class QMenu;
class QProgressBar;
class QPushButton;

namespace zelvo::gui {

/// The progress bar's resolution: ProgressBar::fraction() is shown in thousandths.
inline constexpr int kProgressSteps = 1000;

class MainWindow final : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(Language language, QWidget* parent = nullptr);
    ~MainWindow() override;

    Language language() const { return language_; }
    const DialogTemplate& dialogTemplate() const { return template_; }
    const DialogUnits& units() const { return units_; }

    /// The widget of a control of the template; nullptr for an id the template lacks.
    QWidget* control(ControlId id) const;
    QComboBox* list(ControlId id) const;
    QLineEdit* edit(ControlId id) const;
    QPushButton* button(ControlId id) const;
    QProgressBar* progressBar() const;
    /// The control id of `widget`, if it is one of the template's controls with an id.
    std::optional<ControlId> idOf(const QWidget* widget) const;

    /// Sets the dialog font and places every control again from its dialog units.
    void applyDialogFont(const QFont& font);
    /// The texts that do not fit their control in the current font ("id: text"); `entries` adds
    /// list entries to check for the drop-down lists.
    QStringList misfittingTexts(const std::map<ControlId, QStringList>& entries = {}) const;

    /// The window menu: a separator, the version entry (catalogue text 101) and the record file
    /// entry (102), which is checked while a record file is set.
    QMenu* windowMenu() const { return windowMenu_; }
    QAction* recordFileAction() const { return recordFileAction_; }

    /// While an operation runs the window refuses to close; a close asked for meanwhile happens
    /// when the operation is over.
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }

signals:
    void versionRequested();
    void recordFileRequested();
    void filesDropped(const QStringList& paths);
    /// The Write File field lost the focus while the window stays open; the focus it loses
    /// because the window closes is not reported, so a typed path is saved only when the user
    /// moved on from the field.
    void writeFileFocusLost();
    /// A tool tip of the COM list, or of an entry of its open list, is about to show: the
    /// texts can be brought up to date before it does.
    void comTipWanted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void placeControls();

    Language language_;
    const DialogTemplate& template_;
    DialogUnits units_;
    /// Every widget of the template, in template order (labels and the group box included).
    std::vector<QWidget*> widgets_;
    std::map<ControlId, QWidget*> byId_;
    QMenu* windowMenu_ = nullptr;
    QAction* recordFileAction_ = nullptr;
    bool busy_ = false;
    bool closePending_ = false;
    /// Set from an accepted close until the window is shown again.
    bool closing_ = false;
};

} // namespace zelvo::gui
