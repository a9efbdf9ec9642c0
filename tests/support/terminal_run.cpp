#include "tests/support/terminal_run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelvo::test {

TerminalRun runOnTerminal(const std::vector<std::string>& argv, const TerminalRunOptions& options) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        throw std::runtime_error("cannot make a pseudo-terminal");
    }
    if (options.columns > 0 || options.rows > 0) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(options.rows > 0 ? options.rows : 24);
        size.ws_col = static_cast<unsigned short>(options.columns > 0 ? options.columns : 80);
        ::ioctl(master, TIOCSWINSZ, &size);
    }
    const std::string terminal = ::ptsname(master);
    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        ::close(master);
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    if (options.outOnTerminal) {
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    } else {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    }
    const std::string cwd = options.cwd.string();
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.defaultStopSignals) {
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&defaults, s);
        }
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }

    std::vector<std::string> args = argv;
    std::vector<std::string> env = options.environment;
    std::vector<char*> argp = pointersTo(args);
    std::vector<char*> envp = pointersTo(env);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(outPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(master);
        throw std::runtime_error("cannot start " + args[0]);
    }

    TerminalRun run;
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    bool exited = false;
    int waitStatus = 0;
    bool open[2] = {true, true};
    char buffer[4096];
    while (open[0] || open[1]) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {master, POLLIN, 0}};
        const int n = ::poll(fds, 2, 20);
        if (n < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                std::string& to = i == 0 ? run.out : run.terminal;
                to.append(buffer, static_cast<std::size_t>(got));
                if (i == 1) {
                    run.arrivals.emplace_back(to.size(), std::chrono::steady_clock::now());
                }
            } else if (got == 0 || errno != EINTR) {
                open[i] = false;
            }
        }
        if (!exited && ::waitpid(pid, &waitStatus, WNOHANG) == pid) {
            exited = true;
        }
        if (exited && n == 0) {
            break; // a terminal's master has no end of file: what is left has been read
        }
        if (!exited && options.signalsNow) {
            for (const int s : options.signalsNow(run.terminal)) {
                ::kill(pid, s);
                run.signaled = true;
            }
        }
        if (!exited && std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &waitStatus, 0);
            exited = true;
            waitStatus = -1;
        }
    }
    if (!exited) {
        ::waitpid(pid, &waitStatus, 0);
    }
    ::close(outPipe[0]);
    ::close(master);
    if (waitStatus != -1 && WIFEXITED(waitStatus)) {
        run.status = WEXITSTATUS(waitStatus);
    }
    return run;
}

} // namespace zelvo::test
