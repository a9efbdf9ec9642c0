// An OK means the chip holds the write file: zelvo-cli against zelvo-sim where an image could be
// stale, short, empty or mixed, where the command line could take what the window remembered,
// and where two runs share one program directory. Every run that ends OK has the simulator's
// flash compared with the image of the write file as it is on disk.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/same_bytes.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChip = "EXAMPLE16"; // FE0000H-FFFFFFH, 128 KiB, first clock 4MHz
/// A chip that a sync at the boot rate takes back to its boot ROM, as a reset would: every run
/// downloads the loader anew.
const std::vector<std::string> kResetBySync = {"--auto-reset"};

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

/// A program for the chip's flash, different for every seed.
Program programFor(unsigned seed) {
    return makeProgram(flashLayout(kChip), seed);
}

std::string imageOf(const Program& program) {
    return toImage(program, flashLayout(kChip));
}

/// The run ended OK and its chip, stopped now, holds exactly the program.
void expectOkAndHeld(const RunResult& run, Simulator& sim, const Program& program) {
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), imageOf(program)));
}

/// hxcv of the program directory replaced by a script that runs `body` and the real converter,
/// renamed hxcv.real. The batch runner finds it by the search path, as it finds hxcv.
void wrapConverter(const Workspace& ws, const std::string& body) {
    fs::rename(ws.bin() / "hxcv", ws.bin() / "hxcv.real");
    writeFile(ws.bin() / "hxcv", "#!/bin/sh\n" + body + "\n");
    fs::permissions(ws.bin() / "hxcv", fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
}

// ---- The image must be made of the write file as it is --------------------------------------

struct ReplacedWriteFile {
    const char* name;
    /// The new write file's time, relative to the image made of the old one.
    std::chrono::seconds timeAgainstImage;
};

void PrintTo(const ReplacedWriteFile& c, std::ostream* out) {
    *out << c.name;
}

class ReplacedWriteFileTest : public ::testing::TestWithParam<ReplacedWriteFile> {};

TEST_P(ReplacedWriteFileTest, IsProgrammedAndNotTheImageOfTheOldOne) {
    Workspace ws;
    Simulator sim(ws, kChip, kResetBySync);
    const Program before = programFor(1);
    const Program after = programFor(2);
    const std::string writeFile = ws.write("fw.mhx", toSRecords(before));
    RunResult r = ws.cli({"--chip", kChip, "--port", sim.link(), "--write", writeFile, "auto"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const fs::path image = ws.root() / "fw.BIN";
    ASSERT_TRUE(sameBytes(readFile(image), imageOf(before)));

    // A build that rewrites the file within the second, or a copy that keeps an older time.
    ws.write("fw.mhx", toSRecords(after));
    fs::last_write_time(writeFile, fs::last_write_time(image) + GetParam().timeAgainstImage);
    r = ws.cli({"--chip", kChip, "--port", sim.link(), "--write", writeFile, "auto"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, " All OK !!")) << r.out;
    EXPECT_TRUE(sameBytes(readFile(image), imageOf(after)));
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), imageOf(after)))
        << "the chip must hold the write file, not the image of the one before";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplacedWriteFileTest,
                         ::testing::Values(ReplacedWriteFile{"InTheSameSecond", 0s},
                                           ReplacedWriteFile{"ByAnOlderCopy", -3600s}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(CurrentImage, IsUsedAgainWithoutAConversion) {
    Workspace ws;
    Simulator sim(ws, kChip, kResetBySync);
    const Program program = programFor(3);
    const std::string writeFile = ws.write("fw.mhx", toSRecords(program));
    RunResult r = ws.cli({"--chip", kChip, "--port", sim.link(), "--write", writeFile, "auto"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "Making binary file")) << r.err;
    r = ws.cli(
        {"--chip", kChip, "--port", sim.link(), "--write", writeFile, "download", "read-compare"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, " Compare OK !!")) << r.out;
    EXPECT_FALSE(contains(r.err, "Making binary file")) << "a current image is used again";
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), imageOf(program)));
}

TEST(ConvertedImage, OfAnotherLengthThanTheFlashIsRefusedBeforeAnythingIsSent) {
    // A converter that fails for part of the flash and leaves a short piece behind.
    Workspace ws;
    wrapConverter(ws, "\"$(dirname \"$0\")/hxcv.real\" \"$@\"\n"
                      "case \"$3\" in 0xff0000) truncate -s 1000 \"$5\";; esac");
    Simulator sim(ws, kChip, kResetBySync);
    const std::string writeFile = ws.write("fw.mhx", toSRecords(programFor(4)));
    const RunResult r =
        ws.cli({"--chip", kChip, "--port", sim.link(), "--write", writeFile, "auto"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, " No.103 Wrong \"Write File\".\n The image has 66536 bytes; "
                                "the flash of this chip has 131072."))
        << r.err;
    EXPECT_FALSE(contains(r.out, "OK !!")) << r.out;
    EXPECT_FALSE(contains(sim.log(), "rx ")) << "nothing was sent: " << sim.log();
    EXPECT_FALSE(fs::exists(ws.root() / "fw.BIN"));
}

TEST(ConvertedImage, OfAWriteFileThatChangedMeanwhileIsRefusedAndNotUsedAgain) {
    // Another program rewrites the write file while the first bank is converted.
    Workspace ws;
    const Program first = programFor(5);
    const Program second = programFor(6);
    const std::string secondText = ws.write("second.mhx", toSRecords(second));
    wrapConverter(ws, "\"$(dirname \"$0\")/hxcv.real\" \"$@\"\n"
                      "case \"$3\" in 0xfe0000) cp \"" +
                          secondText + "\" \"$1\";; esac");
    Simulator sim(ws, kChip, kResetBySync);
    const std::string writeFile = ws.write("fw.mhx", toSRecords(first));
    RunResult r = ws.cli({"--chip", kChip, "--port", sim.link(), "--write", writeFile, "auto"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, " No.103 Wrong \"Write File\".\n The Write File changed while "
                                "it was converted; run the operation again."))
        << r.err;
    EXPECT_FALSE(contains(sim.log(), "rx ")) << "nothing was sent: " << sim.log();
    EXPECT_FALSE(fs::exists(ws.root() / "fw.BIN")) << "an image of neither version";

    // The next run converts the file as it is now; the converter no longer meddles.
    fs::remove(ws.bin() / "hxcv");
    fs::rename(ws.bin() / "hxcv.real", ws.bin() / "hxcv");
    r = ws.cli({"--chip", kChip, "--port", sim.link(), "--write", writeFile, "auto"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), imageOf(second)));
}

TEST(ConvertedImage, OfAWriteFileThatChangedAndWasPutBackMeanwhileIsRefused) {
    // The same bytes before and after, but not the same file all along: the image is mixed.
    Workspace ws;
    const Program first = programFor(15);
    const std::string secondText = ws.write("second.mhx", toSRecords(programFor(16)));
    const std::string firstText = ws.write("first.mhx", toSRecords(first));
    wrapConverter(ws, "case \"$3\" in 0xfe0000) cp \"" + secondText +
                          "\" \"$1\";; esac\n"
                          "\"$(dirname \"$0\")/hxcv.real\" \"$@\"\n"
                          "case \"$3\" in 0xfe0000) cp \"" +
                          firstText + "\" \"$1\";; esac");
    Simulator sim(ws, kChip, kResetBySync);
    const std::string writeFile = ws.write("fw.mhx", toSRecords(first));
    const RunResult r =
        ws.cli({"--chip", kChip, "--port", sim.link(), "--write", writeFile, "auto"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "The Write File changed while it was converted")) << r.err;
    EXPECT_FALSE(contains(sim.log(), "rx ")) << sim.log();
}

// ---- Data outside the flash ----------------------------------------------------------------

TEST(WriteFileOutsideTheFlash, WhollyIsRefusedBeforeTheChipIsErased) {
    Workspace ws;
    Simulator sim(ws, kChip, kResetBySync);
    Program program;
    for (std::uint32_t a = 0x010000; a < 0x010100; ++a) { // an offset slip of the linker
        program[a] = static_cast<std::uint8_t>(a);
    }
    const std::string writeFile = ws.write("slipped.mhx", toSRecords(program));
    const RunResult r =
        ws.cli({"--chip", kChip, "--port", sim.link(), "--write", writeFile, "auto"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "ERROR !!\n  No.022 The \"Write File\" has no data for the flash "
                                "of this chip.\n The Write File has 256 bytes at "
                                "010000H-0100FFH; the flash of EXAMPLE16 is FE0000H-FFFFFFH."))
        << r.err;
    EXPECT_FALSE(contains(r.out, "OK !!")) << r.out;
    EXPECT_FALSE(contains(sim.log(), "rx ")) << "the chip was not touched: " << sim.log();
}

TEST(WriteFileOutsideTheFlash, PartlyIsProgrammedWhenAllowedAndTheResultSaysWhatWasLeftOut) {
    Workspace ws;
    Simulator sim(ws, kChip, kResetBySync);
    Program program = programFor(7);
    for (std::uint32_t a = 0xFD0000; a < 0xFD0010; ++a) {
        program[a] = 0x42;
    }
    program[0x123456] = 0x99;
    const std::string writeFile = ws.write("fw.mhx", toSRecords(program));
    const RunResult r = ws.cli({"--json", "--chip", kChip, "--port", sim.link(), "--write",
                                writeFile, "--allow-outside", "auto"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string note = "17 bytes of the Write File lie outside the flash (FE0000H-FFFFFFH) "
                             "and are not written: 123456H-123456H, FD0000H-FD000FH";
    // The line of the result, not a note before it.
    EXPECT_TRUE(contains(r.err, " All OK !!\n " + note + "\n")) << r.err;
    EXPECT_FALSE(contains(r.err, "zelvo-cli: note:")) << r.err;
    EXPECT_TRUE(
        contains(r.out, "\"id\":306,\"severity\":\"info\",\"outcome\":\"ok\",\"text\":\" All "
                        "OK !!\\n " +
                            note + "\",\"detail\":\"" + note + "\""))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\"ok\":true")) << r.out;
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), imageOf(program)));
}

// ---- What the command line takes ----------------------------------------------------------

TEST(CommandLine, SelectsTheChipItNamesWhateverTheWindowRemembered) {
    // The window last used a chip whose End does not fit its field; the command line names
    // another one, and gets it: its loader at its load address.
    Workspace ws;
    const fs::path chipDef = ws.bin() / "CHIPDEF.INI";
    std::string text = readFile(chipDef);
    text = "[BIG]\r\nLoadAddress=0x0400\r\nStartAddress=0xFF0000\r\nEndAddress=0x1000000\r\n"
           "FlashSize=0x10000\r\nClock=8MHz\r\nBaud=19200\r\nDownloadFile=ZVLOAD64.BIN\r\n" +
           text;
    writeFile(chipDef, text);
    writeFile(ws.bin() / "datafile.txt", "[Recent]\r\nCPU=0\r\nRATE=0\r\nCOM=0\r\n");
    const std::string recentBefore = readFile(ws.bin() / "datafile.txt");
    Simulator sim(ws, kChip, {"--expect-loader", (ws.bin() / "EXAMPLE16.BIN").string()});
    const Program program = programFor(8);
    const std::string writeFile = ws.write("fw.mhx", toSRecords(program));

    RunResult r = ws.cli({"--chip", kChip, "--port", sim.link(), "--write", writeFile, "auto"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(contains(r.err, "7 characters")) << r.err;

    // The chip whose texts do not fit is refused by name before anything is sent.
    const std::string logBefore = sim.log();
    r = ws.cli({"--chip", "big", "--port", sim.link(), "download"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, " No.024 Chip definition has a value out of range.\n BIG: "
                                "EndAddress is 1000000H; it must lie between 000000H and FFFFFFH."))
        << r.err;
    EXPECT_EQ(sim.log(), logBefore) << "nothing was sent for BIG";
    EXPECT_EQ(readFile(ws.bin() / "datafile.txt"), recentBefore);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), imageOf(program)));
}

TEST(CommandLine, NeverProgramsTheWindowsRememberedWriteFile) {
    Workspace ws;
    Simulator sim(ws, kChip, kResetBySync);
    const std::string remembered = ws.write("window.mhx", toSRecords(programFor(9)));
    writeFile(ws.bin() / "datafile.txt",
              "[Recent]\r\nCPU=0\r\nRATE=1\r\nCOM=0\r\nWrite File=" + remembered + "\r\n");
    const std::string recentBefore = readFile(ws.bin() / "datafile.txt");

    RunResult r = ws.cli({"--chip", kChip, "--port", sim.link(), "auto"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "auto needs --write FILE")) << r.err;
    EXPECT_FALSE(contains(sim.log(), "rx ")) << sim.log();

    // --clock in any letter case; a chip with several clocks needs it.
    r = ws.cliExactly({"--chip", kChip, "--port", sim.link(), "download"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "--clock is required for EXAMPLE16")) << r.err;
    const Program program = programFor(10);
    const std::string writeFile = ws.write("fw.mhx", toSRecords(program));
    r = ws.cliExactly(
        {"--chip", kChip, "--clock", "16mhz", "--port", sim.link(), "--write", writeFile, "auto"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(sim.log(), "clock 16MHz")) << sim.log();
    EXPECT_EQ(readFile(ws.bin() / "datafile.txt"), recentBefore) << "nothing remembered";
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), imageOf(program)));
}

// ---- The converter's messages --------------------------------------------------------------

TEST(ConverterMessages, AreInTheMessageEventAndOnceOnStandardError) {
    Workspace ws;
    Simulator sim(ws, kChip, kResetBySync);
    std::string text = toSRecords(programFor(11));
    const auto third = text.find("\r\nS2", text.find("\r\nS2") + 1) + 2; // line 3: a data record
    text[text.find("\r\n", third) - 1] ^= 0x01; // its checksum's last digit
    const std::string writeFile = ws.write("bad.mhx", text);

    RunResult r =
        ws.cli({"--json", "--chip", kChip, "--port", sim.link(), "--write", writeFile, "auto"});
    EXPECT_EQ(r.status, 1);
    std::istringstream lines(r.out);
    std::string line;
    int messages = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(line.starts_with("{") && line.ends_with("}")) << "not JSON: " << line;
        if (contains(line, "\"event\":\"message\"")) {
            ++messages;
            EXPECT_TRUE(contains(line, "\"id\":403")) << line;
            EXPECT_TRUE(contains(line, "\"detail\":\"The converter says: " + writeFile + ":3:"))
                << line;
        }
    }
    EXPECT_EQ(messages, 1) << r.out;

    r = ws.cli({"--chip", kChip, "--port", sim.link(), "--write", writeFile, "auto"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(count(r.err, writeFile + ":3:"), 1U) << r.err;
    EXPECT_TRUE(contains(r.err, "\n The converter says: " + writeFile + ":3:")) << r.err;
    EXPECT_FALSE(contains(sim.log(), "rx ")) << sim.log();
}

// ---- Two runs in one program directory ------------------------------------------------------

TEST(SharedProgramDirectory, TwoRunsAtOnceEachProgramTheirOwnFile) {
    Workspace ws;
    // Both convert at the same moment: each run's conversion takes a second at least.
    Simulator simA(ws, kChip, {}, "a");
    Simulator simB(ws, kChip, {}, "b");
    const Program programA = programFor(12);
    const Program programB = programFor(13);
    const std::string fileA = ws.write("a/fw.mhx", toSRecords(programA));
    const std::string fileB = ws.write("b/fw.mhx", toSRecords(programB));
    const auto run = [&ws](const std::string& link, const std::string& file) {
        return std::async(std::launch::async, [&ws, link, file] {
            return ws.cli({"--chip", kChip, "--clock", "16MHz", "--port", link, "--write", file,
                           "auto", "read-compare"});
        });
    };
    auto a = run(simA.link(), fileA);
    auto b = run(simB.link(), fileB);
    const RunResult ra = a.get();
    const RunResult rb = b.get();
    expectOkAndHeld(ra, simA, programA);
    expectOkAndHeld(rb, simB, programB);
    EXPECT_EQ(runFolders(ws.bin()), std::vector<std::string>{});
}

TEST(SharedProgramDirectory, TwoWriteFilesOfOneNameGetEachTheirOwnImageOnTheChip) {
    // app.mhx and app.s2 share the image app.BIN: a run that checked the image must program
    // what it checked, whatever another run puts there meanwhile.
    Workspace ws;
    Simulator simA(ws, kChip, {"--delay", "erase:0=3000"}, "a");
    Simulator simB(ws, kChip, {}, "b");
    const Program programA = programFor(17);
    const Program programB = programFor(18);
    const std::string fileA = ws.write("job/app.mhx", toSRecords(programA));
    const std::string fileB = ws.write("job/app.s2", toSRecords(programB));
    auto a = std::async(std::launch::async, [&] {
        return ws.cli({"--chip", kChip, "--port", simA.link(), "--write", fileA, "auto"});
    });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!contains(simA.log(), "rx erase")) {
        ASSERT_EQ(a.wait_for(0ms), std::future_status::timeout) << a.get().err;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(10ms);
    }
    const RunResult rb = ws.cli({"--chip", kChip, "--port", simB.link(), "--write", fileB, "auto"});
    const RunResult ra = a.get();
    expectOkAndHeld(ra, simA, programA);
    expectOkAndHeld(rb, simB, programB);
}

TEST(SharedProgramDirectory, ARefusedSecondRunLeavesTheFirstRunsFilesAlone) {
    Workspace ws;
    Simulator sim(ws, kChip, {"--pace", "--auto-reset"});
    const Program program = programFor(14);
    const std::string writeFile = ws.write("fw.mhx", toSRecords(program));
    RunResult r = ws.cli(
        {"--chip", kChip, "--clock", "16MHz", "--port", sim.link(), "--write", writeFile, "auto"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto first = std::async(std::launch::async, [&] {
        return ws.cli({"--chip", kChip, "--clock", "16MHz", "--port", sim.link(), "--write",
                       writeFile, "download", "read-compare"});
    });
    // The first run reads the flash back into its read-back file now.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const auto reading = [&ws] {
        for (const std::string& folder : runFolders(ws.bin())) {
            std::error_code error;
            if (fs::file_size(ws.bin() / folder / "_w_o_r_k.bin", error) > 0 && !error) {
                return true;
            }
        }
        return false;
    };
    while (!reading()) {
        ASSERT_EQ(first.wait_for(0ms), std::future_status::timeout) << first.get().err;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(10ms);
    }
    const RunResult refused = ws.cli({"--chip", kChip, "--port", sim.link(), "download"}, 30s);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_TRUE(contains(refused.err, " No.006 Unable to open COM port.")) << refused.err;

    r = first.get();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, " Compare OK !!")) << r.out;
    EXPECT_EQ(runFolders(ws.bin()), std::vector<std::string>{});
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), imageOf(program)));
}

} // namespace
} // namespace zelvo::test
