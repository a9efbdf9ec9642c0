// Files that are not what they claim: a chip definition, a loader or a write file that is a link
// to /dev/zero, a FIFO, a folder or far too big, and chip definitions whose values do not fit.
// Each run ends by itself with its message and exit status, sends nothing it may not, and
// leaves the user's files as they were.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

/// What stands in the place of a file.
enum class Odd { LinkToDevZero, Fifo, Folder, SeventeenMegabytes };

const char* nameOf(Odd odd) {
    switch (odd) {
    case Odd::LinkToDevZero:
        return "LinkToDevZero";
    case Odd::Fifo:
        return "Fifo";
    case Odd::Folder:
        return "Folder";
    case Odd::SeventeenMegabytes:
        return "SeventeenMegabytes";
    }
    // Reached just for a value outside the enumerators; it gives the function a result on every
    // path.
    return "?";
}

/// Puts `odd` at `path`, replacing what is there.
void putOdd(const fs::path& path, Odd odd) {
    // The symlink, FIFO and folder calls need the name to be free, so a bundled file such as
    // CHIPDEF.INI has to go first. A path that does not exist yet, like odd.mhx, is no error here.
    // remove_all deletes a link itself, not its target.
    fs::remove_all(path);
    switch (odd) {
    case Odd::LinkToDevZero:
        fs::create_symlink("/dev/zero", path);
        break;
    case Odd::Fifo:
        // A fatal assertion needs a function that returns void, which is why this helper has no
        // result to check.
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        break;
    case Odd::Folder:
        fs::create_directories(path);
        break;
    case Odd::SeventeenMegabytes: {
        // The first 25 bytes are a well-formed section for the chip that the runs ask for, and
        // semicolons pad the text to 17,825,792 bytes. So the start of the file gives no cause for
        // refusal.
        std::string text = "[EXAMPLE16]\r\nClock=4MHz\r\n";
        text.resize(17 * 1024 * 1024, ';');
        writeFile(path, text);
        break;
    }
    }
}

struct OddFileCase {
    // Also selects the path: "write file" and "loader" are matched by their text, and any other
    // string means CHIPDEF.INI.
    const char* file; ///< which file is odd
    Odd odd;
    std::vector<std::string> args; ///< "LINK" and "WRITE" stand for the simulator and write file
    int status;
    const char* shown; ///< part of standard error
};

// GoogleTest finds this by argument-dependent lookup and prints it for a failing case instead of
// the raw bytes of the struct.
void PrintTo(const OddFileCase& c, std::ostream* out) {
    *out << c.file << "_" << nameOf(c.odd);
}

class OddFile : public ::testing::TestWithParam<OddFileCase> {};

TEST_P(OddFile, EndsWithItsMessageAndSendsNothing) {
    const OddFileCase& c = GetParam();
    Workspace ws;
    Simulator sim(ws, "EXAMPLE16");
    const fs::path odd = c.file == std::string("write file") ? fs::path(ws.root() / "odd.mhx")
                         : c.file == std::string("loader")   ? ws.bin() / "EXAMPLE16.BIN"
                                                             : ws.bin() / "CHIPDEF.INI";
    putOdd(odd, c.odd);
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        // The simulator's link and the workspace path exist only once the test runs, so the case
        // tables hold placeholders that are swapped here. Other arguments pass unchanged.
        args.push_back(a == "LINK" ? sim.link() : a == "WRITE" ? odd.string() : a);
    }
    // A run that hangs is killed at the limit and has no exit status of its own.
    const RunResult r = ws.cliExactly(args, 20s);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, c.shown)) << r.err;
    EXPECT_FALSE(contains(r.out, "OK !!")) << r.out;
    EXPECT_FALSE(contains(sim.log(), "rx ")) << "nothing reached the chip: " << sim.log();
    EXPECT_EQ(runFolders(ws.bin()), std::vector<std::string>{});
    // symlink_status looks at the link itself; status would follow it to /dev/zero and report a
    // character device.
    EXPECT_EQ(fs::symlink_status(odd).type() == fs::file_type::symlink, c.odd == Odd::LinkToDevZero)
        << "the odd file stays what it was";
    EXPECT_EQ(sim.stop(), 0);
}

const std::vector<std::string> kChips = {"chips"};
const std::vector<std::string> kDownload = {"--chip", "EXAMPLE16", "--clock", "4MHz",
                                            "--port", "LINK",      "download"};
const std::vector<std::string> kAuto = {"--chip", "EXAMPLE16", "--clock", "4MHz", "--port",
                                        "LINK",   "--write",   "WRITE",   "auto"};

// Builds 14 cases: four odd kinds times two commands for the chip definitions, then three kinds
// times two files.
std::vector<OddFileCase> oddFileCases() {
    std::vector<OddFileCase> cases;
    for (const Odd odd : {Odd::LinkToDevZero, Odd::Fifo, Odd::Folder, Odd::SeventeenMegabytes}) {
        cases.push_back({"chip definitions", odd, kChips, 1, "zelvo-cli: cannot read "});
        cases.push_back({"chip definitions", odd, kDownload, 1, "zelvo-cli: cannot read "});
    }
    // Size alone is not refused the same way for these two: the limits tests expect a write file
    // of a hundred megabytes to be programmed and an overlong loader to end with No.020, so
    // SeventeenMegabytes is left out.
    for (const Odd odd : {Odd::LinkToDevZero, Odd::Fifo, Odd::Folder}) {
        cases.push_back({"loader", odd, kDownload, 1, " No.007 Unable to open download file."});
        cases.push_back({"write file", odd, kAuto, 1, " No.103 Wrong \"Write File\"."});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, OddFile, ::testing::ValuesIn(oddFileCases()),
                         [](const auto& param) {
                             std::string name = param.param.file;
                             // Test names may not contain spaces, so "chip definitions" becomes
                             // "chip_definitions".
                             for (char& ch : name) {
                                 ch = ch == ' ' ? '_' : ch;
                             }
                             // The index keeps names unique, since each odd chip definition occurs
                             // with both chips and download: chip_definitions_Fifo_2 and
                             // chip_definitions_Fifo_3.
                             return name + "_" + nameOf(param.param.odd) + "_" +
                                    std::to_string(param.index);
                         });

// ---- Chip definitions whose values do not fit -------------------------------------------------

struct BadValueCase {
    // Must be spelled exactly like one of the keys in the test's list; otherwise nothing is
    // replaced and the section keeps its good values.
    const char* key;
    const char* value;
    const char* shown;
};

void PrintTo(const BadValueCase& c, std::ostream* out) {
    *out << c.key << "=" << c.value;
}

class BadChipValue : public ::testing::TestWithParam<BadValueCase> {};

TEST_P(BadChipValue, IsNamedWithItsChipAndKeyBeforeAnythingIsSent) {
    const BadValueCase& c = GetParam();
    Workspace ws;
    const fs::path chipDef = ws.bin() / "CHIPDEF.INI";
    std::string section = "[ODD]\r\n";
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"LoadAddress", "0x0180"},
                                                          {"StartAddress", "0xFE0000"},
                                                          {"EndAddress", "0xFFFFFF"},
                                                          {"FlashSize", "0x20000"},
                                                          {"Clock", "4MHz"},
                                                          {"Baud", "9600"},
                                                          {"DownloadFile", "EXAMPLE16.BIN"}}) {
        // Only the key under test gets the bad value; the other six stay usable, so the message
        // can be blamed on that one key.
        section += key + "=" + (key == c.key ? std::string(c.value) : value) + "\r\n";
    }
    // The argument is evaluated before the call, so the bundled definitions are read before the
    // file is overwritten. They stay in the file behind the new section.
    writeFile(chipDef, section + readFile(chipDef));
    Simulator sim(ws, "EXAMPLE16");
    const std::string writeFile =
        ws.write("fw.mhx", toSRecords(makeProgram(flashLayout("EXAMPLE16"), 22)));
    // The chip is asked for in lower case, while the message must name it as the section does,
    // ODD.
    const RunResult r =
        ws.cli({"--chip", "odd", "--port", sim.link(), "--write", writeFile, "auto"}, 30s);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "ERROR !!\n  No.024 Chip definition has a value out of range.\n "
                                "ODD: " +
                                    std::string(c.shown) +
                                    "; it must lie between 000000H and FFFFFFH."))
        << r.err;
    // Neither of these other complaints may appear, so the user sees the range error as the cause.
    EXPECT_FALSE(contains(r.err, "7 characters")) << r.err;
    EXPECT_FALSE(contains(r.err, "Please set \"Write File\"")) << r.err;
    EXPECT_FALSE(contains(sim.log(), "rx ")) << sim.log();
    EXPECT_EQ(sim.stop(), 0);
}

// Negative values are shown as 32-bit two's complement: -1 becomes FFFFFFFFH and -2 becomes
// FFFFFFFEH. 0x1000000 is the first value above the limit FFFFFFH.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadChipValue,
    ::testing::Values(BadValueCase{"FlashSize", "-1", "FlashSize is FFFFFFFFH"},
                      BadValueCase{"FlashSize", "0x7FFFFFFF", "FlashSize is 7FFFFFFFH"},
                      BadValueCase{"StartAddress", "0x1000000", "StartAddress is 1000000H"},
                      BadValueCase{"EndAddress", "-2", "EndAddress is FFFFFFFEH"}),
    [](const auto& param) {
        // FlashSize occurs twice, so the index tells FlashSize_0 from FlashSize_1.
        std::string name = std::string(param.param.key) + "_" + std::to_string(param.index);
        return name;
    });

} // namespace
} // namespace zelvo::test
