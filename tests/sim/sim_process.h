#pragma once
// One running zelvo-sim, started by a test and ended with it: SIGTERM, then SIGKILL if it does
// not go.

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zelvo::simtest {

/// The simulator executable of this build.
std::string simExecutable();

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    /// Starts the simulator with `args`; its stderr goes to `stderrFile`. False if it cannot run.
    bool start(const std::vector<std::string>& args, const std::string& stderrFile);
    /// Waits for the "ready PATH" line; the PATH it names, or nullopt (exited or timed out).
    std::optional<std::string> waitReady(std::chrono::milliseconds timeout);
    /// Waits for the process to end by itself; its exit status (-1 for a signal), or nullopt.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    /// SIGTERM and wait; the exit status, or nullopt when it had to be killed.
    std::optional<int> stop();
    bool running() const { return pid_ > 0; }
    /// Everything it printed on stdout so far.
    const std::string& output() const { return output_; }

private:
    void readOutput(int timeoutMs);

    pid_t pid_ = -1;
    int stdout_ = -1;
    std::string output_;
};

struct SimRun {
    std::optional<int> exitStatus;
    std::string output;
    std::string errors;
};

/// Runs the simulator to its end (for start-up failures and --help), killed after `timeout`.
SimRun runSimToExit(const std::vector<std::string>& args, const std::string& scratchFolder,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace zelvo::simtest
