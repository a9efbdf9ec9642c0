// Child processes on POSIX: posix_spawn with a full path. posix_spawn (unlike execvp) never falls
// back to running a file through /bin/sh when the system cannot execute it; it reports ENOEXEC.
//
// The group of the running group leader is noted where a signal handler can read it. Two rules
// keep kill(-group) from ever reaching a stranger: the group is noted before any signal can see
// the start half done (every signal is held back around posix_spawn and the note), and it is
// forgotten while the leader is still a zombie, not yet reaped (waitid with WNOWAIT), so that
// its id cannot have been given to another process yet.

#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zelvo {
namespace {

/// A NULL-terminated char* vector pointing into `texts`, as exec wants it.
std::vector<char*> pointerVector(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (const std::string& text : texts) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

/// Releases posix_spawn's attribute and file-action objects on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        attrOk_ = ::posix_spawnattr_init(&attr_) == 0;
        actionsOk_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        if (attrOk_) {
            ::posix_spawnattr_destroy(&attr_);
        }
        if (actionsOk_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    bool ok() const { return attrOk_ && actionsOk_; }
    posix_spawnattr_t* attr() { return &attr_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }

private:
    posix_spawnattr_t attr_{};
    posix_spawn_file_actions_t actions_{};
    bool attrOk_ = false;
    bool actionsOk_ = false;
};

static_assert(sizeof(pid_t) <= sizeof(std::sig_atomic_t), "a group id must fit the note");

/// The process group of the running child started with ownProcessGroup; 0 when there is none.
volatile std::sig_atomic_t gRunningGroup = 0;
/// Set once by stopChildGroups().
volatile std::sig_atomic_t gStopGroups = 0;

/// Holds back every signal that can be held back, while it lives.
class SignalsHeldBack {
public:
    SignalsHeldBack() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    SignalsHeldBack(const SignalsHeldBack&) = delete;
    SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;
    ~SignalsHeldBack() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_{};
};

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

ChildProcess::~ChildProcess() {
    if (isRunning()) {
        wait();
    }
}

int ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                        const ChildOptions& options) {
    if (isRunning() || (options.ownProcessGroup && gRunningGroup != 0)) {
        return EBUSY;
    }
    SpawnSetup setup;
    if (!setup.ok()) {
        return ENOMEM;
    }
    // The child starts with no blocked signals and every handler at its default, whatever the
    // parent (a GUI toolkit, a test runner) has set up for itself.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(setup.attr(), &none);
    ::posix_spawnattr_setsigdefault(setup.attr(), &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownProcessGroup) {
        ::posix_spawnattr_setpgroup(setup.attr(), 0); // a new group, named after the child
        flags = static_cast<short>(flags | POSIX_SPAWN_SETPGROUP);
    }
    ::posix_spawnattr_setflags(setup.attr(), flags);
    if (options.workingDirectory) {
        if (const int error = ::posix_spawn_file_actions_addchdir_np(
                setup.actions(), options.workingDirectory->c_str());
            error != 0) {
            return error;
        }
    }
    if (options.outputFile) {
        if (const int error = ::posix_spawn_file_actions_addopen(
                setup.actions(), STDOUT_FILENO, options.outputFile->c_str(),
                O_WRONLY | O_CREAT | O_TRUNC, 0644);
            error != 0) {
            return error;
        }
        if (const int error =
                ::posix_spawn_file_actions_adddup2(setup.actions(), STDOUT_FILENO, STDERR_FILENO);
            error != 0) {
            return error;
        }
    } else if (options.standardErrorToOutput) {
        if (const int error =
                ::posix_spawn_file_actions_adddup2(setup.actions(), STDOUT_FILENO, STDERR_FILENO);
            error != 0) {
            return error;
        }
    }

    std::vector<char*> argv = pointerVector(arguments);
    std::vector<char*> envp;
    char** environment = environ;
    if (options.environment) {
        envp = pointerVector(*options.environment);
        environment = envp.data();
    }
    pid_t pid = -1;
    const SignalsHeldBack held; // the child's own mask is set above; this one is the parent's
    const int error = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(),
                                    argv.data(), environment);
    if (error != 0) {
        return error;
    }
    pid_ = static_cast<int>(pid);
    if (options.ownProcessGroup) {
        ownGroup_ = true;
        gRunningGroup = pid;
        if (gStopGroups != 0) {
            ::kill(-pid, SIGTERM); // the stop came before this start
        }
    }
    return 0;
}

int ChildProcess::wait() {
    if (!isRunning()) {
        return -1;
    }
    if (ownGroup_) {
        // The leader's end, leaving it unreaped: until it is reaped no other process can have
        // its id, so the group may still be named.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
        if (gStopGroups != 0) {
            ::kill(-static_cast<pid_t>(pid_), SIGKILL); // what outlived the leader or the SIGTERM
        }
        gRunningGroup = 0;
        ownGroup_ = false;
    }
    int status = 0;
    pid_t ended = -1;
    do {
        ended = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    } while (ended < 0 && errno == EINTR);
    pid_ = -1;
    if (ended < 0) {
        return -1;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

void stopChildGroups() noexcept {
    const int savedErrno = errno; // the code the handler interrupted may be about to read it
    gStopGroups = 1;
    if (const pid_t group = gRunningGroup; group > 0) {
        ::kill(-group, SIGTERM);
    }
    errno = savedErrno;
}

void killChildGroup() noexcept {
    const int savedErrno = errno;
    if (const pid_t group = gRunningGroup; group > 0) {
        ::kill(-group, SIGKILL);
    }
    errno = savedErrno;
}

StartError classifyStartError(int error) {
    switch (error) {
    case ENOMEM:
        return StartError::OutOfMemory;
    case ENOEXEC:
        return StartError::BadFormat;
    default:
        return StartError::Other;
    }
}

int programNotFoundError() {
    return ENOENT;
}

std::vector<std::string> searchPathDirectories() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return {};
    }
    return splitSearchPath(path, ':');
}

std::optional<std::string> findProgram(const std::string& name,
                                       const std::vector<std::string>& directories) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    if (name.empty()) {
        return std::nullopt;
    }
    // As execvp does: a file of that name that may not be executed is kept in case no
    // executable one follows, so that starting it reports EACCES rather than "not found".
    std::optional<std::string> notExecutable;
    for (const std::string& directory : directories) {
        std::string candidate = directory;
        if (!candidate.empty() && candidate.back() != '/') {
            candidate += '/';
        }
        candidate += name;
        if (!isRegularFile(candidate)) {
            continue;
        }
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (!notExecutable) {
            notExecutable = candidate;
        }
    }
    return notExecutable;
}

} // namespace zelvo
