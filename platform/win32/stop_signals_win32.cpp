// Stop requests on Windows: the console's control events, which the system delivers on a thread
// of their own. Ctrl-C and Ctrl-Break go on with the program once the handler returns; for the
// console's closing (and the end of the session) the system ends the process when the handler
// returns, so the handler waits there for the program's own end (the system allows about five
// seconds). The numbers are those of the C runtime's signals: SIGINT, SIGBREAK, SIGTERM.
#include "platform/stop_signals.h"

#include "platform/child_process.h"
#include "platform/stop_folders.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>

namespace zelvo {
namespace {

constexpr int kCtrlC = SIGINT;
constexpr int kCtrlBreak = SIGBREAK;
constexpr int kConsoleClosing = SIGTERM;

std::atomic<int> gStopRequest{0};

/// The noted paths, read by the handler under the same lock as they are written.
std::mutex gNotedLock;
char gFilesToRemove[kMaxStopFiles][kMaxStopPathBytes] = {};
char gFolderToRemove[kMaxStopPathBytes] = {};

int requestOf(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return kCtrlC;
    case CTRL_BREAK_EVENT:
        return kCtrlBreak;
    default:
        return kConsoleClosing; // CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT
    }
}

[[noreturn]] void endAtOnce() {
    killChildGroups();
    {
        const std::lock_guard<std::mutex> lock(gNotedLock);
        for (const char* path : gFilesToRemove) {
            if (path[0] != '\0') {
                DeleteFileA(path);
            }
        }
        if (gFolderToRemove[0] != '\0') {
            RemoveDirectoryA(gFolderToRemove); // only when empty, like the normal end
        }
    }
    removeNotedFolders([](const char* path) { DeleteFileA(path); },
                       [](const char* path) { RemoveDirectoryA(path); });
    const char lineEnd = '\n'; // a progress line drawn in place ends here
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), &lineEnd, 1, &written, nullptr);
    // At once, as _exit() on POSIX: no exit handlers, no waiting for locks another thread holds.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + gStopRequest.load()));
    for (;;) {
        Sleep(INFINITE);
    }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    const int request = requestOf(event);
    int none = 0;
    if (!gStopRequest.compare_exchange_strong(none, request)) {
        endAtOnce();
    }
    stopChildGroups();
    if (request == kConsoleClosing) {
        // Returning would end the process now: the program ends it itself once it has seen
        // the request, and a second request can still end it at once.
        for (;;) {
            Sleep(INFINITE);
        }
    }
    return TRUE;
}

void note(char* slot, const std::string& path) {
    if (path.size() < kMaxStopPathBytes) {
        path.copy(slot, path.size());
        slot[path.size()] = '\0';
    } else {
        slot[0] = '\0';
    }
}

} // namespace

void catchStopRequests() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int stopRequest() {
    return gStopRequest.load();
}

const char* stopRequestName(int request) {
    switch (request) {
    case kCtrlC:
        return "Ctrl-C";
    case kCtrlBreak:
        return "Ctrl-Break";
    case kConsoleClosing:
        return "the console's closing";
    default:
        return "a stop request";
    }
}

void noteFilesToRemoveOnStop(const std::vector<std::string>& files, const std::string& folder) {
    const std::lock_guard<std::mutex> lock(gNotedLock);
    for (std::size_t i = 0; i < kMaxStopFiles; ++i) {
        note(gFilesToRemove[i], i < files.size() ? files[i] : std::string());
    }
    note(gFolderToRemove, folder);
}

void ignoreLostReaders() {}

} // namespace zelvo
