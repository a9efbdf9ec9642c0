#pragma once
// The running program's window: the system's serial port, the view and the controller over it,
// initialised and ready to show. Used by zelvo and by the screenshot tool.

#include "app/writer_dialog.h"
#include "gui/gui_view.h"

#include <memory>

namespace zelvo::gui {

class WindowSession {
public:
    /// Builds the window for `config` (its language picks the template variant) and runs the
    /// controller's initialisation. Makes the dialog font the application's font, so that the
    /// message boxes and file dialogs use it as well.
    explicit WindowSession(const DialogConfig& config);
    ~WindowSession();
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;

    GuiView& view() { return view_; }
    WriterDialog& dialog() { return dialog_; }

private:
    std::unique_ptr<SerialPort> port_;
    GuiView view_;
    WriterDialog dialog_;
};

} // namespace zelvo::gui
