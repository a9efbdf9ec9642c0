// Child processes on POSIX: posix_spawn with a full path. posix_spawn (unlike execvp) never falls
// back to running a file through /bin/sh when the system cannot execute it; it reports ENOEXEC.
// The child gets descriptors 0, 1 and 2 and no others (posix_spawn_file_actions_addclosefrom_np,
// glibc 2.34 and later).
//
// The groups of the running group leaders are noted by their ids in the table that a signal
// handler reads, on whichever thread it runs (platform/child_group_table.h), so that kill(-group)
// never reaches a stranger and no group escapes a stop:
// - A group is noted before any signal can see the start half done. The starting thread takes a
//   place in the table first and holds back every signal around posix_spawn and the note, so no
//   handler runs on it meanwhile; a handler on another thread that finds the place taken but not
//   yet filled either leaves it to the starting thread, which looks for a stop after the note
//   (stopChildGroups), or waits for the note (killChildGroups, after which the process ends).
// - A group is forgotten while its leader is still a zombie, not yet reaped (waitid with
//   WNOWAIT), so that its id cannot have been given to another process yet; and the leader is
//   reaped only once no handler on another thread is still at work with an id it read before.

#include "platform/child_process.h"

#include "platform/child_group_table.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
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

using Group = ChildGroupTable::Group;

pid_t groupId(Group group) noexcept {
    return static_cast<pid_t>(group);
}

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

struct ChildProcess::SystemHandles {};

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess() {
    if (isRunning()) {
        wait();
    }
}

int ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                        const ChildOptions& options) {
    if (isRunning()) {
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
    // Only standard input, output and error go to the child. Any other descriptor stays here,
    // also one that another thread has just opened without close-on-exec: the child never holds
    // another session's file or port.
    if (const int error =
            ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1);
        error != 0) {
        return error;
    }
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
    // The child's own mask is set above; this one is the parent's, and only this thread's: a
    // handler on another thread may run meanwhile and finds the place taken (see the top).
    const SignalsHeldBack held;
    ChildGroupTable& groups = processChildGroups();
    const int place = options.ownProcessGroup ? groups.take() : -1;
    if (options.ownProcessGroup && place < 0) {
        return EBUSY;
    }
    const int error = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(),
                                    argv.data(), environment);
    if (error != 0) {
        if (place >= 0) {
            groups.release(place);
        }
        return error;
    }
    pid_ = static_cast<int>(pid);
    if (place >= 0) {
        groupSlot_ = place;
        groups.note(place, static_cast<Group>(pid));
        // After the note: a stop that did not find the group has set the flag by now.
        if (groups.stopped()) {
            ::kill(-pid, SIGTERM);
        }
    }
    return 0;
}

int ChildProcess::wait() {
    if (!isRunning()) {
        return -1;
    }
    if (groupSlot_ >= 0) {
        // The leader's end, leaving it unreaped: until it is reaped no other process can have
        // its id, so the group may still be named.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
        ChildGroupTable& groups = processChildGroups();
        if (groups.stopped()) {
            ::kill(-static_cast<pid_t>(pid_), SIGKILL); // what outlived the leader or the SIGTERM
        }
        groups.forget(groupSlot_);
        groupSlot_ = -1;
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
    processChildGroups().stop([](Group group) noexcept { ::kill(-groupId(group), SIGTERM); });
    errno = savedErrno;
}

void killChildGroups() noexcept {
    const int savedErrno = errno;
    // A start under way on another thread is waited for in steps of a millisecond (poll() is
    // async-signal-safe); it takes no longer than posix_spawn.
    processChildGroups().kill([](Group group) noexcept { ::kill(-groupId(group), SIGKILL); },
                              []() noexcept { ::poll(nullptr, 0, 1); });
    errno = savedErrno;
}

char searchPathSeparator() {
    return ':';
}

std::vector<std::string> processEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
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
