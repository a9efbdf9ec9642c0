// zelvo-cli.exe under Wine against zelvo-sim: the Windows serial port on a pseudo-terminal that
// the test's own Wine prefix maps to COM5, the image made through the Windows batch runner and
// converter, and the chip's flash, the copy and the time-outs as on Linux.

#include "platform/text.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/same_bytes.h"
#include "tests/e2e/srec_cat.h"
#include "tests/e2e/srecord_files.h"
#include "tests/e2e/toolchain_files.h"
#include "tests/wine/under_wine.h"
#include "tests/wine/wine_prefix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ChipCase {
    const char* chip;
    const char* clock;
    std::uint32_t copyFirst; ///< a Copy range that crosses something worth crossing
    std::uint32_t copyEnd;
    /// The second rate is outside the standard table. Wine sets such a rate on a real port by a
    /// custom divisor, which a pseudo-terminal ignores: its rate reads 38400. The simulator then
    /// takes the rates on trust (--any-rate); everywhere else it checks them, and so checks the
    /// rates the Windows port set.
    bool rateUnseen;
};

void PrintTo(const ChipCase& c, std::ostream* os) {
    *os << c.chip << " " << c.clock;
}

constexpr ChipCase kChips[] = {
    {"EXAMPLE16", "4MHz", 0xFEFC00, 0xFF0400, false},
    {"EXAMPLE16", "16MHz", 0xFE7F00, 0xFE8100, true}, // 38400, then 76800
    {"ZV1064", "16MHz", 0xFFB000, 0xFFC800, false},
    {"ZV1128", "10MHz", 0xFE0000, 0xFE1000, false},
    {"ZV1256", "20MHz", 0xFCFF00, 0xFD0100, false},
    {"QK7010", "12MHz", 0xFDF000, 0xFE9000, false},
    {"QK7020", "24MHz", 0xFBF000, 0xFD1000, false},
};

std::string hexText(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%06XH", address);
    return text;
}

class EveryChipUnderWine : public UnderWine, public ::testing::WithParamInterface<ChipCase> {};

TEST_P(EveryChipUnderWine, AutoReadCompareAndCopyAgreeWithTheFlash) {
    const ChipCase& c = GetParam();
    const auto layout = flashLayout(c.chip);
    const Program program = makeProgram(layout, 53);
    const std::string writeFile = ws_.write("prog.mhx", toSRecords(program));
    const std::string image = toImage(program, layout);
    const fs::path copyFile = ws_.root() / "copy.mhx";

    std::vector<std::string> simOptions;
    if (c.rateUnseen) {
        simOptions = {"--any-rate", "--clock", c.clock};
    }
    Simulator sim(ws_, c.chip, simOptions);
    prefix_->mapPort(sim.link());
    const RunResult r = cli({"--chip", c.chip, "--clock", c.clock, "--port", "COM5", "--write",
                             windowsPath(writeFile), "auto", "read-compare", "copy",
                             hexText(c.copyFirst), hexText(c.copyEnd), windowsPath(copyFile)});
    ASSERT_EQ(r.status, 0) << r.out << r.err << sim.output();
    EXPECT_NE(r.out.find(" All OK !!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Compare OK !!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Copy OK !!"), std::string::npos) << r.out;
    const std::string log = sim.log();
    // With the rates checked, the first sync came at the clock's Baud rate (it picked the entry)
    // and the loader heard the rest at the second rate.
    EXPECT_NE(log.find("clock " + std::string(c.clock) + " "), std::string::npos) << log;
    EXPECT_EQ(log.find("drop "), std::string::npos) << "bytes at a rate the chip ignores";
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), image)) << "the chip holds the image";
    EXPECT_TRUE(sameBytes(readFile(ws_.root() / "prog.BIN"), image)) << "the image file";
    EXPECT_TRUE(noTemporaryFiles());

    const std::string copied = readFile(copyFile);
    ASSERT_GE(copied.size(), 34U) << copied;
    EXPECT_EQ(copied.substr(0, 20), "S00700005A4C3437E7\r\n");
    EXPECT_EQ(copied.substr(copied.size() - 14), "S804000000FB\r\n");
    const std::string back = srecCatRange(copyFile, c.copyFirst, c.copyEnd, ws_.root());
    ASSERT_EQ(back.size(), c.copyEnd - c.copyFirst);
    for (std::uint32_t a = c.copyFirst; a < c.copyEnd; ++a) {
        const long long offset = imageOffset(layout, a);
        const char expected = offset < 0 ? '\xFF' : image[static_cast<std::size_t>(offset)];
        ASSERT_EQ(back[a - c.copyFirst], expected) << std::hex << "at " << a;
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, EveryChipUnderWine, ::testing::ValuesIn(kChips),
                         [](const auto& param) {
                             return std::string(param.param.chip) + "_" + param.param.clock;
                         });

// Intel HEX and ELF told by their content, and a raw binary placed by --offset, through the
// Windows converter and batch runner. Wine finds files in any letter case, as Windows does: the
// binary fw.bin and the image an S-record file of its name would have, fw.BIN, are one file
// there, and the binary stays as it was with nothing made beside it.
TEST_F(UnderWine, EveryWriteFileFormatProgramsTheChip) {
    const char* chip = "ZV1256";
    const auto layout = flashLayout(chip);
    const Program program = makeProgram(layout, 61);
    const std::string image = toImage(program, layout);
    const fs::path files = ws_.root() / "files";
    fs::create_directory(files);
    const fs::path srecords = ws_.write("prog.mhx", toSRecords(program));
    // The binary: the last range of the flash, which holds the reset vectors.
    const AddressRange last = layout.back();
    const std::string lastBytes = image.substr(image.size() - (last.end - last.first));
    const fs::path binary = files / "fw.bin";
    writeFile(binary, lastBytes);
    std::string erasedThenBinary(image.size(), '\xFF');
    erasedThenBinary.replace(image.size() - lastBytes.size(), lastBytes.size(), lastBytes);

    struct Made {
        fs::path file;
        std::vector<std::string> options;
        const std::string& flash;
    };
    const Made made[] = {
        {intelHexOf(srecords, files), {}, image},
        {elfOf(image, layout, kBig64, files), {}, image},
        {binary, {"--offset", hexText(last.first)}, erasedThenBinary},
    };
    for (const Made& m : made) {
        SCOPED_TRACE(m.file.filename().string());
        const std::set<fs::path> before = [&files] {
            std::set<fs::path> names;
            for (const auto& entry : fs::directory_iterator(files)) {
                names.insert(entry.path().filename());
            }
            return names;
        }();
        Simulator sim(ws_, chip, {}, "sim-" + m.file.filename().string());
        prefix_->mapPort(sim.link());
        std::vector<std::string> args = {"--chip", chip,   "--clock", "20MHz",
                                         "--port", "COM5", "--write", windowsPath(m.file.string())};
        args.insert(args.end(), m.options.begin(), m.options.end());
        // Auto erases the whole flash: the binary leaves the rest of it erased.
        args.push_back("auto");
        const RunResult r = cli(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err << sim.output();
        EXPECT_NE(r.out.find(" All OK !!"), std::string::npos) << r.out;
        EXPECT_EQ(sim.stop(), 0);
        EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), m.flash)) << "the chip holds the file";
        EXPECT_TRUE(noTemporaryFiles());
        if (!m.options.empty()) {
            std::set<fs::path> after;
            for (const auto& entry : fs::directory_iterator(files)) {
                after.insert(entry.path().filename());
            }
            EXPECT_EQ(after, before) << "nothing made beside the binary";
            EXPECT_EQ(readFile(binary), lastBytes) << "the binary as it was";
        }
    }
}

// A job file as a Windows user writes one: CR LF, a relative write file with a backslash, the
// record named by a drive-letter path, the port as COM5; run with a Windows path to the job.
TEST_F(UnderWine, AJobFileWithWindowsPathsProgramsTheChip) {
    const char* chip = "ZV1064";
    const auto layout = flashLayout(chip);
    const Program program = makeProgram(layout, 67);
    const fs::path folder = ws_.root() / "jobs";
    fs::create_directories(folder / "firmware");
    writeFile(folder / "firmware" / "prog.mhx", toSRecords(program));
    const fs::path record = ws_.root() / "line.jsonl";
    writeFile(folder / "line.ini", "[Job]\r\nChip=ZV1064\r\nClock=8MHz\r\nPort=COM5\r\n"
                                   "WriteFile=firmware\\prog.mhx\r\nRecord=" +
                                       windowsPath(record) + "\r\nSteps=auto\r\n");
    Simulator sim(ws_, chip);
    prefix_->mapPort(sim.link());
    const RunResult r = cli({"job", windowsPath(folder / "line.ini")});
    ASSERT_EQ(r.status, 0) << r.out << r.err << sim.output();
    EXPECT_NE(r.out.find(" All OK !!"), std::string::npos) << r.out;
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), toImage(program, layout)));
    const std::string line = readFile(record);
    EXPECT_NE(line.find("\"result\":\"ok\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"job\":{\"path\":"), std::string::npos) << line;
}

/// The section names of a CHIPDEF.INI, in capitals.
std::set<std::string> chipsOf(const fs::path& chipDef) {
    std::set<std::string> names;
    std::ifstream in(chipDef);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("[") && line.find(']') != std::string::npos) {
            names.insert(upperCase(line.substr(1, line.find(']') - 1)));
        }
    }
    return names;
}

TEST(ChipsUnderWine, TheTableHasEveryChipOfTheWindowsChipDefinition) {
    if (const std::string why = whyWindowsProgramsCannotRun(); !why.empty()) {
        if (std::getenv("ZELVO_REQUIRE_WINE") != nullptr) {
            FAIL() << why;
        }
        GTEST_SKIP() << why;
    }
    std::set<std::string> tested;
    for (const ChipCase& c : kChips) {
        tested.insert(c.chip);
    }
    const std::set<std::string> shipped = chipsOf(windowsProgramDirectory() / "CHIPDEF.INI");
    EXPECT_FALSE(shipped.empty());
    EXPECT_EQ(tested, shipped);
}

TEST_F(UnderWine, ASilentChipGivesTheTimeOutAfterMoreThanFiveSeconds) {
    Simulator sim(ws_, "ZV1064", {"--silent", "sync:*"});
    prefix_->mapPort(sim.link());
    RunResult r;
    std::atomic<bool> done = false;
    Clock::time_point ended;
    std::thread run([&] {
        r = cli({"--chip", "ZV1064", "--clock", "8MHz", "--port", "COM5", "download"},
                std::chrono::seconds(60));
        ended = Clock::now();
        done = true;
    });
    // The wait starts when the sync is on the line: Wine's start-up is no part of it.
    std::optional<Clock::time_point> synced;
    while (!done && !synced) {
        if (sim.log().find("rx sync 0 18") != std::string::npos) {
            synced = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.join();
    ASSERT_TRUE(synced.has_value()) << "no sync heard; " << r.out << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(" No.003 Timeout error"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("OK !!"), std::string::npos) << r.out;
    const std::string log = sim.log();
    EXPECT_EQ(framesHeard(log, "sync"), 1) << log;
    EXPECT_EQ(framesHeard(log, "load"), 0) << log;
    // More than 5 s and at most 6.2 s, plus the time the process takes to end under Wine (up to
    // 3 s on a loaded machine); a second wait of 5 s would pass 10 s.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(ended - *synced);
    RecordProperty("waited_ms", static_cast<int>(waited.count()));
    EXPECT_GT(waited, std::chrono::milliseconds(5000));
    EXPECT_LT(waited, std::chrono::milliseconds(6200 + 3000));
    EXPECT_TRUE(noTemporaryFiles());
}

TEST_F(UnderWine, APortThatIsMissingCannotBeOpened) {
    // Wine gives the serial devices it finds COM1, COM2 and on; no machine has ninety-nine. (A
    // port named in the prefix's registry but linked to nothing would open under Wine, as a
    // device that never answers.)
    const RunResult r = cli({"--chip", "ZV1064", "--clock", "8MHz", "--port", "COM99", "download"},
                            std::chrono::seconds(60));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(" No.006 Unable to open COM port."), std::string::npos) << r.err;
    EXPECT_TRUE(noTemporaryFiles());
}

} // namespace
} // namespace zelvo::test
