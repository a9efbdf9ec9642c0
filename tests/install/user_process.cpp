/*
 * Runs programs in forked children under an unprivileged account and gathers their output through
 * files. normalUser picks the account, handOver prepares the files it needs, and runAs or a
 * UserProcess starts the command. The pid_ of a UserProcess is positive while its child has not
 * been reaped; whichever method reaps it stores status_ and sets pid_ to -1, so no later call
 * signals or waits for a pid the system may have given to another process.
 */
#include "tests/install/user_process.h"

#include "tests/support/child_start.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zelvo::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeAndStart(const UserAccount& account, const char* cwd, int in, int out,
                                 int err, char* const* argv, char* const* envp) {
    // dup2 leaves the new descriptors without close-on-exec, so 0 to 2 survive the exec while the
    // O_CLOEXEC originals close. A failed setup step ends with 126 and a failed exec with 127,
    // which the parent reads as ordinary exit statuses.
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
        ::_exit(126);
    }
    // Groups and gid must change while the child is still root; after setuid it has lost the
    // privilege to do so.
    if (account.switchUser && (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 ||
                               ::setuid(account.uid) != 0 || ::setuid(0) == 0)) {
        ::_exit(126); // the last one must fail: no way back to root
    }
    if (cwd != nullptr && ::chdir(cwd) != 0) {
        ::_exit(126);
    }
    // The program starts with the signals as a shell would give them.
    struct sigaction defaults {};
    // exec resets caught signals by itself, but an ignored signal would stay ignored in the
    // program.
    defaults.sa_handler = SIG_DFL;
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        ::sigaction(s, &defaults, nullptr);
    }
    // The mask of blocked signals also passes through fork and exec, so it is emptied here.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

} // namespace

std::optional<UserAccount> normalUser(std::string& whyNot) {
    if (::geteuid() != 0) {
        // Without root, switchUser stays false and becomeAndStart skips the change of user.
        UserAccount self;
        self.uid = ::getuid();
        self.gid = ::getgid();
        const passwd* entry = ::getpwuid(self.uid);
        self.name = entry != nullptr ? entry->pw_name : std::to_string(self.uid);
        return self;
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        whyNot = "the tests run as root and there is no user nobody to drop to";
        return std::nullopt;
    }
    UserAccount account;
    account.uid = nobody->pw_uid;
    account.gid = nobody->pw_gid;
    account.switchUser = true;
    account.name = "nobody";
    // A child tries it first: a container may refuse the change of user.
    const pid_t probe = ::fork();
    if (probe == 0) {
        // The change cannot be undone, so a child makes it. _exit keeps that child from running
        // the test's exit handlers or flushing its copied stdio buffers.
        const bool changed = ::setgroups(0, nullptr) == 0 && ::setgid(account.gid) == 0 &&
                             ::setuid(account.uid) == 0;
        ::_exit(changed ? 0 : 1);
    }
    int status = 0;
    if (probe < 0 || ::waitpid(probe, &status, 0) != probe || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        whyNot = "the tests run as root and cannot drop to the user nobody here";
        return std::nullopt;
    }
    return account;
}

void handOver(const std::filesystem::path& path, const UserAccount& account, unsigned mode) {
    // The owner changes before the mode, because chown may clear set-id bits that chmod has just
    // set.
    if (account.switchUser && ::chown(path.c_str(), account.uid, account.gid) != 0) {
        throw std::runtime_error("cannot hand " + path.string() + " over to " + account.name);
    }
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        throw std::runtime_error("cannot set the mode of " + path.string());
    }
}

UserProcess::UserProcess(const UserAccount& account, const UserCommand& command,
                         const std::filesystem::path& outFile,
                         const std::filesystem::path& errFile) {
    // Strings and pointer arrays are built before the fork, since allocating memory in the child
    // is not async-signal-safe.
    std::vector<std::string> argv = {command.program.string()};
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env = command.env;
    const std::vector<char*> argp = pointersTo(argv);
    const std::vector<char*> envp = pointersTo(env);
    const std::string cwd = command.cwd.string();

    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0 || err < 0) {
        throw std::runtime_error("cannot open the output files of " + argv[0]);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        becomeAndStart(account, cwd.empty() ? nullptr : cwd.c_str(), in, out, err, argp.data(),
                       envp.data());
    }
    ::close(in);
    ::close(out);
    ::close(err);
    if (pid_ < 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

UserProcess::~UserProcess() {
    stop();
}

int UserProcess::wait(std::chrono::milliseconds limit) {
    // Already reaped: a second wait, or the stop in the destructor, returns the stored status at
    // once.
    if (pid_ <= 0) {
        return status_;
    }
    const auto deadline = Clock::now() + limit;
    int status = 0;
    pid_t ended = 0;
    // waitpid gives 0 while the child runs. It is asked before the clock, so even a limit of zero
    // notices a child that has ended.
    while ((ended = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (ended == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        status_ = -1;
    } else {
        status_ = ended == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_ = -1;
    return status_;
}

bool UserProcess::waitForText(const std::filesystem::path& file, const std::string& text,
                              std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (readText(file).find(text) != std::string::npos) {
            return true;
        }
        int status = 0;
        // This poll may reap the child, so the status is kept here for a later wait or stop.
        if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) == pid_) {
            if (pid_ > 0) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                pid_ = -1;
            }
            // The text may have been written between the read above and the end of the process, so
            // the file is read once more.
            return readText(file).find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int UserProcess::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
    }
    return wait(std::chrono::seconds(5));
}

UserRun runAs(const UserAccount& account, const UserCommand& command,
              const std::filesystem::path& logDir, const std::string& label,
              std::chrono::seconds limit) {
    const auto out = logDir / (label + ".out");
    const auto err = logDir / (label + ".err");
    UserRun run;
    {
        // The block ends the process object before the files are read.
        UserProcess process(account, command, out, err);
        run.status = process.wait(limit);
    }
    run.out = readText(out);
    run.err = readText(err);
    return run;
}

std::vector<std::string> userEnvironment(const std::filesystem::path& home) {
    std::vector<std::string> env = {"HOME=" + home.string(), "LANG=C", "LC_ALL=C"};
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        // A variable that is not set is left out, not passed with an empty value.
        if (const char* value = std::getenv(name); value != nullptr) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    return env;
}

} // namespace zelvo::test
