#pragma once
// Programs run as a normal user: when the tests run as root, a child process becomes the user
// nobody (setgroups, setgid, setuid) before it starts the program; otherwise the tests already
// run as a normal user and the child stays who it is.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zelvo::test {

struct UserAccount {
    uid_t uid = 0;
    gid_t gid = 0;
    bool switchUser = false; ///< the child changes to uid and gid before it starts the program
    std::string name;
};

/// The account to run installed programs as, or nullopt with the reason in `whyNot` (root, but
/// there is no user nobody or the system does not let a child become it).
std::optional<UserAccount> normalUser(std::string& whyNot);

/// Makes `path` belong to `account` (when it is another user) and sets its mode.
void handOver(const std::filesystem::path& path, const UserAccount& account, unsigned mode);

struct UserCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::filesystem::path cwd;
    std::vector<std::string> env; ///< the whole environment, "NAME=value"
};

/// A program started as `account`, its standard output and error going to files (opened by
/// the test, so they need not be writable by the user). Stopped when destroyed.
class UserProcess {
public:
    UserProcess(const UserAccount& account, const UserCommand& command,
                const std::filesystem::path& outFile, const std::filesystem::path& errFile);
    ~UserProcess();
    UserProcess(const UserProcess&) = delete;
    UserProcess& operator=(const UserProcess&) = delete;

    /// Waits up to `limit` for the end; then kills it. The exit status, or -1 (killed, signal).
    int wait(std::chrono::milliseconds limit);
    /// Waits until `text` is in `file` (true), the process ended or `limit` passed (false).
    bool waitForText(const std::filesystem::path& file, const std::string& text,
                     std::chrono::milliseconds limit);
    /// SIGTERM, then the end (SIGKILL after five seconds). The exit status, or -1.
    int stop();

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

struct UserRun {
    int status = -1;
    std::string out;
    std::string err;
};

/// Runs `command` as `account` to its end (killed after `limit`); the output files go to
/// `logDir` under `label`.
UserRun runAs(const UserAccount& account, const UserCommand& command,
              const std::filesystem::path& logDir, const std::string& label,
              std::chrono::seconds limit = std::chrono::seconds(120));

/// The environment an installed copy is run with: HOME, the search path, the C locale and the
/// sanitizers' options of the test's own environment; no XDG folders.
std::vector<std::string> userEnvironment(const std::filesystem::path& home);

} // namespace zelvo::test
