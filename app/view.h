#pragma once
// The seam between the controller and a front end: everything the main window needs of the
// platform. The window, the terminal front end and the tests each implement it.

#include "messages/severity.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvo {

/// Control ids of the main window.
enum class ControlId : int {
    Start = 1005,
    End = 1006,
    Bytes = 1007,
    WriteFile = 1008,
    Erase = 1010,
    WriteVerify = 1011,
    ReadCompare = 1012,
    Copy = 1013,
    BlankCheck = 1014,
    Search = 1015,
    Information = 1016,
    Progress = 1017,
    CpuList = 1018,
    Auto = 1019,
    SpeedList = 1020,
    Download = 1021,
    ComList = 1022,
};

/// A file dialog as the controller asks for it.
struct FileDialogRequest {
    /// (label, patterns) pairs, e.g. {"S2 format files (*.mhx;*.cnv;*.s2)", "*.mhx;*.cnv;*.s2"};
    /// the first one is preselected.
    std::vector<std::pair<std::string, std::string>> filters;
    std::string defaultExtension; ///< without the dot; empty for none
    bool mustExist = false;       ///< open dialog: the chosen file must exist
    /// The folder the dialog opens in; empty: the process's current folder.
    std::string initialDirectory;

    /// The extension (without the dot) that a name typed without one gets while filter `index`
    /// is chosen: that filter's first pattern's ("*.hex" gives "hex"), defaultExtension for a
    /// pattern of no one extension ("*.*"). Empty when there is no defaultExtension.
    std::string extensionOf(std::size_t index) const {
        if (defaultExtension.empty() || index >= filters.size()) {
            return defaultExtension;
        }
        const std::string& patterns = filters[index].second;
        const std::string first = patterns.substr(0, patterns.find(';'));
        const bool oneExtension = first.size() > 2 && first.compare(0, 2, "*.") == 0 &&
                                  first.find_first_of("*?", 2) == std::string::npos;
        return oneExtension ? first.substr(2) : defaultExtension;
    }
};

class View {
public:
    virtual ~View() = default;
    /// The control model (WriterDialog::controls) changed: show it at the next paint.
    virtual void controlsChanged() = 0;
    /// Paint whatever needs painting now, without taking any input. Called after every byte on
    /// the line, so it must be cheap.
    virtual void repaint() = 0;
    /// A modal box with the caption "Zelvo" and one OK button; returns when it is closed.
    virtual void showMessage(const std::string& text, MessageIcon icon) = 0;
    /// A note that the user should read but that stops nothing (a port without modem lines, a
    /// slow USB adapter, what the converter said, say). By default a box like an information
    /// message.
    virtual void showNotice(const std::string& text) {
        showMessage(text, MessageIcon::Information);
    }
    /// The file-open dialog; nullopt when cancelled. The result is a full path.
    virtual std::optional<std::string> askOpenFile(const FileDialogRequest& request) = 0;
    /// The file-save dialog (no question before an existing file is replaced).
    virtual std::optional<std::string> askSaveFile(const FileDialogRequest& request) = 0;
    /// Shows or hides the busy pointer (the controller counts the levels).
    virtual void setBusyCursor(bool busy) = 0;
    /// The about box, modal.
    virtual void showAboutBox() = 0;
    /// Ends the process with `status` at once, without the window's normal closing path.
    [[noreturn]] virtual void endProcess(int status) = 0;
};

} // namespace zelvo
