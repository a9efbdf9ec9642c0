/*
 * Starts a program with a chosen folder, arguments and environment, and collects its output and
 * exit status within a time limit. runProgram() gives the child a pipe for standard output and a
 * pipe or a pseudo-terminal for standard error, then reads both in one poll loop, so that neither
 * can fill up and block the child. The same loop watches for the child's end and kills it once the
 * limit has passed. linesOf() cuts the collected text into lines for the tests.
 */
#include "tests/cli/cli_runner.h"

#include "tests/support/child_start.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it must stand outside the namespace to name the C
// library's variable.
extern char** environ;

namespace zelvo::test {
namespace {

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // The name keeps its '=', so that only whole names match: "LANG=C" replaces LANG but
        // leaves LANGUAGE alone, and a bare "LANG" becomes "LANG=" in the comparison and removes
        // the entry.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& x : extra) {
            // "NAME=value" replaces NAME, a bare "NAME" removes it.
            replaced = replaced || x.rfind(name, 0) == 0 || x + "=" == name;
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    for (const std::string& x : extra) {
        if (x.find('=') != std::string::npos) {
            env.push_back(x);
        }
    }
    return env;
}

/// Opens a pseudo-terminal: the master for reading, the slave's path for the child.
int openTerminal(std::string& slavePath) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        throw std::runtime_error("cannot make a pseudo-terminal");
    }
    // ptsname returns a buffer that a later call may overwrite, so the path is copied at once.
    slavePath = ::ptsname(master);
    return master;
}

} // namespace

CliRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const CliRunOptions& options) {
    int outPipe[2];
    int errPipe[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the child. The dup2 actions below make its
    // descriptors 1 and 2, which do not carry the flag.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    std::string terminalPath;
    int errRead = -1;
    if (options.stderrOnTerminal) {
        errRead = openTerminal(terminalPath);
    } else {
        if (::pipe2(errPipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        errRead = errPipe[0];
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they are added. With /dev/null as standard input,
    // a program that reads it meets the end of file instead of waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    if (options.stderrOnTerminal) {
        posix_spawn_file_actions_addopen(&actions, 2, terminalPath.c_str(), O_RDWR | O_NOCTTY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    }
    const std::string cwd = options.cwd.string();
    // The folder changes before the program is executed, so a relative program path is looked up
    // from options.cwd and not from the caller's folder.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environmentWith(options.env);
    auto argvPointers = pointersTo(argv);
    auto envPointers = pointersTo(env);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argvPointers.data(),
                                      envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    // The parent must give up its write ends, since a pipe reports its end only when all of them
    // are closed. The value -1 means that standard error is on the terminal.
    if (errPipe[1] >= 0) {
        ::close(errPipe[1]);
    }
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }

    CliRun run;
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    bool outOpen = true;
    bool errOpen = true;
    bool exited = false;
    int waitStatus = 0;
    bool killed = false;
    char buffer[4096];
    // A pseudo-terminal's master reports no end of file while the child lives: after the child
    // has ended, what is left is read until the master runs dry.
    while (outOpen || errOpen) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errRead, POLLIN, 0}};
        // The timeout wakes the loop for a silent child too, so its exit and the limit are still
        // checked. If a signal interrupts poll, revents stay 0 and this pass reads nothing.
        const int ready = ::poll(fds, 2, exited ? 50 : 100);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            bool& open = i == 0 ? outOpen : errOpen;
            if (!open || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            // A pipe ends with a read of 0, while a terminal's master on Linux fails with EIO once
            // the slave is closed; either closes this stream. Output beyond the buffer is picked
            // up by the next pass.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                open = false;
            }
        }
        if (!exited && ::waitpid(pid, &waitStatus, WNOHANG) == pid) {
            exited = true;
        }
        if (exited && ready == 0) {
            break; // nothing more comes from a child that has ended
        }
        // The kill is tied to !exited because a pid that has been reaped may already belong to
        // another process.
        if (!exited && std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
    }
    // Both streams can close before the exit has been seen; this wait fetches the status and
    // leaves no zombie.
    if (!exited) {
        ::waitpid(pid, &waitStatus, 0);
    }
    ::close(outPipe[0]);
    ::close(errRead);
    // After a kill at the limit, or a death by signal, status keeps its initial value.
    if (!killed && WIFEXITED(waitStatus)) {
        run.status = WEXITSTATUS(waitStatus);
    }
    return run;
}

// Empty lines are kept and a final line end adds none: "a\n\nb\n" gives "a", "" and "b". A CR
// before the line end stays in the line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace zelvo::test
