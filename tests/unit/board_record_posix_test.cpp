// The record file as a production line uses it: several processes appending to one file at
// once leave nothing but whole lines, every one of them there once; a new file gets the
// permissions of a file meant to be read by others; a line cut short by a full disk or the
// file-size limit swallows no later line; and what the check before a run sees of a record file
// that cannot take a line.

#include "ops/board_record.h"

#include "platform/stop_signals.h"
#include "tests/support/normal_user.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <sys/resource.h>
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

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeContent(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

struct FragmentCase {
    const char* name;
    std::string before;   ///< the file before the append; "-" for no file
    std::string expected; ///< before the new line, after the append
};

class AppendAfter : public ::testing::TestWithParam<FragmentCase> {};

TEST_P(AppendAfter, StartsTheLineOnALineOfItsOwn) {
    const FragmentCase& c = GetParam();
    test::TempDir dir;
    const std::string path = dir.dir() + "boards.jsonl";
    if (c.before != "-") {
        writeContent(path, c.before);
    }
    const std::string line = recordLine(BoardRecord{});
    ASSERT_EQ(appendRecordLine(path, line), "");
    EXPECT_EQ(contentOf(path), c.expected + line);
}

INSTANTIATE_TEST_SUITE_P(
    RecordFileAppends, AppendAfter,
    ::testing::Values(FragmentCase{"NoFile", "-", ""}, FragmentCase{"AnEmptyFile", "", ""},
                      FragmentCase{"AWholeLine", "{\"id\":1}\n", "{\"id\":1}\n"},
                      FragmentCase{"ALineCutShort", "{\"id\":1}\n{\"time\":\"20",
                                   "{\"id\":1}\n{\"time\":\"20\n"},
                      FragmentCase{"AWindowsLineEnd", "{\"id\":1}\r\n", "{\"id\":1}\r\n"}),
    [](const auto& c) { return std::string(c.param.name); });

/// Appends `line` to `path` in a child whose files may grow to `limit` bytes (none: no limit),
/// with the signals ignored as zelvo-cli ignores them; the reason it gives, or "killed by
/// signal n" when the child did not live to tell it.
std::string appendInChild(const std::string& path, const std::string& line,
                          std::optional<rlim_t> limit) {
    int reply[2];
    if (::pipe(reply) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(reply[0]);
        ignoreLostReaders();
        if (limit) {
            const rlimit size{*limit, *limit};
            ::setrlimit(RLIMIT_FSIZE, &size);
        }
        const std::string reason = appendRecordLine(path, line);
        const bool told =
            ::write(reply[1], reason.data(), reason.size()) == static_cast<ssize_t>(reason.size());
        ::_exit(told ? 0 : 1);
    }
    ::close(reply[1]);
    std::string reason;
    char buffer[256];
    for (ssize_t n = 0; (n = ::read(reply[0], buffer, sizeof buffer)) > 0;) {
        reason.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(reply[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return reason;
}

struct FullCase {
    const char* name;
    bool deviceFull;  ///< /dev/full, else a file at the size limit
    std::size_t room; ///< bytes the limit leaves for the line
    std::string reason;
};

class AppendToAFullTarget : public ::testing::TestWithParam<FullCase> {};

// The line that does not fit is lost, and says why; the line after it, once there is room
// again, is a record of its own however much of the lost one got in.
TEST_P(AppendToAFullTarget, GivesTheReasonAndSwallowsNoLaterLine) {
    const FullCase& c = GetParam();
    const std::string line = recordLine(BoardRecord{});
    if (c.deviceFull) {
        EXPECT_EQ(appendInChild("/dev/full", line, std::nullopt), c.reason);
        return;
    }
    test::TempDir dir;
    const std::string path = dir.dir() + "boards.jsonl";
    const std::string earlier = "{\"id\":1}\n";
    writeContent(path, earlier);
    EXPECT_EQ(appendInChild(path, line, earlier.size() + c.room), c.reason);
    const std::string kept = contentOf(path);
    ASSERT_EQ(kept, earlier + line.substr(0, c.room)) << "only what the limit let in";
    ASSERT_EQ(appendRecordLine(path, line), "");
    const std::string separator = c.room == 0 ? "" : "\n";
    EXPECT_EQ(contentOf(path), kept + separator + line);
}

INSTANTIATE_TEST_SUITE_P(RecordFileAppends, AppendToAFullTarget,
                         ::testing::Values(FullCase{"DevFull", true, 0, "No space left on device"},
                                           FullCase{"AtTheSizeLimit", false, 0, "File too large"},
                                           FullCase{"PartOfTheLineWithinTheSizeLimit", false, 17,
                                                    "File too large"}),
                         [](const auto& c) { return std::string(c.param.name); });

// A device that takes every byte and has nothing to flush is written to, not failed.
TEST(RecordFileAppends, ToADeviceThatKeepsNothingSucceeds) {
    EXPECT_EQ(appendRecordLine("/dev/null", recordLine(BoardRecord{})), "");
}

// ---- The check before a run ---------------------------------------------------------------

struct TargetCase {
    const char* name;
    std::string path; ///< in the test's folder, or absolute
    bool problem;     ///< the check refuses it
    bool made;        ///< a file is there afterwards
};

class RecordTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(RecordTarget, IsRefusedWhenNoLineCouldGoIn) {
    const TargetCase& c = GetParam();
    test::TempDir dir;
    std::filesystem::create_directory(dir.path() / "a-folder");
    writeContent(dir.dir() + "earlier.jsonl", "{\"id\":1}\n");
    const std::string path = c.path.front() == '/' ? c.path : dir.dir() + c.path;
    const std::string problem = recordFileProblem(path);
    EXPECT_EQ(!problem.empty(), c.problem) << problem;
    EXPECT_EQ(std::filesystem::is_regular_file(path) || c.path.front() == '/', c.made);
    if (c.path == "earlier.jsonl") {
        EXPECT_EQ(contentOf(path), "{\"id\":1}\n") << "the check adds nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RecordTarget,
    ::testing::Values(TargetCase{"MissingFolder", "no-such-folder/boards.jsonl", true, false},
                      TargetCase{"AFolder", "a-folder", true, false},
                      TargetCase{"ANewFile", "boards.jsonl", false, true},
                      TargetCase{"AFileWithLines", "earlier.jsonl", false, true},
                      // What a device takes shows at the append.
                      TargetCase{"DevFull", "/dev/full", false, true}),
    [](const auto& c) { return std::string(c.param.name); });

// File modes bind a normal user only: the tests drop to one when they run as root.
TEST(RecordTarget, ANormalUserIsRefusedAFileOrFolderThatUserMayNotWrite) {
    std::string whyNot;
    const auto user = test::NormalUser::find(whyNot);
    if (!user) {
        GTEST_SKIP() << whyNot;
    }
    test::TempDir dir;
    user->handOver(dir.path());
    const std::string readOnly = dir.dir() + "read-only.jsonl";
    writeContent(readOnly, "{\"id\":1}\n");
    user->handOver(readOnly);
    std::filesystem::permissions(readOnly, std::filesystem::perms(0444));
    const std::filesystem::path locked = dir.path() / "locked";
    std::filesystem::create_directory(locked);
    user->handOver(locked);
    std::filesystem::permissions(locked, std::filesystem::perms(0555));
    const std::string inLocked = (locked / "boards.jsonl").string();
    const auto refused = [&](const std::string& path) {
        return user->run(
                   [&path] { return recordFileProblem(path) == "Permission denied" ? 0 : 1; }) == 0;
    };
    EXPECT_TRUE(refused(readOnly));
    EXPECT_TRUE(refused(inLocked));
    EXPECT_FALSE(std::filesystem::exists(inLocked));
    std::filesystem::permissions(locked, std::filesystem::perms(0755));
}

} // namespace
} // namespace zelvo
