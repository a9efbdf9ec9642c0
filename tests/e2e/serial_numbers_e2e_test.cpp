// A serial number per board, through zelvo-cli against zelvo-sim: the board's flash holds its
// number's bytes at the address and the image everywhere else; a gang's boards and two processes
// on one counter take numbers of their own; an exhausted list fails the board before its flash is
// erased; and what is wrong with the options is refused before the chip hears a byte.

#include "tests/cli/json_check.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/same_bytes.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChip = "ZV1064"; // FF0000H-FFFFFFH
constexpr const char* kClock = "8MHz";
constexpr std::uint32_t kSerialAddress = 0xFFF000; // past the program's data

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

/// 4 KiB of data from FF0000H on, the rest of the flash left free for the number.
Program smallProgram() {
    Program program;
    for (std::uint32_t a = 0xFF0000; a < 0xFF1000; ++a) {
        program[a] = static_cast<std::uint8_t>(a * 13 + (a >> 8));
    }
    return program;
}

/// The image of `program` with `bytes` at `address`.
std::string imageWith(const Program& program, std::uint32_t address, const std::string& bytes) {
    Program patched = program;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        patched[address + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>(bytes[i]);
    }
    return toImage(patched, flashLayout(kChip));
}

struct Line {
    explicit Line(std::size_t boards = 1) : Line(own_, boards) {}
    /// The boards of `workspace`, whose flash files may be there already.
    explicit Line(Workspace& workspace, std::size_t boards = 1)
        : ws(workspace), program(smallProgram()) {
        writeFilePath = ws.write("fw.mhx", toSRecords(program));
        for (std::size_t i = 0; i < boards; ++i) {
            sims.push_back(std::make_unique<Simulator>(ws, kChip, std::vector<std::string>{},
                                                       "board" + std::to_string(i + 1)));
        }
    }

    std::vector<std::string> args(const std::vector<std::string>& serial,
                                  const std::vector<std::string>& steps = {"auto"},
                                  std::size_t firstBoard = 0, std::size_t boards = 0) const {
        std::vector<std::string> all = {"--chip", kChip,     "--clock",
                                        kClock,   "--write", writeFilePath};
        const std::size_t end = boards == 0 ? sims.size() : firstBoard + boards;
        for (std::size_t i = firstBoard; i < end; ++i) {
            all.push_back("--port");
            all.push_back(sims[i]->link());
        }
        all.insert(all.end(), serial.begin(), serial.end());
        all.insert(all.end(), steps.begin(), steps.end());
        return all;
    }
    std::string path(const std::string& name) const { return (ws.root() / name).string(); }
    std::string flashOf(std::size_t board) const {
        EXPECT_EQ(sims[board]->stop(), 0);
        return readFile(sims[board]->flashFile());
    }

    Workspace own_;
    Workspace& ws;
    Program program;
    std::string writeFilePath;
    std::vector<std::unique_ptr<Simulator>> sims;
};

TEST(SerialNumbersE2E, OneBoardHoldsItsNumberAndTheImageElsewhere) {
    Line line;
    line.ws.write("serial.txt", "305419896\n"); // 12345678H
    const RunResult r =
        line.ws.cliExactly(line.args({"--serial-address", "FFF000H", "--serial-format", "u32be",
                                      "--serial-counter", line.path("serial.txt"), "--json"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(line.ws.read("serial.txt"), "305419897\n");
    EXPECT_TRUE(
        sameBytes(line.flashOf(0), imageWith(line.program, kSerialAddress, "\x12\x34\x56\x78")));
    // The summary and the result of auto name the number.
    bool summary = false;
    std::istringstream events(r.out);
    for (std::string text; std::getline(events, text);) {
        const auto event = parseJsonObject(text);
        ASSERT_TRUE(event) << text;
        if (event->at("event") == "summary" || event->at("event") == "result") {
            EXPECT_EQ(event->count("serial"), 1U) << text;
            EXPECT_EQ(event->count("serial") ? event->at("serial") : "", "305419896") << text;
            summary = summary || event->at("event") == "summary";
        }
    }
    EXPECT_TRUE(summary) << r.out;
}

TEST(SerialNumbersE2E, AListsLineGoesIntoTheFlashAsText) {
    Line line;
    line.ws.write("serials.txt", "\nSN-0042\nSN-0043\n");
    const RunResult r =
        line.ws.cliExactly(line.args({"--serial-address", "0xFFF000", "--serial-format",
                                      "ascii-dec:10", "--serial-list", line.path("serials.txt")},
                                     {"download", "erase", "write-verify", "verify"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "serial SN-0042\n")) << r.out;
    EXPECT_EQ(line.ws.read("serials.txt.used"), "SN-0042\n");
    EXPECT_TRUE(sameBytes(line.flashOf(0), imageWith(line.program, kSerialAddress, "000SN-0042")));
}

TEST(SerialNumbersE2E, AGangOfThreeTakesThreeConsecutiveNumbers) {
    Line line(3);
    const RunResult r = line.ws.cliExactly(line.args(
        {"--serial-address", "FFF000", "--serial-format", "u16le", "--serial-counter",
         line.path("serial.txt"), "--serial-start", "700", "--record", line.path("boards.jsonl")}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(line.ws.read("serial.txt"), "703\n");
    std::set<unsigned> numbers;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string flash = line.flashOf(i);
        ASSERT_EQ(flash.size(), 0x10000U);
        const unsigned number = static_cast<unsigned char>(flash[0xF000]) |
                                static_cast<unsigned char>(flash[0xF001]) << 8;
        numbers.insert(number);
        EXPECT_TRUE(contains(r.out, line.sims[i]->link() + ": serial " + std::to_string(number)))
            << r.out;
        const char bytes[] = {static_cast<char>(number & 0xFF), static_cast<char>(number >> 8)};
        EXPECT_TRUE(sameBytes(flash, imageWith(line.program, kSerialAddress, {bytes, 2})));
    }
    EXPECT_EQ(numbers, (std::set<unsigned>{700, 701, 702}));
    // Each board's record line names the number its flash holds.
    std::set<std::string> recorded;
    std::istringstream lines(line.ws.read("boards.jsonl"));
    for (std::string text; std::getline(lines, text);) {
        const auto record = parseJsonObject(text);
        ASSERT_TRUE(record) << text;
        recorded.insert(record->at("serial"));
    }
    EXPECT_EQ(recorded, (std::set<std::string>{"700", "701", "702"}));
}

TEST(SerialNumbersE2E, TwoProcessesOnOneCounterTakeNumbersOfTheirOwn) {
    Line line(4);
    const std::vector<std::string> serial = {"--serial-address", "FFF000",
                                             "--serial-format",  "ascii-hex:4",
                                             "--serial-counter", line.path("serial.txt")};
    RunResult first;
    RunResult second;
    std::vector<std::string> json = serial;
    json.push_back("--json");
    std::thread other([&] { first = line.ws.cliExactly(line.args(json, {"auto"}, 0, 2)); });
    second = line.ws.cliExactly(line.args(serial, {"auto"}, 2, 2));
    other.join();
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(line.ws.read("serial.txt"), "5\n");
    std::set<std::string> numbers;
    for (std::size_t i = 0; i < 4; ++i) {
        numbers.insert(line.flashOf(i).substr(0xF000, 4));
    }
    EXPECT_EQ(numbers, (std::set<std::string>{"0001", "0002", "0003", "0004"}));
    // The JSON summary names each board's number; the first process's boards took two of them.
    const std::size_t summary = first.out.rfind("{\"event\":\"summary\"");
    ASSERT_NE(summary, std::string::npos) << first.out;
    const std::string boards = first.out.substr(summary);
    std::size_t named = 0;
    for (int number = 1; number <= 4; ++number) { // the counter's numbers, in decimal
        named += contains(boards, "\"serial\":\"" + std::to_string(number) + "\"") ? 1 : 0;
    }
    EXPECT_EQ(named, 2U) << boards;
}

TEST(SerialNumbersE2E, AnExhaustedListFailsTheBoardBeforeItsFlashIsErased) {
    Line line;
    line.ws.write("serials.txt", "7\n");
    line.ws.write("serials.txt.used", "7\n");
    const RunResult r =
        line.ws.cliExactly(line.args({"--serial-address", "FFF000", "--serial-format", "u32le",
                                      "--serial-list", line.path("serials.txt")}));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "has no value left")) << r.err;
    EXPECT_EQ(framesHeard(line.sims[0]->log(), "erase"), 0) << line.sims[0]->log();
    EXPECT_EQ(framesHeard(line.sims[0]->log(), "write"), 0);
    EXPECT_EQ(line.ws.read("serials.txt.used"), "7\n");
}

TEST(SerialNumbersE2E, AFailedBoardGivesItsNumberBackWithReuse) {
    // Two chips whose flash holds zeros everywhere: a write without an erase before it fails.
    Workspace ws;
    writeFile(ws.root() / "board1-flash.bin", std::string(0x10000, '\0'));
    writeFile(ws.root() / "board2-flash.bin", std::string(0x10000, '\0'));
    Line line(ws, 3);
    const std::vector<std::string> serial = {"--serial-address", "FFF000",
                                             "--serial-format",  "u32le",
                                             "--serial-counter", line.path("serial.txt")};
    const RunResult used =
        line.ws.cliExactly(line.args(serial, {"download", "write-verify"}, 0, 1));
    EXPECT_EQ(used.status, 1) << used.out << used.err;
    EXPECT_EQ(line.ws.read("serial.txt"), "2\n") << "the number is used up without reuse";
    EXPECT_FALSE(fs::exists(line.ws.root() / "serial.txt.free"));

    std::vector<std::string> reuse = serial;
    reuse.push_back("--serial-reuse-failed");
    const RunResult failed =
        line.ws.cliExactly(line.args(reuse, {"download", "write-verify"}, 1, 1));
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    EXPECT_EQ(line.ws.read("serial.txt"), "3\n");
    EXPECT_EQ(line.ws.read("serial.txt.free"), "2\n");
    // The next board takes the number given back first.
    const RunResult next = line.ws.cliExactly(line.args(reuse, {"auto"}, 2, 1));
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_TRUE(contains(next.out, "serial 2\n")) << next.out;
    EXPECT_EQ(line.ws.read("serial.txt.free"), "");
    EXPECT_EQ(line.ws.read("serial.txt"), "3\n");
    EXPECT_TRUE(sameBytes(line.flashOf(2),
                          imageWith(line.program, kSerialAddress, std::string("\2\0\0\0", 4))));
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> steps;
    const char* says;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class SerialRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SerialRefusals, AreUsageErrorsWithTheChipUntouched) {
    Line line;
    line.ws.write("serials.txt", "1\n2\n70000\n");
    line.ws.write("garbage.txt", "twelve\n");
    std::vector<std::string> options;
    for (const std::string& option : GetParam().options) {
        options.push_back(option == "COUNTER"   ? line.path("serial.txt")
                          : option == "LIST"    ? line.path("serials.txt")
                          : option == "GARBAGE" ? line.path("garbage.txt")
                          : option == "USED"    ? line.path("serials.txt.used")
                                                : option);
    }
    const RunResult r = line.ws.cliExactly(line.args(
        options, GetParam().steps.empty() ? std::vector<std::string>{"auto"} : GetParam().steps));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().says)) << r.err;
    EXPECT_EQ(line.sims[0]->log(), "") << "the chip heard not one frame";
    EXPECT_FALSE(fs::exists(line.ws.root() / "serial.txt")) << "no counter made";
    EXPECT_FALSE(fs::exists(line.ws.root() / "serials.txt.used"));
}

const std::vector<std::string> kAddress = {"--serial-address", "FFF000"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Options, SerialRefusals,
    ::testing::Values(
        RefusalCase{"NoAddress",
                    {"--serial-format", "u16le", "--serial-counter", "COUNTER"},
                    {},
                    "needs --serial-address"},
        RefusalCase{"NoFormat",
                    with(kAddress, {"--serial-counter", "COUNTER"}),
                    {},
                    "needs --serial-address"},
        RefusalCase{
            "NoSource", with(kAddress, {"--serial-format", "u16le"}), {}, "needs --serial-address"},
        RefusalCase{"OnlyAFlag", {"--serial-reuse-failed"}, {}, "needs --serial-address"},
        RefusalCase{"BothSources",
                    with(kAddress, {"--serial-format", "u16le", "--serial-counter", "COUNTER",
                                    "--serial-list", "LIST"}),
                    {},
                    "give one"},
        RefusalCase{"UnknownFormat",
                    with(kAddress, {"--serial-format", "u24le", "--serial-counter", "COUNTER"}),
                    {},
                    "--serial-format takes"},
        RefusalCase{
            "AsciiOfNoCharacters",
            with(kAddress, {"--serial-format", "ascii-dec:0", "--serial-counter", "COUNTER"}),
            {},
            "--serial-format takes"},
        RefusalCase{"BadAddress",
                    {"--serial-address", "FFG000", "--serial-format", "u16le", "--serial-counter",
                     "COUNTER"},
                    {},
                    "--serial-address takes"},
        RefusalCase{"StartTooBigForU16",
                    with(kAddress, {"--serial-format", "u16le", "--serial-counter", "COUNTER",
                                    "--serial-start", "65536"}),
                    {},
                    "does not fit in 2 bytes"},
        RefusalCase{"StartTooLongForItsCharacters",
                    with(kAddress, {"--serial-format", "ascii-dec:3", "--serial-counter", "COUNTER",
                                    "--serial-start", "1000"}),
                    {},
                    "more than 3"},
        RefusalCase{"ZeroStep",
                    with(kAddress, {"--serial-format", "u16le", "--serial-counter", "COUNTER",
                                    "--serial-step", "0"}),
                    {},
                    "--serial-step takes"},
        RefusalCase{"ListValueTooBig",
                    with(kAddress, {"--serial-format", "u16le", "--serial-list", "LIST"}),
                    {},
                    "70000"},
        RefusalCase{"StartWithAList",
                    with(kAddress, {"--serial-format", "u32le", "--serial-list", "LIST",
                                    "--serial-start", "5"}),
                    {},
                    "belong to --serial-counter"},
        RefusalCase{"CounterWithGarbage",
                    with(kAddress, {"--serial-format", "u32le", "--serial-counter", "GARBAGE"}),
                    {},
                    "does not hold a decimal number"},
        RefusalCase{"AsciiHexOfText",
                    with(kAddress, {"--serial-format", "ascii-hex:8", "--serial-list", "GARBAGE"}),
                    {},
                    "not a number"},
        RefusalCase{"PastTheFlashsEnd",
                    {"--serial-address", "FFFFFE", "--serial-format", "u32le", "--serial-counter",
                     "COUNTER"},
                    {},
                    "not all in the flash of ZV1064"},
        RefusalCase{"BelowTheFlash",
                    {"--serial-address", "FE0000", "--serial-format", "u16le", "--serial-counter",
                     "COUNTER"},
                    {},
                    "not all in the flash"},
        RefusalCase{"OnTheWriteFilesData",
                    {"--serial-address", "FF0FFE", "--serial-format", "u32le", "--serial-counter",
                     "COUNTER"},
                    {},
                    "lie on the write file's data"},
        RefusalCase{"CounterIsTheRecordFile",
                    with(kAddress, {"--serial-format", "u32le", "--serial-counter", "COUNTER",
                                    "--record", "COUNTER"}),
                    {},
                    "names the same file as --record"},
        RefusalCase{"ListsUsedValuesAreTheRecordFile",
                    with(kAddress,
                         {"--serial-format", "u32le", "--serial-list", "LIST", "--record", "USED"}),
                    {},
                    ".used) names the same file as --record"},
        RefusalCase{"NoStepThatWrites",
                    with(kAddress, {"--serial-format", "u32le", "--serial-counter", "COUNTER"}),
                    {"download", "read-compare"},
                    "auto or write-verify"}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

TEST(SerialNumbersE2E, OverlapLetsTheNumberReplaceTheWriteFilesData) {
    Line line;
    const RunResult r = line.ws.cliExactly(
        line.args({"--serial-address", "FF0FFE", "--serial-format", "u32be", "--serial-counter",
                   line.path("serial.txt"), "--serial-start", "0", "--serial-overlap"}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(
        sameBytes(line.flashOf(0), imageWith(line.program, 0xFF0FFE, std::string(4, '\0'))));
}

} // namespace
} // namespace zelvo::test
