// The production record when its file cannot take a line, on one board and on a gang: what can
// be seen before the run refuses it before any step (exit status 2, nothing sent); a write that
// fails at the end (a full disk, the file-size limit) leaves the boards programmed and says so
// (exit status 3, the summary's record_error, the end table); a last line cut short swallows no
// later line; and a fatal error inside an operation is recorded with its step, its whole box and
// the address where it went wrong.

#include "messages/catalogue.h"
#include "tests/cli/json_check.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/same_bytes.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChip = "ZV1064";
constexpr const char* kClock = "8MHz";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::size_t linesWith(const std::string& text, const std::string& part) {
    const std::vector<std::string> lines = linesOf(text);
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&part](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
}

std::string member(const JsonMembers& members, const std::string& key) {
    return members.count(key) == 1 ? members.at(key) : std::string("<missing>");
}

/// The last line of standard output with --json: the run's summary.
JsonMembers summaryOf(const RunResult& r) {
    const std::vector<std::string> lines = linesOf(r.out);
    const auto summary = lines.empty() ? std::nullopt : parseJsonObject(lines.back());
    EXPECT_TRUE(summary && member(*summary, "event") == "summary") << r.out;
    return summary.value_or(JsonMembers{});
}

/// The boards of a gang's summary, or the summary itself for one board.
std::vector<JsonMembers> summaryBoards(const RunResult& r, std::size_t boards) {
    const JsonMembers summary = summaryOf(r);
    if (boards == 1) {
        return {summary};
    }
    std::vector<JsonMembers> each;
    for (const std::string& item :
         parseJsonArray(member(summary, "boards")).value_or(std::vector<std::string>{})) {
        each.push_back(parseJsonObject(item).value_or(JsonMembers{}));
    }
    EXPECT_EQ(each.size(), boards) << member(summary, "boards");
    return each;
}

/// Simulated boards in one workspace, and a write file for all of them.
class Boards {
public:
    explicit Boards(std::size_t count, const std::vector<std::vector<std::string>>& options = {})
        : program_(makeProgram(flashLayout(kChip), 29)) {
        writeFile_ = ws.write("fw/prog.mhx", toSRecords(program_));
        image = toImage(program_, flashLayout(kChip));
        for (std::size_t i = 0; i < count; ++i) {
            sims.push_back(std::make_unique<Simulator>(
                ws, kChip, i < options.size() ? options[i] : std::vector<std::string>{},
                "board" + std::to_string(i + 1)));
        }
    }

    /// zelvo-cli's arguments for `steps` on every board with `extra` options.
    std::vector<std::string> args(const std::vector<std::string>& extra,
                                  const std::vector<std::string>& steps) const {
        std::vector<std::string> all = {"--chip", kChip, "--clock", kClock};
        for (const auto& sim : sims) {
            all.insert(all.end(), {"--port", sim->link()});
        }
        all.insert(all.end(), {"--write", writeFile_});
        all.insert(all.end(), extra.begin(), extra.end());
        all.insert(all.end(), steps.begin(), steps.end());
        return all;
    }

    Workspace ws;
    std::string image;
    std::vector<std::unique_ptr<Simulator>> sims;

private:
    Program program_;
    std::string writeFile_;
};

// ---- Record files that cannot take a line -----------------------------------------------------

enum class Target {
    MissingFolder,
    Folder,
    ReadOnlyFile,
    NoRightToCreate,
    DevFull,
    SizeLimit, ///< a file already as long as the process's file-size limit lets it be
};

struct TargetCase {
    const char* name;
    Target target;
    int status;
    bool fileModes; ///< a case of what file modes forbid, which binds no root
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.name;
}

using TargetParam = std::tuple<TargetCase, std::size_t>;

class UnwritableRecord : public ::testing::TestWithParam<TargetParam> {};

/// The size limit of a run under SizeLimit, in the blocks of the shell's ulimit -f, and the
/// length of its record file: whether the shell counts 512 or 1024 bytes a block, no line fits,
/// while the image and the working files, a few KiB, do.
constexpr int kLimitBlocks = 65536;
constexpr std::uintmax_t kFullLength = 64ULL << 20;

TEST_P(UnwritableRecord, IsRefusedAtTheStartOrLeavesTheBoardsProgrammedAndSaysSo) {
    const auto& [c, count] = GetParam();
    if (c.fileModes && ::geteuid() == 0) {
        GTEST_SKIP() << "root writes any file and into any folder";
    }
    Boards boards(count);
    const fs::path root = boards.ws.root();
    std::string record;
    std::string before; ///< what an existing record file held
    switch (c.target) {
    case Target::MissingFolder:
        record = (root / "no-such-folder" / "boards.jsonl").string();
        break;
    case Target::Folder:
        fs::create_directory(root / "a-folder");
        record = (root / "a-folder").string();
        break;
    case Target::ReadOnlyFile:
        record = boards.ws.write("read-only.jsonl", "{\"id\":1}\n");
        fs::permissions(record, fs::perms::owner_read | fs::perms::group_read);
        break;
    case Target::NoRightToCreate:
        fs::create_directory(root / "locked");
        fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        record = (root / "locked" / "boards.jsonl").string();
        break;
    case Target::DevFull:
        record = "/dev/full";
        break;
    case Target::SizeLimit: {
        record = (root / "full.jsonl").string();
        std::ofstream(record) << "{\"id\":1}\n";
        fs::resize_file(record, kFullLength - 1); // a hole, then the line end
        std::ofstream(record, std::ios::app) << "\n";
        break;
    }
    }
    std::error_code ignored;
    const bool existed = fs::exists(record, ignored);
    const std::vector<std::string> args = boards.args({"--record", record, "--json"}, {"auto"});
    RunResult r;
    if (c.target == Target::SizeLimit) {
        std::vector<std::string> limited = {
            "-c", "ulimit -f " + std::to_string(kLimitBlocks) + " && exec \"$0\" \"$@\"",
            (boards.ws.bin() / "zelvo-cli").string()};
        limited.insert(limited.end(), args.begin(), args.end());
        r = runProgram("/bin/sh", limited, root, std::chrono::seconds(120), {"LANG=C", "LC_ALL=C"});
    } else {
        r = boards.ws.cliExactly(args);
    }
    fs::permissions(root / "locked", fs::perms::owner_all, ignored);
    ASSERT_EQ(r.status, c.status) << r.out << r.err;

    if (c.status == 2) {
        // Refused before any step: no board heard a byte, the record target is as it was.
        // A folder or a device is no regular file: refused as such, before its rights are asked.
        const bool irregular = c.target == Target::Folder || c.target == Target::DevFull;
        EXPECT_EQ(linesWith(r.err, irregular ? "--record " + record + " is not a regular file"
                                             : "--record " + record + " cannot be written: "),
                  1U)
            << r.err;
        for (const auto& sim : boards.sims) {
            EXPECT_EQ(sim->log().find("rx "), std::string::npos) << sim->link() << " heard";
        }
        EXPECT_EQ(fs::exists(record, ignored), existed);
        if (c.target == Target::ReadOnlyFile) {
            EXPECT_EQ(readFile(record), "{\"id\":1}\n");
        }
        EXPECT_FALSE(fs::exists(boards.ws.root() / "fw" / "prog.BIN")) << "no image is made";
        return;
    }

    // Written at the end: the boards are programmed, and their lines are lost, which the run
    // says once a board on standard error, in its summary and in the end table.
    for (const auto& sim : boards.sims) {
        EXPECT_EQ(sim->stop(), 0);
        EXPECT_TRUE(sameBytes(readFile(sim->flashFile()), boards.image)) << sim->link();
        const std::string prefix = count == 1 ? "zelvo-cli: " : sim->link() + ": zelvo-cli: ";
        EXPECT_EQ(linesWith(r.err, prefix + "cannot append to the record file " + record + ": "),
                  1U)
            << r.err;
        if (count > 1) {
            const std::regex row(sim->link() + R"(\s+OK\s+306 All OK !!; cannot append to the )"
                                               R"(record file .*\s\d+:\d\d\.\d\s*)");
            const std::vector<std::string> lines = linesOf(r.err);
            EXPECT_TRUE(
                std::any_of(lines.begin(), lines.end(),
                            [&row](const std::string& l) { return std::regex_match(l, row); }))
                << "the end table's row of " << sim->link() << " in\n"
                << r.err;
        }
    }
    if (c.target == Target::SizeLimit) {
        EXPECT_EQ(fs::file_size(record), kFullLength) << "nothing of the lines got in";
    }
    EXPECT_EQ(member(summaryOf(r), "result"), "ok");
    for (const JsonMembers& board : summaryBoards(r, count)) {
        EXPECT_EQ(member(board, "result"), "ok");
        EXPECT_NE(member(board, "record_error").find("cannot append to the record file"),
                  std::string::npos)
            << member(board, "record_error");
    }
}

const TargetCase kTargets[] = {
    {"MissingFolder", Target::MissingFolder, 2, false},
    {"Folder", Target::Folder, 2, false},
    {"ReadOnlyFile", Target::ReadOnlyFile, 2, true},
    {"NoRightToCreate", Target::NoRightToCreate, 2, true},
    // A device takes no record: refused at the start like a FIFO.
    {"DevFull", Target::DevFull, 2, false},
    {"FileSizeLimit", Target::SizeLimit, 3, false},
};

INSTANTIATE_TEST_SUITE_P(Record, UnwritableRecord,
                         ::testing::Combine(::testing::ValuesIn(kTargets),
                                            ::testing::Values(1U, 2U)),
                         [](const ::testing::TestParamInfo<TargetParam>& p) {
                             const std::size_t count = std::get<1>(p.param);
                             return std::string(std::get<0>(p.param).name) +
                                    (count == 1 ? "OneBoard" : std::to_string(count) + "Boards");
                         });

// ---- A last line cut short ----------------------------------------------------------------------

TEST(RecordAfterALineCutShort, TheNextBoardsLineStandsOnItsOwnAndIsCounted) {
    Boards boards(1);
    const std::string fragment = "{\"time\":\"2026-12-21T05:39:48.123Z\",\"host\":\"li";
    const std::string record = boards.ws.write("boards.jsonl", fragment);
    const RunResult r = boards.ws.cliExactly(boards.args({"--record", record}, {"download"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string text = readFile(record);
    ASSERT_EQ(text.substr(0, fragment.size() + 1), fragment + "\n") << text;
    const auto line = parseJsonObject(text.substr(fragment.size() + 1));
    ASSERT_TRUE(line.has_value()) << text;
    EXPECT_EQ(member(*line, "result"), "ok");

    const RunResult report = boards.ws.cliExactly({"report", record});
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_TRUE(std::regex_search(report.out, std::regex(R"(\nBoards +1\n)"))) << report.out;
    EXPECT_TRUE(std::regex_search(report.out, std::regex(R"(\nPassed +1\n)"))) << report.out;
    EXPECT_TRUE(std::regex_search(report.out, std::regex(R"(Not records: 1 lines? \(1\))")))
        << report.out;
}

// ---- A fatal error inside an operation --------------------------------------------------------

// The loader answers the second data block of the second board with a status that is neither
// success nor a retry: Write + Verify ends with a fatal error on that block.
TEST(RecordOfAFatalErrorInAnOperation, NamesTheStepTheWholeBoxAndTheBlock) {
    Boards boards(2, {{}, {"--answer", "write-data:1=4"}});
    const fs::path record = boards.ws.root() / "boards.jsonl";
    const RunResult r =
        boards.ws.cliExactly(boards.args({"--record", record.string()}, {"auto", "read-compare"}));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string failing = boards.sims[1]->link();
    boards.sims[1]->stop();
    const auto frames = framesOf(boards.sims[1]->log(), "write");
    ASSERT_GE(frames.size(), 2U) << boards.sims[1]->log();
    // Frame bytes: opcode, then the address from its low byte up.
    char address[16];
    std::snprintf(address, sizeof address, "%02X%02X%02XH", frames[1][3], frames[1][2],
                  frames[1][1]);

    std::optional<JsonMembers> line;
    for (const std::string& text : linesOf(readFile(record))) {
        const auto fields = parseJsonObject(text);
        ASSERT_TRUE(fields.has_value()) << text;
        for (const char* key : {"step", "box", "detail", "address"}) {
            EXPECT_EQ(fields->count(key), 1U) << key << " in " << text;
        }
        if (member(*fields, "port") == failing) {
            line = fields;
        } else {
            EXPECT_EQ(member(*fields, "result"), "ok") << text;
            EXPECT_EQ(member(*fields, "step"), "read-compare") << text;
            EXPECT_EQ(member(*fields, "address"), "null") << text;
        }
    }
    ASSERT_TRUE(line.has_value()) << readFile(record);
    EXPECT_EQ(member(*line, "result"), "failed");
    EXPECT_EQ(member(*line, "id"), std::to_string(msg::WriteVerifyName));
    EXPECT_EQ(member(*line, "message"), " Write+Verify  fatal error");
    EXPECT_EQ(member(*line, "step"), "auto");
    EXPECT_EQ(member(*line, "box"), "ERROR !!\n  Write+Verify  fatal error\n This program abort.");
    EXPECT_EQ(member(*line, "address"), address);
    // The step's own entry says the same, and the step after it ran not.
    const auto steps = parseJsonArray(member(*line, "steps")).value_or(std::vector<std::string>{});
    ASSERT_EQ(steps.size(), 2U) << member(*line, "steps");
    const JsonMembers failed = parseJsonObject(steps[0]).value_or(JsonMembers{});
    EXPECT_EQ(member(failed, "message"), " Write+Verify  fatal error");
    EXPECT_EQ(member(failed, "address"), address);
    const JsonMembers notRun = parseJsonObject(steps[1]).value_or(JsonMembers{});
    EXPECT_EQ(member(notRun, "message"), "null");
    EXPECT_EQ(member(notRun, "address"), "null");

    // The end table's row says as much.
    const std::regex row(failing + R"(\s+FAILED\s+303 Write\+Verify  fatal error \(in auto, at )" +
                         address + R"(\).*\s\d+:\d\d\.\d\s*)");
    const std::vector<std::string> lines = linesOf(r.out);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&row](const std::string& l) {
        return std::regex_match(l, row);
    })) << r.out;
}

} // namespace
} // namespace zelvo::test
