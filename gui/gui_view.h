#pragma once
// The View of the window: binds MainWindow to a WriterDialog. Widget signals write the user's
// change into the controller's controls() and call its handler; sync() draws controls() into the
// widgets. Modal prompts (message boxes, file dialogs, the about box) can be answered by a
// PromptHandler instead of being shown, which is how the tests answer them. Single-threaded: the
// GUI thread only.

#include "app/view.h"
#include "gui/main_window.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QFileDialog;
class QMessageBox;

namespace zelvo {
class WriterDialog;
}

namespace zelvo::gui {

/// A modal prompt the view is about to show.
struct Prompt {
    enum class Kind { Message, OpenFile, SaveFile, AboutBox };
    Kind kind = Kind::Message;
    std::string text;                            ///< Message: the composed text
    MessageIcon icon = MessageIcon::Information; ///< Message
    const FileDialogRequest* request = nullptr;  ///< OpenFile, SaveFile
    std::string directory;                       ///< OpenFile, SaveFile: where the dialog opens
    QDialog* dialog = nullptr;                   ///< AboutBox: the box, built but not shown
};

/// Answers a prompt in place of the user: the chosen path for a file dialog (nullopt: cancelled);
/// ignored for the others.
using PromptHandler = std::function<std::optional<std::string>(const Prompt&)>;

/// The width a window needs for a title bar that shows `title` whole: the text in a title bar's
/// font and the room of the bar's icon and buttons beside it.
int captionWidth(const QString& title);
/// The message box of a report: caption "Zelvo", one OK button, the icon of `icon`, modal; at
/// least as wide as its caption needs.
std::unique_ptr<QMessageBox> makeMessageBox(const std::string& text, MessageIcon icon,
                                            QWidget* parent);
/// The file dialog of a request, opening in the process's current directory.
std::unique_ptr<QFileDialog> makeFileDialog(const FileDialogRequest& request, bool save,
                                            QWidget* parent);
/// A filter of a request in Qt's form: "S2 format files (*.mhx;*.cnv;*.s2)" with the patterns
/// "*.mhx;*.cnv;*.s2" gives "S2 format files (*.mhx *.cnv *.s2)"; "*.*" means every file.
QString qtNameFilter(const std::string& label, const std::string& patterns);

class GuiView final : public View {
public:
    explicit GuiView(Language language);
    ~GuiView() override;
    GuiView(const GuiView&) = delete;
    GuiView& operator=(const GuiView&) = delete;

    /// Binds the window to `dialog`, which must outlive the view's use.
    void attach(WriterDialog& dialog);
    MainWindow& window() { return *window_; }

    /// Draws controls() into the widgets now.
    void sync();
    /// Answers prompts from now on instead of showing them; an empty handler shows them again.
    void setPromptHandler(PromptHandler handler) { promptHandler_ = std::move(handler); }
    /// The time between two repaints during an operation.
    static constexpr int kRepaintIntervalMs = 30;

    // View
    void controlsChanged() override;
    void repaint() override;
    void showMessage(const std::string& text, MessageIcon icon) override;
    std::optional<std::string> askOpenFile(const FileDialogRequest& request) override;
    std::optional<std::string> askSaveFile(const FileDialogRequest& request) override;
    void setBusyCursor(bool busy) override;
    void showAboutBox() override;
    [[noreturn]] void endProcess(int status) override;

private:
    void connectWidgets();
    /// Runs a handler of the controller; a call while another one runs is dropped.
    void run(const std::function<void()>& handler);
    std::optional<std::string> askFile(const FileDialogRequest& request, bool save);
    void syncList(ControlId id, const std::vector<std::string>& entries, int selection);
    /// Gives the COM list's entries, and the list itself for its selected one, the tool tips
    /// that say which device each port is, as they are now.
    void showComTips();

    std::unique_ptr<MainWindow> window_;
    WriterDialog* dialog_ = nullptr;
    PromptHandler promptHandler_;
    /// repaintClockMillis() at the end of the last repaint that drew.
    std::int64_t lastRepaintMs_ = std::numeric_limits<std::int64_t>::min() / 2;
    bool inHandler_ = false;
    bool syncing_ = false;
    bool syncPosted_ = false;
    bool cursorShown_ = false;
    /// The focus the controller asked for last, as far as it has been applied.
    std::optional<ControlId> appliedFocus_;
    /// The entries each list shows, to refill a list only when they change.
    std::vector<std::string> shownCpu_, shownSpeed_, shownCom_;
    /// The COM list's selection when its tool tips were made last.
    std::optional<int> comTipsSelection_;
};

} // namespace zelvo::gui
