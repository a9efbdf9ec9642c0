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

void prepareTerminalOutput() {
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
