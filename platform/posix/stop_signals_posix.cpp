// Stop requests on POSIX: SIGINT (Ctrl-C), SIGTERM and SIGHUP. The handler notes the first
// signal and ends the child groups; a second signal ends the process from the handler itself,
// with async-signal-safe calls only: SIGKILL to the child groups, unlink() of the noted files by
// their full paths, rmdir() of their folder, and _exit().
#include "platform/stop_signals.h"

#include "platform/child_process.h"
#include "platform/stop_folders.h"

#include <csignal>
#include <unistd.h>

namespace zelvo {
namespace {

volatile std::sig_atomic_t gStopSignal = 0;

char gFilesToRemove[kMaxStopFiles][kMaxStopPathBytes] = {};
char gFolderToRemove[kMaxStopPathBytes] = {};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onStopSignal(int signal) {
    if (gStopSignal == 0) {
        gStopSignal = signal;
        stopChildGroups();
        return;
    }
    killChildGroups();
    for (const char* path : gFilesToRemove) {
        if (path[0] != '\0') {
            ::unlink(path);
        }
    }
    if (gFolderToRemove[0] != '\0') {
        ::rmdir(gFolderToRemove); // only when empty, like the normal end
    }
    removeNotedFolders([](const char* path) { ::unlink(path); },
                       [](const char* path) { ::rmdir(path); });
    const char lineEnd = '\n'; // a progress line drawn in place ends here
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, &lineEnd, 1);
    ::_exit(128 + gStopSignal);
}

} // namespace

void catchStopRequests() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    // Restarted system calls: the code below the view does not expect EINTR from its streams.
    action.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            ::sigaction(signal, &action, nullptr);
        }
    }
}

int stopRequest() {
    return gStopSignal;
}

const char* stopRequestName(int request) {
    switch (request) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

void noteFilesToRemoveOnStop(const std::vector<std::string>& files, const std::string& folder) {
    // The stop signals are held back meanwhile, so that the handler never sees half a path.
    sigset_t stops;
    sigset_t previous;
    sigemptyset(&stops);
    for (const int signal : kStopSignals) {
        sigaddset(&stops, signal);
    }
    ::sigprocmask(SIG_BLOCK, &stops, &previous);
    const auto note = [](char* slot, const std::string& path) {
        if (path.size() < kMaxStopPathBytes) {
            path.copy(slot, path.size());
            slot[path.size()] = '\0';
        } else {
            slot[0] = '\0';
        }
    };
    for (std::size_t i = 0; i < kMaxStopFiles; ++i) {
        note(gFilesToRemove[i], i < files.size() ? files[i] : std::string());
    }
    note(gFolderToRemove, folder);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void ignoreLostReaders() {
    std::signal(SIGPIPE, SIG_IGN);
    // A file that reaches the size limit (ulimit -f) would end the process in the middle of the
    // flash, every board of a gang with it: the write fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace zelvo
