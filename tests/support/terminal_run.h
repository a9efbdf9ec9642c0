#pragma once
// Runs a program for a test on POSIX with its standard error on a pseudo-terminal that the test
// made, so that the program draws its progress as it does for a user, and standard output on a
// pipe (or on the terminal too).

#include "tests/support/child_start.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::test {

struct TerminalRun {
    int status = -1;       ///< exit status; -1 when a signal ended it or it was killed at the limit
    bool signaled = false; ///< signals were sent to it
    std::string terminal;  ///< what the terminal was sent
    std::string out;       ///< standard output, when it was a pipe
    /// When each piece of `terminal` arrived: its end offset and the time.
    std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> arrivals;
};

struct TerminalRunOptions {
    std::filesystem::path cwd = std::filesystem::current_path();
    std::vector<std::string> environment = cLocaleEnvironment(); ///< exactly these entries
    int columns = 0;            ///< the terminal's width; 0 keeps the size a new one gets
    int rows = 0;               ///< the terminal's height; 0: 24 rows when a width is given
    bool outOnTerminal = false; ///< standard output on the terminal too, not on a pipe
    /// Starts the program with SIGINT, SIGTERM and SIGHUP at their default actions and no signal
    /// blocked, whatever the test runner was started with (a shell in the background ignores
    /// SIGINT, for one); else it inherits them.
    bool defaultStopSignals = false;
    /// How long it may run before it is killed.
    std::chrono::seconds limit{120};
    /// Asked again and again while the program runs (every 20 ms or when output comes), with what
    /// the terminal showed so far: the signals to send it now, one after the other.
    std::function<std::vector<int>(const std::string& terminal)> signalsNow;
};

/// Runs `argv` (argv[0] the program's path) with standard input on /dev/null and waits until it
/// has ended and its output has been read, or until it was killed at the time limit.
TerminalRun runOnTerminal(const std::vector<std::string>& argv, const TerminalRunOptions& options);

} // namespace zelvo::test
