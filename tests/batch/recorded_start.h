#pragma once
// What the argv recorder (argv_recorder.cpp) wrote about each of its starts.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zelvo::test {

struct RecordedStart {
    std::string exe; ///< the program file that ran
    std::string cwd; ///< its current folder
    std::map<std::string, std::string> env;
    std::vector<std::string> args; ///< argv[1] on
    std::string stdoutFile;        ///< "device:inode" of its standard output
    std::string stderrFile;        ///< and of its standard error
};

/// All starts in the record file, in order; none when the file does not exist.
std::vector<RecordedStart> readRecordedStarts(const std::filesystem::path& recordFile);

/// The argv recorder of the build's program directory.
std::filesystem::path argvRecorder();

} // namespace zelvo::test
