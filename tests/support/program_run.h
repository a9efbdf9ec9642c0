#pragma once
// Runs a program for a test as a batch line would, with its two output streams in files of
// their own.

#include "platform/child_process.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::test {

struct ProgramRun {
    bool started = false;
    int exitCode = -1; ///< the exit status, or -1 when the program did not exit normally
};

/// Runs `args` (args[0] the program's path) in `folder` with exactly the environment `env`
/// ("NAME=VALUE"), its standard output going to `outFile` and its standard error to `errFile`
/// (both created or emptied), and waits for it.
ProgramRun runProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::filesystem::path& folder, const std::filesystem::path& outFile,
                      const std::filesystem::path& errFile);

/// A PATH value of the environment: `folders` joined with the platform's separator.
inline std::string searchPathOf(const std::vector<std::string>& folders) {
    std::string list;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        list += (i > 0 ? std::string(1, searchPathSeparator()) : std::string()) + folders[i];
    }
    return list;
}

/// The file name of the program `name` on this platform: `name` on POSIX, NAME.exe on Windows.
std::string programFileName(const std::string& name);

/// The executable file `name` in the first folder of the search path (PATH) that has one, or an
/// empty path. On Windows, as findProgram() takes a name; under Wine a file without an extension
/// found so is a Linux program, which Wine runs too.
std::filesystem::path findOnSearchPath(const std::string& name);

} // namespace zelvo::test
