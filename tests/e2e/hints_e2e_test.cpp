// The hints after the failures a first board runs into, through zelvo-cli against the simulated
// chip: every time-out of the download names the likely causes in the order a person checks them
// and what the chip did answer; a block the chip refuses three times asks for an erase, unless a
// blank check had just passed; a Copy file that cannot be made says where and why.

#include "tests/cli/json_check.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTimeout = "ERROR !!\n  No.003 Timeout error\n";

/// The lines of `text` that start with `prefix`.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

/// The line right after the box `box` on standard error, without its line end; empty when the
/// box is not there or is the last thing printed.
std::string lineAfter(const std::string& err, const std::string& box) {
    const auto at = err.find(box);
    if (at == std::string::npos) {
        return {};
    }
    const auto start = at + box.size();
    const auto end = err.find('\n', start);
    return err.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

/// `hint` holds every one of `parts`, in the order given.
void expectInOrder(const std::string& hint, const std::vector<std::string>& parts) {
    std::size_t from = 0;
    for (const std::string& part : parts) {
        const auto at = hint.find(part, from);
        ASSERT_NE(at, std::string::npos) << "'" << part << "' (in order) in: " << hint;
        from = at + part.size();
    }
}

/// A pseudo-terminal made for one test with nothing on its far side: a port with no chip behind
/// it (the adapter plugged in, its cable to the board not). The master stays open, unread.
class EmptyLine {
public:
    explicit EmptyLine(const fs::path& link) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname(master_) == nullptr) {
            throw std::runtime_error("no pseudo-terminal");
        }
        fs::create_symlink(::ptsname(master_), link);
    }
    ~EmptyLine() { ::close(master_); }
    EmptyLine(const EmptyLine&) = delete;
    EmptyLine& operator=(const EmptyLine&) = delete;

private:
    int master_ = -1;
};

// ---- The download's time-outs ---------------------------------------------------------------

enum class Setup {
    Simulator,           ///< the simulator with the case's options
    AfterOneDownload,    ///< the same, after a download that succeeded in a run before
    NothingBehindTheLine ///< a pseudo-terminal with no chip at all
};

struct TimeoutCause {
    const char* name;
    Setup setup;
    std::vector<std::string> simOptions;
    const char* clock; ///< the host's --clock for ZV1064 (8MHz: 9600 bit/s, 16MHz: 19200)
    /// What the hint says first, in this order: what the chip answered.
    std::vector<std::string> hint;
    /// What it says somewhere besides.
    std::string mentions = {};
};

void PrintTo(const TimeoutCause& c, std::ostream* os) {
    *os << c.name;
}

class DownloadTimeoutHint : public ::testing::TestWithParam<TimeoutCause> {};

TEST_P(DownloadTimeoutHint, FollowsTheMessageWithWhatTheChipSentAndTheCausesInOrder) {
    const TimeoutCause& c = GetParam();
    Workspace ws;
    const fs::path empty = ws.root() / "tty-empty";
    std::optional<Simulator> sim;
    std::optional<EmptyLine> line;
    std::string port;
    if (c.setup == Setup::NothingBehindTheLine) {
        line.emplace(empty);
        port = empty.string();
    } else {
        sim.emplace(ws, "ZV1064", c.simOptions);
        port = sim->link();
    }
    if (c.setup == Setup::AfterOneDownload) {
        // The last run's loader still runs: nothing reset the chip since.
        const RunResult first =
            ws.cli({"--chip", "ZV1064", "--clock", c.clock, "--port", port, "download"});
        ASSERT_EQ(first.status, 0) << first.err;
    }
    const RunResult r =
        ws.cli({"--chip", "ZV1064", "--clock", c.clock, "--port", port, "download", "erase"},
               std::chrono::seconds(60));
    EXPECT_EQ(r.status, 1);
    ASSERT_NE(r.err.find(kTimeout), std::string::npos) << r.err;
    // The box stays as it was; the hint is the line right after it, and the only one.
    const std::string hint = lineAfter(r.err, kTimeout);
    ASSERT_EQ(hint.rfind("hint: ", 0), 0U) << r.err;
    EXPECT_EQ(linesStartingWith(r.err, "hint: ").size(), 1U) << r.err;
    std::vector<std::string> parts = c.hint;
    // The causes, in the order a person checks them, with the facts of this run.
    parts.insert(parts.end(),
                 {"boot mode", "reset", std::string("clock is ") + c.clock,
                  c.clock == std::string("8MHz") ? "9600 bit/s" : "19200 bit/s", "cable", port});
    expectInOrder(hint, parts);
    EXPECT_NE(hint.find(c.mentions), std::string::npos) << hint;
    EXPECT_NE(r.err.find("not run: erase"), std::string::npos) << r.err;
    if (sim) {
        EXPECT_EQ(sim->log().find("rx erase"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, DownloadTimeoutHint,
    ::testing::Values(
        // The chip runs its program: it hears the sync and does not answer.
        TimeoutCause{"ChipNotInBootMode",
                     Setup::Simulator,
                     {"--silent", "sync:*"},
                     "8MHz",
                     {"The chip sent no byte in reply to the sync (0x18)."}},
        // The loader listens at its own rate and drops the boot ROM's sync.
        TimeoutCause{"LoaderStillRunningFromTheLastRun",
                     Setup::AfterOneDownload,
                     {},
                     "8MHz",
                     {"The chip sent no byte in reply to the sync (0x18)."},
                     "a loader from an earlier run keeps running until a reset"},
        // The chip's clock is 16MHz; the host picked 8MHz, so the line runs at half its rate.
        TimeoutCause{"WrongClockTheChipHearsNothing",
                     Setup::Simulator,
                     {"--clock", "16MHz"},
                     "8MHz",
                     {"The chip sent no byte in reply to the sync (0x18)."}},
        // A reply sent at another rate comes in as bytes no step sends: 0xFF, or zeros.
        TimeoutCause{
            "WrongClockTheReplyArrivesAsFF",
            Setup::Simulator,
            {"--boot-reply", "sync=0xFF"},
            "16MHz",
            {"The chip sent 0xFF in reply to the sync (0x18)", "another rate", "19200 bit/s"}},
        TimeoutCause{"WrongClockTheReplyArrivesAsZero",
                     Setup::Simulator,
                     {"--boot-reply", "sync=0x00"},
                     "8MHz",
                     {"The chip sent 0x00 in reply to the sync (0x18)", "another rate"}},
        TimeoutCause{"NothingConnected",
                     Setup::NothingBehindTheLine,
                     {},
                     "8MHz",
                     {"The chip sent no byte in reply to the sync (0x18)."}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(DownloadTimeoutHint, IsInJapaneseWithLangJa) {
    Workspace ws;
    Simulator sim(ws, "ZV1064", {"--silent", "sync:*"});
    const RunResult r = ws.cli(
        {"--lang", "ja", "--chip", "ZV1064", "--clock", "8MHz", "--port", sim.link(), "download"});
    EXPECT_EQ(r.status, 1);
    const std::string box = "ERROR !!\n  No.003 タイムアウトエラー\n";
    ASSERT_NE(r.err.find(box), std::string::npos) << r.err;
    expectInOrder(lineAfter(r.err, box),
                  {"hint: ", "チップは 同期 (0x18) に1バイトも応答しませんでした。", "ブートモード",
                   "リセット", "クロックが 8MHz", "9600 bit/s", "ケーブル", sim.link()});
}

TEST(DownloadTimeoutHint, GoesInTheMessageEventWithJson) {
    Workspace ws;
    Simulator sim(ws, "ZV1064", {"--boot-reply", "sync=0xFF"});
    const RunResult r =
        ws.cli({"--json", "--chip", "ZV1064", "--clock", "8MHz", "--port", sim.link(), "download"});
    EXPECT_EQ(r.status, 1);
    std::optional<JsonMembers> message;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        auto event = parseJsonObject(line);
        ASSERT_TRUE(event) << line;
        if (event->at("event") == "message") {
            ASSERT_FALSE(message) << "one message event: " << r.out;
            message = std::move(event);
        }
    }
    ASSERT_TRUE(message) << r.out;
    EXPECT_EQ(message->at("id"), "203");
    ASSERT_EQ(message->count("hint"), 1U) << r.out;
    // The event's hint is the line printed after the box.
    EXPECT_EQ(message->at("hint"), lineAfter(r.err, kTimeout)) << r.err;
    expectInOrder(message->at("hint"), {"0xFF", "another rate", "9600 bit/s"});
}

// ---- What the chip answered instead --------------------------------------------------------

struct WrongAnswer {
    const char* name;
    std::vector<std::string> simOptions;
    std::string box;
    std::vector<std::string> hint;
};

void PrintTo(const WrongAnswer& c, std::ostream* os) {
    *os << c.name;
}

class DownloadAnswerHint : public ::testing::TestWithParam<WrongAnswer> {};

TEST_P(DownloadAnswerHint, SaysWhichStepTheAnswerBelongsTo) {
    Workspace ws;
    Simulator sim(ws, "ZV1064", GetParam().simOptions);
    const RunResult r =
        ws.cli({"--chip", "ZV1064", "--clock", "8MHz", "--port", sim.link(), "download"});
    EXPECT_EQ(r.status, 1);
    ASSERT_NE(r.err.find(GetParam().box), std::string::npos) << r.err;
    expectInOrder(lineAfter(r.err, GetParam().box), GetParam().hint);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DownloadAnswerHint,
    ::testing::Values(
        // A loader that runs answers with its statuses, never the boot ROM's 0x11.
        WrongAnswer{"LoaderStatusToTheSync",
                    {"--boot-reply", "sync=0x32"},
                    "ERROR !!\n  No.001 Download error\n",
                    {"hint: The chip answered the sync (0x18) with '2' (0x32), a status of the "
                     "loader: a loader from an earlier run may still be running.",
                     "boot mode", "clock is 8MHz"}},
        WrongAnswer{"SyncAnswerToTheSwitchFrame",
                    {"--boot-reply", "switch=0x11"},
                    "ERROR !!\n  No.001 Download error\n",
                    {"hint: The chip answered the switch frame (0x40) with 0x11, the boot ROM's "
                     "answer to the sync (0x18)."}},
        // The boot ROM took the loader; the loader is silent at the second rate.
        WrongAnswer{"LoaderSilentAtTheSecondRate",
                    {"--silent", "check:0"},
                    kTimeout,
                    {"hint: The chip sent no byte in reply to the check byte (0xE8).",
                     "did not answer at 57600 bit/s", "clock is 8MHz", "ZVLOAD64.BIN", "cable"}}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- A block refused three times -----------------------------------------------------------

TEST(WriteVerifyHint, ABlockRefusedThreeTimesAsksForAnEraseFirst) {
    // The chip still holds an earlier program: its bits cannot be set again without an erase,
    // so every attempt at the first block fails its verify.
    Workspace ws;
    const auto layout = flashLayout("ZV1064");
    ASSERT_TRUE(writeFile(ws.root() / "sim-flash.bin", std::string(0x10000, '\0')));
    const std::string writeFile = ws.write("prog.mhx", toSRecords(makeProgram(layout, 21)));
    Simulator sim(ws, "ZV1064");
    const RunResult r = ws.cli({"--chip", "ZV1064", "--port", sim.link(), "--write", writeFile,
                                "download", "write-verify"});
    EXPECT_EQ(r.status, 1);
    const std::string box =
        "ERROR !!\n  No.011 Communication error\n This program abort by fatal error.\n";
    ASSERT_NE(r.err.find(box), std::string::npos) << r.err;

    // The block the hint names is the one the chip heard three times.
    std::istringstream log(sim.log());
    std::string entry;
    std::vector<std::string> writes;
    while (std::getline(log, entry)) {
        if (entry.rfind("rx write ", 0) == 0) {
            writes.push_back(entry.substr(entry.find(' ', 9) + 1));
        }
    }
    ASSERT_EQ(writes.size(), 3U) << sim.log();
    EXPECT_EQ(writes[0], writes[2]);
    unsigned b[8];
    ASSERT_EQ(std::sscanf(writes[0].c_str(), "%x %x %x %x %x %x %x %x", &b[0], &b[1], &b[2], &b[3],
                          &b[4], &b[5], &b[6], &b[7]),
              8);
    char address[16];
    std::snprintf(address, sizeof address, "%02X%02X00H", b[3], b[2]);
    EXPECT_EQ(lineAfter(r.err, box),
              std::string("hint: The chip refused the block at ") + address +
                  " three times: flash that is not erased cannot take other data. Erase first "
                  "(Erase before Write+Verify, or Auto, which erases).");
}

TEST(WriteVerifyHint, ABlockRefusedRightAfterAGoodBlankCheckNamesTheCausesThatRemain) {
    // Auto erased the chip and found it blank: old data is not why the loader refuses.
    Workspace ws;
    const auto layout = flashLayout("ZV1064");
    const std::string writeFile = ws.write("prog.mhx", toSRecords(makeProgram(layout, 21)));
    Simulator sim(ws, "ZV1064", {"--answer", "write-data:*=2"});
    const RunResult r =
        ws.cli({"--chip", "ZV1064", "--port", sim.link(), "--write", writeFile, "auto"});
    EXPECT_EQ(r.status, 1);
    const std::string box =
        "ERROR !!\n  No.011 Communication error\n This program abort by fatal error.\n";
    ASSERT_NE(r.err.find(box), std::string::npos) << r.err;
    EXPECT_EQ(lineAfter(r.err, box),
              "hint: The chip refused the block at FF0000H three times, although a blank check "
              "had just found the flash blank: the block may be worn out or write-protected, or "
              "the loader or the clock setting (8MHz) may not suit this chip.");
}

// ---- A Copy file that cannot be created ----------------------------------------------------

struct Uncreatable {
    const char* name;
    std::string file;   ///< relative to the workspace
    std::string reason; ///< the system's words for it
};

void PrintTo(const Uncreatable& c, std::ostream* os) {
    *os << c.name;
}

class CopyCannotCreate : public ::testing::TestWithParam<Uncreatable> {};

TEST_P(CopyCannotCreate, NamesThePathAndTheReasonAfterTheAlert) {
    Workspace ws;
    fs::create_directory(ws.root() / "folder");
    fs::create_directory(ws.root() / "locked");
    fs::permissions(ws.root() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    if (GetParam().reason == "Permission denied" && ::geteuid() == 0) {
        GTEST_SKIP() << "root writes into any folder";
    }
    Simulator sim(ws, "ZV1064");
    const std::string path = (ws.root() / GetParam().file).string();
    const RunResult r = ws.cli(
        {"--chip", "ZV1064", "--port", sim.link(), "download", "copy", "FF0000H", "FF1000H", path});
    fs::permissions(ws.root() / "locked", fs::perms::owner_all);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("ERROR : CAN NOT CREATE FILE\n Cannot create " + path + ": " +
                         GetParam().reason + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(sim.log().find("rx read"), std::string::npos) << "nothing is read for it";
}

INSTANTIATE_TEST_SUITE_P(
    Files, CopyCannotCreate,
    ::testing::Values(Uncreatable{"FolderMissing", "no/such/out.mhx", "No such file or directory"},
                      Uncreatable{"OutputIsAFolder", "folder", "Is a directory"},
                      Uncreatable{"FolderNotWritable", "locked/out.mhx", "Permission denied"},
                      // Intel HEX goes the same way as the S-records.
                      Uncreatable{"HexInAFolderNotWritable", "locked/out.hex",
                                  "Permission denied"}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace zelvo::test
