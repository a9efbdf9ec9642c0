#pragma once
// Runs a program as a user would: arguments, a working folder, extra environment, standard
// output and standard error captured (standard error optionally on a pseudo-terminal, to see the
// progress as a terminal shows it), and a time limit.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::test {

struct CliRun {
    int status = -1; ///< exit status; -1 when killed at the time limit or by a signal
    std::string out;
    std::string err;
};

struct CliRunOptions {
    std::filesystem::path cwd = std::filesystem::temp_directory_path();
    /// "NAME=value" entries added to (or replacing) the environment; "NAME" removes NAME.
    std::vector<std::string> env;
    bool stderrOnTerminal = false;
    std::chrono::seconds limit{60};
};

CliRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const CliRunOptions& options = {});

/// The lines of a text, without their line ends; a last line without a line end counts too.
std::vector<std::string> linesOf(const std::string& text);

} // namespace zelvo::test
