#pragma once
// POSIX tests only: a piece of a test run as an ordinary user, for a test that runs as root and
// must meet the file permissions an ordinary user meets.

#include <functional>
#include <optional>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelvo::test {

/// Runs `body` in a child process under the user and group "nobody" (65534) and gives its exit
/// status; nullopt when this process may not switch users.
inline std::optional<int> runUnprivileged(const std::function<int()>& body) {
    constexpr int kCannotSwitch = 125;
    const pid_t child = ::fork();
    if (child < 0) {
        return std::nullopt;
    }
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(kCannotSwitch);
        }
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == kCannotSwitch) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

} // namespace zelvo::test
