#include "platform/terminal.h"

#include <windows.h>

#include <cstdlib>

namespace zelvo {
namespace {

UINT gSavedOutputCodePage = 0;

void restoreOutputCodePage() {
    if (gSavedOutputCodePage != 0) {
        SetConsoleOutputCP(gSavedOutputCodePage);
    }
}

} // namespace

bool standardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int terminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) != 0) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) {
            return columns;
        }
    }
    return 80;
}

int terminalRows() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) != 0) {
        const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
        if (rows > 0) {
            return rows;
        }
    }
    return 24;
}

void prepareTerminalOutput() {
    // Progress lines are redrawn with escape sequences (carriage return, erase to the end of the
    // line, cursor up), which a console carries out only when asked to.
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(error, &mode) != 0) {
        SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    // The console keeps its code page after the program: the one it had comes back at the end.
    const UINT current = GetConsoleOutputCP();
    if (current == 0 || current == CP_UTF8 || gSavedOutputCodePage != 0) {
        return; // no console, or already UTF-8
    }
    if (SetConsoleOutputCP(CP_UTF8)) {
        gSavedOutputCodePage = current;
        std::atexit(restoreOutputCodePage);
    }
}

} // namespace zelvo
