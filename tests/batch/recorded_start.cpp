/*
 * Splits the recorder's file of NUL-separated name=value fields into one struct per recorded
 * start, and gives the path of the recorder program.
 */
#include "tests/batch/recorded_start.h"

#include "tests/support/temp_dir.h"

#include <fstream>
#include <iterator>

namespace zelvo::test {

std::vector<RecordedStart> readRecordedStarts(const std::filesystem::path& recordFile) {
    std::ifstream in(recordFile, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // One entry is open from the outset, so starts.back() is valid at the first field. For an
    // empty or absent file the loop does not run and the final pop_back leaves no starts.
    std::vector<RecordedStart> starts(1);
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\0', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string field = text.substr(begin, end - begin);
        begin = end + 1;
        if (field == "end") {
            starts.emplace_back();
            continue;
        }
        // The first '=' ends the name, so a value may hold more of them: "env=A=b=c" gives "env"
        // and "A=b=c", which the env branch splits again into A and "b=c".
        const auto equals = field.find('=');
        const std::string name = field.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : field.substr(equals + 1);
        RecordedStart& start = starts.back();
        if (name == "exe") {
            start.exe = value;
        } else if (name == "cwd") {
            start.cwd = value;
        } else if (name == "arg") {
            start.args.push_back(value);
        } else if (name == "stdout") {
            start.stdoutFile = value;
        } else if (name == "stderr") {
            start.stderrFile = value;
        } else if (name == "env") {
            const auto split = value.find('=');
            start.env[value.substr(0, split)] =
                split == std::string::npos ? "" : value.substr(split + 1);
        }
    }
    starts.pop_back(); // the one opened after the last "end"
    return starts;
}

std::filesystem::path argvRecorder() {
    return ZELVO_ARGV_RECORDER;
}

} // namespace zelvo::test
