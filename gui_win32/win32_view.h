#pragma once
// The native window: dialog 102 of the resources, run as the main window, bound to the
// controller. The dialog procedure passes the user's commands on (button clicks, list selection
// changes, the Write File field's loss of focus, dropped files, the about and record file entries
// of the system menu, the close box); sync() draws the controller's Controls into the controls. The
// message loop keeps Enter and Escape away from the dialog manager, so that neither presses a
// button or closes the window. Everything runs on the window's thread; while a handler of the
// controller runs, repaint() lets paint messages through and leaves every input for afterwards.

#include "app/view.h"
#include "platform/serial_port_list.h"

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvo {
class WriterDialog;
}

namespace zelvo::win32 {

/// The system-menu command of the about box.
inline constexpr unsigned kAboutCommand = 0x0010;

/// The serial ports present, with their texts in UTF-8 like every other text of the controller
/// (the system's port list gives them in the ANSI code page). The window's DialogConfig takes
/// it as its port lister.
std::vector<SerialPortInfo> portListInUtf8();

class Win32View final : public View {
public:
    explicit Win32View(Language language);
    ~Win32View() override;
    Win32View(const Win32View&) = delete;
    Win32View& operator=(const Win32View&) = delete;

    /// Binds the window to `dialog`, which must outlive the view's use.
    void attach(WriterDialog& dialog);
    /// Creates the window from template 102 (the controller's initialisation runs in it) and
    /// shows it. False when the window could not be made.
    bool create();
    /// Runs the window until it is closed.
    void run();
    HWND window() const { return window_; }
    /// The tool tip control of the COM list, which says which device the shown port is.
    HWND comToolTip() const { return comTip_; }

    /// Draws the controller's Controls into the controls now.
    void sync();
    /// The time between two repaints during an operation.
    static constexpr std::uint64_t kRepaintIntervalMs = 30;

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
    static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);
    void initDialog();
    void command(int id, int code);
    void dropFiles(HDROP drop);
    bool paintMinimised();
    void createComToolTip();
    /// The COM list's tool tip as it is about to show: the selected port's, as of now.
    void fillComToolTip(NMTTDISPINFOW& info);
    void close();
    /// True when `message` is a key-down of Enter or Escape for the window or one of its
    /// controls: it goes to the control as any key does, past the dialog manager.
    bool bypassesDialogKeys(const MSG& message) const;

    /// Runs a handler of the controller; a call while another one runs is dropped.
    void runHandler(const std::function<void()>& handler);
    std::optional<std::string> askFile(const FileDialogRequest& request, bool save);
    HWND control(ControlId id) const;
    void syncEdit(ControlId id, const std::string& text);
    void syncList(ControlId id, const std::vector<std::string>& entries, int selection);
    void syncProgress();

    Language language_;
    WriterDialog* dialog_ = nullptr;
    HWND window_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    HWND comTip_ = nullptr;
    /// The text the COM list's tool tip shows; it must live while the tip shows it.
    std::wstring comTipText_;
    bool inHandler_ = false;
    bool syncing_ = false;
    bool syncPosted_ = false;
    bool closePending_ = false;
    bool closing_ = false;
    bool busyCursor_ = false;
    HCURSOR cursorBeforeBusy_ = nullptr;
    /// GetTickCount64() at the end of the last repaint that drew.
    std::uint64_t lastRepaintMs_ = 0;
    /// The focus the controller asked for last, as far as it has been applied.
    std::optional<ControlId> appliedFocus_;
    /// What the controls show, so that only changes reach them.
    std::string shownStart_, shownEnd_, shownBytes_, shownWriteFile_, shownInformation_;
    std::vector<std::string> shownCpu_, shownSpeed_, shownCom_;
    int shownLower_ = -1, shownUpper_ = -1, shownPosition_ = -1;
};

} // namespace zelvo::win32
