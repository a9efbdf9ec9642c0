// The boot download through zelvo-cli against the simulated chip, for every chip we ship.

#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zelvo::test {
namespace {

// Looks for these fixed names directly in `dir`, without going into subfolders; the first one
// found settles the answer.
bool hasTemporaryFiles(const std::filesystem::path& dir) {
    for (const char* name : {"batch.bat", "_w_o_r_k.1", "_w_o_r_k.2", "_w_o_r_k.3", "_w_o_r_k.4",
                             "_w_o_r_k.5", "_w_o_r_k.bin"}) {
        if (std::filesystem::exists(dir / name)) {
            return true;
        }
    }
    return false;
}

struct ChipClock {
    const char* chip;
    const char* clock;
};

class DownloadEveryChip : public ::testing::TestWithParam<ChipClock> {};

TEST_P(DownloadEveryChip, EndsWithTheLoaderAnsweringAtTheSecondRate) {
    Workspace ws;
    Simulator sim(ws, GetParam().chip);
    // The clock is passed here, so cli() adds none of its own and each row tests exactly the pair
    // it names.
    const RunResult r = ws.cli(
        {"--chip", GetParam().chip, "--clock", GetParam().clock, "--port", sim.link(), "download"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" Download OK !!"), std::string::npos) << r.out;
    // The check byte 0xE8 was heard, which the chip does only at the second rate.
    EXPECT_NE(sim.log().find("rx check"), std::string::npos) << sim.log();
}

// The test name joins chip and clock, as in EXAMPLE16_4MHz, because GoogleTest refuses duplicate
// names and EXAMPLE16 is listed twice.
INSTANTIATE_TEST_SUITE_P(
    Chips, DownloadEveryChip,
    ::testing::Values(ChipClock{"EXAMPLE16", "4MHz"}, ChipClock{"EXAMPLE16", "16MHz"},
                      ChipClock{"ZV1064", "16MHz"}, ChipClock{"ZV1128", "10MHz"},
                      ChipClock{"ZV1256", "20MHz"}, ChipClock{"QK7010", "12MHz"},
                      ChipClock{"qk7020", "24MHz"}),
    [](const auto& param) { return std::string(param.param.chip) + "_" + param.param.clock; });

struct DownloadFault {
    const char* name;
    std::vector<std::string> simOptions;
    const char* message; ///< what the error box says
};

class DownloadFails : public ::testing::TestWithParam<DownloadFault> {};

// Asks for an erase after the download, so that a run that carried on after the failure would show
// up in the simulator's log.
TEST_P(DownloadFails, WithTheRightMessageAndExitStatus) {
    Workspace ws;
    Simulator sim(ws, "ZV1064", GetParam().simOptions);
    const RunResult r = ws.cli({"--chip", "ZV1064", "--port", sim.link(), "download", "erase"},
                               std::chrono::seconds(60));
    // A run killed at the 60-second limit has status -1, so a hang fails here too.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("OK !!"), std::string::npos) << r.out;
    EXPECT_EQ(sim.log().find("rx erase"), std::string::npos) << "no step runs after the failure";
    EXPECT_FALSE(hasTemporaryFiles(ws.bin()));
}

// The HangUp row gives just "COM port", which fits both the read and the write error text; the
// other rows pin the error number.
INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFails,
    ::testing::Values(
        DownloadFault{"WrongSyncReply", {"--boot-reply", "sync=0x12"}, "No.001 Download error"},
        DownloadFault{"WrongSwitchReply", {"--boot-reply", "switch=0x32"}, "No.001 Download error"},
        DownloadFault{"SilentLoader", {"--silent", "check:0"}, "No.003 Timeout error"},
        DownloadFault{"HangUp", {"--hangup-after", "40"}, "COM port"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(DownloadHangUp, EndsWithoutHangingAndLeavesNoTemporaryFiles) {
    Workspace ws;
    Simulator sim(ws, "ZV1128", {"--hangup-after", "300"});
    const auto started = std::chrono::steady_clock::now();
    const RunResult r =
        ws.cli({"--chip", "ZV1128", "--port", sim.link(), "download"}, std::chrono::seconds(30));
    // The time starts once the simulator is ready, so its start-up is not counted. The bound of 15
    // seconds is below the 30 given to cli(), so a slow run fails even when it ends by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(r.status, 1);
    // Which error appears depends on whether the program was reading or writing when the line went
    // away, so either one passes.
    const bool readOrWrite = r.err.find("No.016 COM port read error") != std::string::npos ||
                             r.err.find("No.015 COM port write error") != std::string::npos;
    EXPECT_TRUE(readOrWrite) << r.err;
    EXPECT_FALSE(hasTemporaryFiles(ws.bin()));
}

} // namespace
} // namespace zelvo::test
