/*
 * Asks the system about standard error anew on each call, so a resized window shows at the next
 * one.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace zelvo {

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

int terminalColumns() {
    winsize size{};
    // The call can succeed and still report zero columns.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

int terminalRows() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
        return size.ws_row;
    }
    return 24;
}

void prepareTerminalOutput() {}

} // namespace zelvo
