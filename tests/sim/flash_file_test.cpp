// The flash file of zelvo-sim and the way it ends: the file has the layout of the host's image
// (existing bytes ascending, holes left out), is written at every change and read at start.

#include "sim_fixture.h"

#include <filesystem>
#include <fstream>

namespace zelvo::simtest {
namespace {

namespace fs = std::filesystem;

class FlashFile : public SimFixture {
protected:
    void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(FlashFile, WrittenAtEveryChangeAndReadAtStart) {
    const std::string flash = file("qk7010.bin");
    ASSERT_NO_FATAL_FAILURE(startSim("QK7010", {"--flash-file", flash}));
    // A missing file is made at start, all erased.
    EXPECT_EQ(readFile(flash), std::vector<std::uint8_t>(0x30000, 0xFF));
    ASSERT_NO_FATAL_FAILURE(bootToLoader(19200, 230400));

    // FE8000 is the first byte above the hole: 0x8000 + 0x10000 bytes lie before it in the file.
    const auto high = pattern(512, 21);
    const auto low = pattern(512, 22);
    ASSERT_EQ(writeBlock(0xFE8000, high), kDone);
    ASSERT_EQ(writeBlock(0xFC8200, low), kDone);
    std::vector<std::uint8_t> expected(0x30000, 0xFF);
    std::copy(high.begin(), high.end(), expected.begin() + 0x18000);
    std::copy(low.begin(), low.end(), expected.begin() + 0x200);
    EXPECT_EQ(readFile(flash), expected) << "written before the status";

    EXPECT_EQ(stopSim(), std::optional<int>(0));
    EXPECT_FALSE(fs::exists(fs::symlink_status(linkPath()))) << "link removed at exit";
    EXPECT_EQ(readFile(flash), expected);

    // A new simulator starts from the file.
    port_.close();
    ASSERT_NO_FATAL_FAILURE(startSim("QK7010", {"--flash-file", flash}));
    ASSERT_NO_FATAL_FAILURE(bootToLoader(9600, 115200));
    EXPECT_EQ(readBlock(0xFE8000, 2), high);
    EXPECT_EQ(command(commandFrame(kBlank, 0xFF0000, 0)), '4');
    ASSERT_EQ(command(commandFrame(kErase, 0xFF0000, 0)), kDone);
    EXPECT_EQ(readFile(flash), std::vector<std::uint8_t>(0x30000, 0xFF));
}

TEST_F(FlashFile, GivenContentIsWhatTheChipHolds) {
    // QK7020: F90000-FBFFFF then FD0000-FFFFFF; FD0000 is at offset 0x30000 of the file.
    const std::string flash = file("qk7020.bin");
    std::vector<std::uint8_t> image(0x60000, 0xFF);
    const auto block = pattern(512, 23);
    std::copy(block.begin(), block.end(), image.begin() + 0x30000);
    writeFile(flash, image);
    ASSERT_NO_FATAL_FAILURE(startSim("QK7020", {"--flash-file", flash}));
    ASSERT_NO_FATAL_FAILURE(bootToLoader(9600, 115200));
    EXPECT_EQ(readBlock(0xFD0000, 2), block);
    EXPECT_EQ(readBlock(0xFBFE00, 2), std::vector<std::uint8_t>(512, 0xFF));
    EXPECT_EQ(command(commandFrame(kRead, 0xFC0000, 2)), kRefused);
}

TEST_F(FlashFile, WrongSizeIsRefusedAtStart) {
    const std::string flash = file("short.bin");
    writeFile(flash, std::vector<std::uint8_t>(100, 0xFF));
    const auto run = runSimToExit({"--chip", "ZV1064", "--link", linkPath(), "--flash-file", flash},
                                  dir_.path().string());
    EXPECT_EQ(run.exitStatus, std::optional<int>(2));
    EXPECT_NE(run.errors.find("100"), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(fs::symlink_status(linkPath())));
    EXPECT_EQ(readFile(flash).size(), 100u) << "left as it was";
}

TEST_F(FlashFile, InterruptSavesAndRemovesTheLink) {
    const std::string flash = file("zv1064.bin");
    ASSERT_NO_FATAL_FAILURE(startSim("ZV1064", {"--flash-file", flash}));
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(linkPath())));
    ASSERT_NO_FATAL_FAILURE(bootToLoader(9600, 57600));
    ASSERT_EQ(writeBlock(0xFFFE00, pattern(512, 24)), kDone);
    fs::remove(flash); // gone behind its back: the exit writes it whole again
    EXPECT_EQ(stopSim(), std::optional<int>(0));
    const auto saved = readFile(flash);
    ASSERT_EQ(saved.size(), 0x10000u);
    EXPECT_TRUE(std::equal(saved.begin() + 0xFE00, saved.end(), pattern(512, 24).begin()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(linkPath())));
}

} // namespace
} // namespace zelvo::simtest
