/*
 * Runs the simulator as a child process, with its stdout coming back through a pipe and its stderr
 * going to a file. start() leaves the child's id and the pipe's read end in the object;
 * waitReady() and waitExit() poll that pipe into one growing text until their deadline. The id and
 * the pipe end separately: the id turns -1 once the child is reaped, the descriptor once end of
 * file is read.
 */
#include "sim_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zelvo::simtest {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative time-out as waiting without end.
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int decodeStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::string simExecutable() {
    return ZELVO_SIM_EXECUTABLE;
}

SimProcess::~SimProcess() {
    if (pid_ > 0) {
        stop();
    }
    if (stdout_ >= 0) {
        ::close(stdout_);
    }
}

bool SimProcess::start(const std::vector<std::string>& args, const std::string& stderrFile) {
    if (pid_ > 0) {
        stop();
    }
    if (stdout_ >= 0) {
        ::close(stdout_);
        stdout_ = -1;
    }
    output_.clear();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on stdout loses the close-on-exec flag that pipe2() set, so this copy of the
    // write end survives the exec.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all{simExecutable()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent gives up its write end here too; while it stayed open, read() would never report
    // the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        // A failed posix_spawn() leaves the id unspecified, and a stray positive value would make
        // stop() signal a foreign process.
        pid_ = -1;
        ::close(pipeFds[0]);
        return false;
    }
    stdout_ = pipeFds[0];
    return true;
}

void SimProcess::readOutput(int timeoutMs) {
    if (stdout_ < 0) {
        return;
    }
    pollfd fd{stdout_, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0) {
        return;
    }
    char buffer[512];
    const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
    if (n > 0) {
        output_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
        ::close(stdout_);
        stdout_ = -1;
    }
}

std::optional<std::string> SimProcess::waitReady(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // Searched before the deadline is checked, and a line counts only once its newline is
        // there: "ready /tmp/x/tty\n" has start 0 and end 16, so 10 characters from index 6 are
        // returned.
        const auto start = output_.find("ready ");
        const auto end = start == std::string::npos ? start : output_.find('\n', start);
        if (end != std::string::npos) {
            return output_.substr(start + 6, end - start - 6);
        }
        if (stdout_ < 0 || Clock::now() >= deadline) {
            return std::nullopt;
        }
        readOutput(remainingMs(deadline));
    }
}

std::optional<int> SimProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // The pipe can still hold text after the exit; readOutput() sets stdout_ to -1 at end
            // of file, which ends this loop.
            while (stdout_ >= 0) {
                readOutput(1000); // what it printed last
            }
            return decodeStatus(status);
        }
        if (done < 0 && errno != EINTR) {
            pid_ = -1;
            return std::nullopt;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        // Reading while waiting keeps the pipe from filling up, which would block the child in a
        // write and keep it from exiting.
        readOutput(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

std::optional<int> SimProcess::stop() {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    ::kill(pid_, SIGTERM);
    if (const auto status = waitExit(std::chrono::seconds(10))) {
        return status;
    }
    // waitExit() also returns nullopt when waitpid() fails, with pid_ already -1; only a child
    // that outlasted the 10 seconds is killed and reaped here.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    return std::nullopt;
}

SimRun runSimToExit(const std::vector<std::string>& args, const std::string& scratchFolder,
                    std::chrono::milliseconds timeout) {
    const std::string errors = scratchFolder + "/run-stderr.txt";
    SimRun run;
    SimProcess process;
    if (!process.start(args, errors)) {
        return run;
    }
    run.exitStatus = process.waitExit(timeout);
    // exitStatus stays empty after a time-out, even if stop() obtains a status.
    if (!run.exitStatus) {
        process.stop();
    }
    run.output = process.output();
    std::ifstream in(errors);
    run.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

} // namespace zelvo::simtest
