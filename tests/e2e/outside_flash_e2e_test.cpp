// A write file that does not fit the chip's flash, through zelvo-cli against zelvo-sim: a 48 KiB
// program of which the flash holds 16 KiB is refused before the chip hears a byte, whatever the
// steps, on one board and on a gang; --allow-outside programs the part in the flash and every
// result, record line and summary says what was left out. A file wholly outside stays refused
// as it was, and one that fits runs as it did.

#include "messages/catalogue.h"
#include "tests/cli/json_check.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/same_bytes.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChip = "EXAMPLE16"; // FE0000H-FFFFFFH
constexpr const char* kClock = "4MHz";

const std::string kRefusal = "ERROR !!\n  No.023 The \"Write File\" does not fit the flash of this "
                             "chip.\n 32768 bytes of the Write File lie outside the flash "
                             "(FE0000H-FFFFFFH): FD8000H-FDFFFFH\n";
const std::string kLeftOutLine = " 32768 bytes of the Write File lie outside the flash "
                                 "(FE0000H-FFFFFFH) and are not written: FD8000H-FDFFFFH\n";
const std::string kLeftOutJson = R"([{"start":"FD8000H","end":"FDFFFFH"}])";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

/// 48 KiB from FD8000H on, built for a chip whose flash begins 32 KiB lower than this one's.
Program tooBigProgram() {
    Program program;
    for (std::uint32_t a = 0xFD8000; a < 0xFE4000; ++a) {
        program[a] = static_cast<std::uint8_t>(a * 7 + (a >> 8));
    }
    return program;
}

/// The part of `program` that the flash holds.
Program inFlash(const Program& program) {
    Program part;
    for (const auto& [address, byte] : program) {
        if (address >= 0xFE0000) {
            part[address] = byte;
        }
    }
    return part;
}

std::string imageOf(const Program& program) {
    return toImage(program, flashLayout(kChip));
}

std::vector<JsonMembers> jsonLines(const std::string& text) {
    std::vector<JsonMembers> objects;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (const auto members = parseJsonObject(line)) {
            objects.push_back(*members);
        } else {
            ADD_FAILURE() << "not one JSON object: " << line;
        }
    }
    return objects;
}

/// The summary event of a --json run.
JsonMembers summaryOf(const std::string& out) {
    for (const JsonMembers& event : jsonLines(out)) {
        if (event.count("event") == 1 && event.at("event") == "summary") {
            return event;
        }
    }
    ADD_FAILURE() << "no summary in " << out;
    return {};
}

/// One board with a chip that already holds an earlier program, and the too big write file.
struct Board {
    Board() {
        // The flash file the simulator loads: whatever is done to the chip shows in it.
        writeFile(ws.root() / "sim-flash.bin", imageOf(earlier));
        sim = std::make_unique<Simulator>(ws, kChip);
        writeFilePath = ws.write("fw.mhx", toSRecords(tooBigProgram()));
    }

    RunResult run(const std::vector<std::string>& options, const std::vector<std::string>& steps) {
        std::vector<std::string> args = {
            "--chip",    kChip,     "--clock",     kClock,     "--port",
            sim->link(), "--write", writeFilePath, "--record", record().string()};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), steps.begin(), steps.end());
        return ws.cliExactly(args);
    }
    fs::path record() const { return ws.root() / "record.jsonl"; }

    Workspace ws;
    const Program earlier = makeProgram(flashLayout(kChip), 5);
    std::unique_ptr<Simulator> sim;
    std::string writeFilePath;
};

struct StepsCase {
    const char* name;
    std::vector<std::string> steps;
    /// The results that used the image, each followed by the line of what was left out.
    std::vector<std::string> results;
};

void PrintTo(const StepsCase& c, std::ostream* out) {
    *out << c.name;
}

class PartlyOutsideTheFlash : public ::testing::TestWithParam<StepsCase> {};

TEST_P(PartlyOutsideTheFlash, IsRefusedBeforeTheFirstStepWithTheChipUntouched) {
    Board board;
    const RunResult r = board.run({}, GetParam().steps);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, kRefusal)) << r.err;
    // The way on is the command line's own, said in its hint.
    EXPECT_TRUE(contains(r.err, kRefusal + "hint: Check that the chip and the Write File belong "
                                           "together. --allow-outside writes the part that lies "
                                           "in the flash all the same.\n"))
        << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "OK !!")) << r.out << r.err;
    EXPECT_FALSE(contains(r.err, "Making binary file")) << "no image made: " << r.err;

    EXPECT_EQ(board.sim->log(), "") << "the chip heard not one frame";
    EXPECT_EQ(board.sim->stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(board.sim->flashFile()), imageOf(board.earlier)))
        << "nothing erased or written";

    const std::vector<JsonMembers> lines = jsonLines(readFile(board.record()));
    ASSERT_EQ(lines.size(), 1U);
    const JsonMembers& line = lines.front();
    EXPECT_EQ(line.at("result"), "failed");
    EXPECT_EQ(line.at("id"), std::to_string(msg::DataOutsideFlash));
    EXPECT_EQ(line.at("message"),
              " No.023 The \"Write File\" does not fit the flash of this chip.");
    EXPECT_EQ(line.at("left_out"), "null") << "no image was made";
    const auto steps = parseJsonArray(line.at("steps"));
    ASSERT_TRUE(steps.has_value());
    ASSERT_EQ(steps->size(), GetParam().steps.size());
    for (const std::string& step : *steps) {
        EXPECT_EQ(parseJsonObject(step)->at("result"), "not-run") << step;
    }
}

TEST_P(PartlyOutsideTheFlash, WithAllowOutsideIsProgrammedWithoutItAndTheResultsSaySo) {
    Board board;
    const RunResult r = board.run({"--allow-outside", "--json"}, GetParam().steps);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Each result that used the image has the line right after it; nothing stands before.
    for (const std::string& result : GetParam().results) {
        EXPECT_TRUE(contains(r.err, result + "OK !!\n" + kLeftOutLine)) << result << r.err;
    }
    EXPECT_EQ(count(r.err, kLeftOutLine), GetParam().results.size()) << r.err;
    EXPECT_FALSE(contains(r.err, "note:")) << r.err;
    EXPECT_FALSE(contains(r.err, "No.023")) << r.err;

    EXPECT_EQ(summaryOf(r.out).at("left_out"), kLeftOutJson);
    const std::vector<JsonMembers> lines = jsonLines(readFile(board.record()));
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines.front().at("result"), "ok");
    EXPECT_EQ(lines.front().at("left_out"), kLeftOutJson);
    // Its notices keep the line once, however many results showed it.
    const std::string leftOutText = kLeftOutLine.substr(1, kLeftOutLine.size() - 2);
    EXPECT_EQ(parseJsonArray(lines.front().at("notices")),
              std::vector<std::string>{"\"" + leftOutText + "\""});

    EXPECT_EQ(board.sim->stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(board.sim->flashFile()), imageOf(inFlash(tooBigProgram()))));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PartlyOutsideTheFlash,
    ::testing::Values(StepsCase{"DownloadEraseWriteVerify",
                                {"download", "erase", "write-verify"},
                                {" Write+Verify "}},
                      StepsCase{"Auto", {"auto"}, {" All "}},
                      StepsCase{"AutoVerify", {"auto", "verify"}, {" All ", " Compare "}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(PartlyOutsideTheFlashSteps, ThatDoNotUseTheWriteFileAreNotRefused) {
    Board board;
    const RunResult r = board.run({}, {"download", "blank-check"});
    EXPECT_EQ(r.status, 1) << "the earlier program is there: " << r.out << r.err;
    EXPECT_TRUE(contains(r.out, " Blank Check NG !!")) << r.out << r.err;
    EXPECT_FALSE(contains(r.err, "No.023")) << r.err;
}

class WhollyOutsideTheFlash : public ::testing::TestWithParam<bool> {};

TEST_P(WhollyOutsideTheFlash, IsRefusedAsBeforeAllowedOrNot) {
    Board board;
    Program slipped;
    for (std::uint32_t a = 0x010000; a < 0x010100; ++a) {
        slipped[a] = static_cast<std::uint8_t>(a);
    }
    board.writeFilePath = board.ws.write("slipped.mhx", toSRecords(slipped));
    const RunResult r = board.run(GetParam() ? std::vector<std::string>{"--allow-outside"}
                                             : std::vector<std::string>{},
                                  {"auto"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "ERROR !!\n  No.022 The \"Write File\" has no data for the flash "
                                "of this chip.\n The Write File has 256 bytes at "
                                "010000H-0100FFH; the flash of EXAMPLE16 is FE0000H-FFFFFFH.\n"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "No.023")) << r.err;
    EXPECT_EQ(board.sim->log(), "");
    const std::vector<JsonMembers> lines = jsonLines(readFile(board.record()));
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines.front().at("id"), std::to_string(msg::NoDataForFlash));
}

INSTANTIATE_TEST_SUITE_P(AllowOutside, WhollyOutsideTheFlash, ::testing::Bool(),
                         [](const auto& param) {
                             return std::string(param.param ? "Allowed" : "NotAllowed");
                         });

TEST(FittingWriteFile, RunsAsBeforeAndItsRecordLeavesNothingOut) {
    Board board;
    const Program program = makeProgram(flashLayout(kChip), 9);
    board.writeFilePath = board.ws.write("fits.mhx", toSRecords(program));
    const RunResult r = board.run({}, {"download", "erase", "write-verify"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, " Write+Verify OK !!\n")) << r.out;
    EXPECT_FALSE(contains(r.out + r.err, "outside the flash")) << r.out << r.err;
    const std::vector<JsonMembers> lines = jsonLines(readFile(board.record()));
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines.front().at("left_out"), "[]");
    EXPECT_EQ(board.sim->stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(board.sim->flashFile()), imageOf(program)));
}

// ---- Several boards ------------------------------------------------------------------------

class GangWithATooBigWriteFile : public ::testing::Test {
protected:
    GangWithATooBigWriteFile() {
        for (const char* name : {"board1", "board2"}) {
            writeFile(ws.root() / (std::string(name) + "-flash.bin"), imageOf(earlier));
            sims.push_back(
                std::make_unique<Simulator>(ws, kChip, std::vector<std::string>{}, name));
        }
        writeFilePath = ws.write("fw.mhx", toSRecords(tooBigProgram()));
    }

    RunResult run(const std::vector<std::string>& options) {
        std::vector<std::string> args = {"--chip", kChip, "--clock", kClock};
        for (const auto& sim : sims) {
            args.insert(args.end(), {"--port", sim->link()});
        }
        args.insert(args.end(), {"--write", writeFilePath, "--record", record().string()});
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"download", "erase", "write-verify"});
        return ws.cliExactly(args);
    }
    fs::path record() const { return ws.root() / "boards.jsonl"; }

    Workspace ws;
    const Program earlier = makeProgram(flashLayout(kChip), 5);
    std::vector<std::unique_ptr<Simulator>> sims;
    std::string writeFilePath;
};

TEST_F(GangWithATooBigWriteFile, IsRefusedOnceWithNoBoardTouchedAndEveryBoardFailed) {
    const RunResult r = run({});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(count(r.err, "No.023"), 1U) << "shown once, for every board:\n" << r.err;
    EXPECT_TRUE(contains(r.err, kRefusal)) << r.err;
    for (const auto& sim : sims) {
        EXPECT_EQ(sim->log(), "") << sim->link() << " heard something";
        EXPECT_EQ(sim->stop(), 0);
        EXPECT_TRUE(sameBytes(readFile(sim->flashFile()), imageOf(earlier))) << sim->link();
    }
    const std::vector<JsonMembers> lines = jsonLines(readFile(record()));
    ASSERT_EQ(lines.size(), sims.size());
    for (const JsonMembers& line : lines) {
        EXPECT_EQ(line.at("result"), "failed") << line.at("port");
        EXPECT_EQ(line.at("id"), std::to_string(msg::DataOutsideFlash)) << line.at("port");
    }
    // The end table: every board FAILED with the refusal.
    EXPECT_EQ(count(r.out, "FAILED  235 No.023"), sims.size()) << r.out;
}

TEST_F(GangWithATooBigWriteFile, WithAllowOutsideProgramsEveryBoardWithoutIt) {
    const RunResult r = run({"--allow-outside"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out + r.err, "32768 bytes of the Write File lie outside the flash"),
              sims.size())
        << "each board's result says it:\n"
        << r.out << r.err;
    const std::vector<JsonMembers> lines = jsonLines(readFile(record()));
    ASSERT_EQ(lines.size(), sims.size());
    for (const JsonMembers& line : lines) {
        EXPECT_EQ(line.at("result"), "ok") << line.at("port");
        EXPECT_EQ(line.at("left_out"), kLeftOutJson) << line.at("port");
        EXPECT_EQ(
            parseJsonArray(line.at("notices")),
            std::vector<std::string>{"\"" + kLeftOutLine.substr(1, kLeftOutLine.size() - 2) + "\""})
            << "each board's notices, once: " << line.at("port");
    }
    for (const auto& sim : sims) {
        EXPECT_EQ(sim->stop(), 0);
        EXPECT_TRUE(sameBytes(readFile(sim->flashFile()), imageOf(inFlash(tooBigProgram()))));
    }
}

} // namespace
} // namespace zelvo::test
