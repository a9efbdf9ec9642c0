// Child processes on POSIX: posix_spawn with a full path. posix_spawn (unlike execvp) never falls
// back to running a file through /bin/sh when the system cannot execute it; it reports ENOEXEC.

#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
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
    ::posix_spawnattr_setflags(setup.attr(),
                               static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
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
    const int error = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(),
                                    argv.data(), environment);
    if (error != 0) {
        return error;
    }
    pid_ = static_cast<int>(pid);
    return 0;
}

int ChildProcess::wait() {
    if (!isRunning()) {
        return -1;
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
    std::vector<std::string> directories;
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return directories;
    }
    const std::string text(path);
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find(':', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > begin) {
            directories.push_back(text.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    return directories;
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
