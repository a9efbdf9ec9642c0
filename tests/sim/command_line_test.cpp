// zelvo-sim's command line: what it refuses at start, and its help.

#include "sim_fixture.h"

#include <filesystem>
#include <fstream>

namespace zelvo::simtest {
namespace {

namespace fs = std::filesystem;

// Starts the simulator with chosen arguments and judges it by its exit status, by what it prints
// and by what it leaves at the link path. Each row of the refusal table becomes one RefusedStart
// test, which expects status 2, a fragment of the message on stderr and no link. The CommandLine
// tests cover the other outcomes: help ends with 0, a file in the link's place gives 1, and a
// dangling link does not keep the simulator from starting.
struct StartFailure {
    const char* name;
    std::vector<std::string> args; ///< after --link; "@" stands for the test's chip file
    const char* message;           ///< a piece of what it says on stderr
};

// GoogleTest finds this by argument-dependent lookup, so a failing row is reported by its name and
// not as a dump of bytes.
void PrintTo(const StartFailure& c, std::ostream* out) {
    *out << c.name;
}

class CommandLine : public SimFixture {};

class RefusedStart : public SimFixture, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(RefusedStart, ExitsTwoWithAMessageAndNoLink) {
    {
        // The inner scope closes the stream, and so flushes the text to disk, before the simulator
        // is started to read it.
        std::ofstream ini(file("chips.ini"));
        // The rows ask for these sections as odd, NotQk and norate. A message that quotes 0x123456
        // or 0xFC8000 therefore also shows that the name was matched without regard to case.
        ini << "[ODD]\nStartAddress=0x123456\nBaud=9600\n"
               "[NOTQK]\nStartAddress=0xFC8000\nBaud=9600\n"
               "[NORATE]\nStartAddress=0xFF0000\nBaud=\n";
    }
    // The link comes first in every run, so the row with no arguments of its own still has one and
    // fails only for lack of --chip.
    std::vector<std::string> args{"--link", linkPath()};
    for (const auto& a : GetParam().args) {
        // The table is built outside any fixture object, where file() cannot be called, so the
        // rows carry a marker and the real path is filled in here.
        args.push_back(a == "@" ? file("chips.ini") : a);
    }
    const auto run = runSimToExit(args, dir_.path().string());
    EXPECT_EQ(run.exitStatus, std::optional<int>(2)) << run.errors;
    EXPECT_NE(run.errors.find(GetParam().message), std::string::npos) << run.errors;
    // symlink_status looks at the link itself. A plain exists on the path would follow it and
    // report false for a link left behind without a target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(linkPath())));
}

// The places of a 512 byte block run from 0 to 511 for a drop, so drop@512 is refused. An insert
// may also go behind the last byte, which makes 512 its highest place and insert@513 the first one
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedStart,
    ::testing::Values(
        StartFailure{"UnknownChip", {"--chip", "ZV9999"}, "QK7020"},
        StartFailure{"UnknownStartAddress", {"--chip", "odd", "--chipdef", "@"}, "0x123456"},
        StartFailure{"LayoutNeedsTheName", {"--chip", "NotQk", "--chipdef", "@"}, "0xFC8000"},
        StartFailure{"NoRates", {"--chip", "norate", "--chipdef", "@"}, "Baud"},
        StartFailure{"ClockNotInTheList", {"--chip", "ZV1064", "--clock", "9MHz"}, "9MHz"},
        StartFailure{"UnknownFrameKind", {"--chip", "ZV1064", "--answer", "wirte:0=2"}, "wirte"},
        StartFailure{"BadStatus", {"--chip", "ZV1064", "--answer", "write:0=22"}, "status"},
        StartFailure{"BadStrayByte", {"--chip", "ZV1064", "--stray", "erase:0=1,0x1G"}, "status"},
        StartFailure{"BadIndex", {"--chip", "ZV1064", "--silent", "read:x"}, "index"},
        StartFailure{
            "ShortReadOfAWrite", {"--chip", "ZV1064", "--short-read", "write:0=5"}, "read"},
        StartFailure{
            "BootReplyOfALoaderFrame", {"--chip", "ZV1064", "--boot-reply", "erase=0x01"}, "step"},
        StartFailure{
            "GarbleOfAnUnknownKind", {"--chip", "ZV1064", "--garble", "wirte:0=drop@0"}, "wirte"},
        StartFailure{"GarbleWithoutAPlace", {"--chip", "ZV1064", "--garble", "erase:0=drop"}, "@"},
        StartFailure{"GarbleOfAnUnknownAction",
                     {"--chip", "ZV1064", "--garble", "erase:0=swap@1"},
                     "drop, flip:0xMM or insert:0xHH"},
        StartFailure{"GarbleFlipOfNothing",
                     {"--chip", "ZV1064", "--garble", "erase:0=flip:0x00@1"},
                     "non-zero"},
        StartFailure{"GarbleFlipWithoutAMask",
                     {"--chip", "ZV1064", "--garble", "erase:0=flip@1"},
                     "flip:0xHH"},
        StartFailure{"GarbleInsertOfABadByte",
                     {"--chip", "ZV1064", "--garble", "erase:0=insert:0x1G@1"},
                     "insert:0xHH"},
        StartFailure{
            "GarbleAtABadPlace", {"--chip", "ZV1064", "--garble", "erase:0=drop@last"}, "place"},
        StartFailure{
            "GarbleAtANegativePlace", {"--chip", "ZV1064", "--garble", "erase:0=drop@-1"}, "place"},
        StartFailure{"GarbleRxOfACommandFrame",
                     {"--chip", "ZV1064", "--garble-rx", "write:0=drop@0"},
                     "write-data"},
        StartFailure{"GarbleRxBeyondTheBlock",
                     {"--chip", "ZV1064", "--garble-rx", "write-data:0=drop@512"},
                     "0 to 511"},
        StartFailure{"GarbleRxInsertBeyondTheBlock",
                     {"--chip", "ZV1064", "--garble-rx", "write-data:0=insert:0x55@513"},
                     "0 to 512"},
        StartFailure{
            "AnyRateWithAutoReset", {"--chip", "ZV1064", "--any-rate", "--auto-reset"}, "excludes"},
        StartFailure{"MissingChip", {}, "--chip"}),
    [](const ::testing::TestParamInfo<StartFailure>& p) { return p.param.name; });

TEST_F(CommandLine, HelpDocumentsEveryOption) {
    const auto run = runSimToExit({"--help"}, dir_.path().string());
    EXPECT_EQ(run.exitStatus, std::optional<int>(0));
    // The last three entries are names without dashes that the help must mention too. The garble
    // options take write-data and read-data as frame kinds.
    for (const char* option :
         {"--chip",       "--chipdef",      "--link",          "--clock",      "--flash-file",
          "--auto-reset", "--any-rate",     "--expect-loader", "--pace",       "--latency",
          "--stall-ms",   "--answer",       "--busy",          "--delay",      "--silent",
          "--no-resync",  "--hangup-after", "--short-read",    "--boot-reply", "--log",
          "--stray",      "--garble",       "--garble-rx",     "write-data",   "read-data",
          "resync"}) {
        EXPECT_NE(run.output.find(option), std::string::npos) << option;
    }
}

TEST_F(CommandLine, ExistingFileAtTheLinkIsNotReplaced) {
    { std::ofstream(linkPath()) << "keep me"; }
    const auto run = runSimToExit({"--chip", "ZV1064", "--link", linkPath()}, dir_.path().string());
    // The arguments are valid here and only the place of the link is taken, so the status is 1 and
    // not the 2 of a refused argument.
    EXPECT_EQ(run.exitStatus, std::optional<int>(1));
    std::ifstream in(linkPath());
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "keep me");
}

TEST_F(CommandLine, StaleLinkIsReplaced) {
    // The target does not exist, so the path holds a link that leads nowhere, as opposed to the
    // regular file of the test above.
    fs::create_symlink(file("nothing-here"), linkPath());
    ASSERT_NO_FATAL_FAILURE(startSim("ZV1064"));
    ASSERT_NO_FATAL_FAILURE(openPort(9600));
    ASSERT_TRUE(port_.write({0x18}));
    // The answer to the first sync shows that a working simulator came up in spite of the old
    // link.
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11));
}

} // namespace
} // namespace zelvo::simtest
