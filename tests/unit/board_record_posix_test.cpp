// The record file as a production line uses it: several processes appending to one file at
// once leave nothing but whole lines, every one of them there once; a new file gets the
// permissions of a file meant to be read by others.

#include "ops/board_record.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zelvo {
namespace {

constexpr int kWriters = 4;
constexpr int kLinesPerWriter = 750;

/// Line `n` of writer `w`: its length varies from about 300 bytes to past 9 KiB, so that many
/// lines are longer than a pipe's atomic write (4 KiB) and than a page.
std::string lineOf(int w, int n) {
    BoardRecord record;
    record.port = "COM" + std::to_string(w + 1);
    record.id = n;
    record.message = std::string(static_cast<std::size_t>((n * 37 + w * 101) % 9000),
                                 static_cast<char>('a' + w));
    return recordLine(record);
}

/// Appends its lines once the gate opens; the exit status tells whether every append worked.
[[noreturn]] void writer(int w, int gate, const std::string& path) {
    char go = 0;
    const bool opened = ::read(gate, &go, 1) == 0; // the parent closes its end: everyone starts
    bool ok = opened;
    for (int n = 0; ok && n < kLinesPerWriter; ++n) {
        ok = appendRecordLine(path, lineOf(w, n)).empty();
    }
    ::_exit(ok ? 0 : 1);
}

TEST(RecordFileAppends, SeveralProcessesAtOnceLeaveOnlyWholeLines) {
    test::TempDir dir;
    const std::string path = dir.dir() + "boards.jsonl";
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(gate[1]);
            writer(w, gate[0], path);
        }
        children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer's append failed";
    }

    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::set<std::pair<int, int>> seen;
    std::size_t lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        const auto record = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(record.is_discarded()) << "line " << lines << " is no whole record";
        const int w = std::stoi(record["port"].get<std::string>().substr(3)) - 1;
        const int n = record["id"].get<int>();
        EXPECT_EQ(line + "\n", lineOf(w, n)) << "line " << lines;
        EXPECT_TRUE(seen.emplace(w, n).second) << "line " << lines << " twice";
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(kWriters * kLinesPerWriter));
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kLinesPerWriter));
}

TEST(RecordFileAppends, ANewFileMayBeReadByOthers) {
    test::TempDir dir;
    const std::string path = dir.dir() + "boards.jsonl";
    const mode_t previous = ::umask(0);
    const std::string failure = appendRecordLine(path, recordLine(BoardRecord{}));
    ::umask(previous);
    ASSERT_EQ(failure, "");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644U);
}

} // namespace
} // namespace zelvo
