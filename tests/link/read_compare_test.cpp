// Read + Compare against the scripted loader: the failures of the read phase, and the comparison
// of a flash that equals the image or differs from it (the NG detail: where, and how many bytes).

#include "tests/link/dialog_fixture.h"

namespace zelvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ReadCompareTest : public DialogTest {
protected:
    void SetUp() override {
        start();
        connect();
        image.resize(65536);
        for (std::size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
        }
        chip.flash = [this](std::uint32_t address) { return flashByte(address); };
    }
    std::uint8_t flashByte(std::uint32_t address) const {
        const std::uint32_t offset = address - 0xFF0000;
        return offset < flash.size() ? flash[offset] : std::uint8_t{0xFF};
    }
    Bytes image;
    Bytes flash;
};

TEST_F(ReadCompareTest, AReadFrameRefusedThreeTimesIsFatalAndRemovesTheReadBackFile) {
    ZELVO_USE_CURRENT_IMAGE(image);
    chip.frameAnswers = {answer('2'), answer('2'), answer('2')};
    const std::string readBack = runFile("_w_o_r_k.bin");
    bool readBackExisted = false;
    chip.onFrame = [&](const std::array<std::uint8_t, 8>&) {
        readBackExisted = std::filesystem::exists(readBack);
    };
    EXPECT_EQ(endStatus([&] { session().RunReadCompare(); }), 1);
    EXPECT_EQ(chip.trace, "FFF");
    EXPECT_TRUE(readBackExisted);
    EXPECT_FALSE(std::filesystem::exists(readBack));
    ASSERT_EQ(reportIds(), std::vector<int>{304});
    EXPECT_EQ(session().reports()[0].severity, Severity::FatalInOperation);
    EXPECT_EQ(view.messages[0].text, "ERROR !!\n  Read  fatal error\n This program abort.");
    EXPECT_FALSE(session().readBackWriteFile.isOpen());
}

TEST_F(ReadCompareTest, AReadPhaseThatStopsShortIsFatal) {
    ZELVO_USE_CURRENT_IMAGE(image);
    flash = image;
    const std::string readBack = runFile("_w_o_r_k.bin");
    chip.readDataLimit = 700; // of 1024
    EXPECT_EQ(endStatus([&] { session().RunReadCompare(); }), 1);
    EXPECT_EQ(chip.frames.size(), 1U);
    ASSERT_EQ(reportIds(), std::vector<int>{304});
    EXPECT_EQ(session().reports()[0].severity, Severity::FatalInOperation);
    EXPECT_FALSE(std::filesystem::exists(readBack));
}

TEST_F(ReadCompareTest, AFlashEqualToTheImageComparesOk) {
    ZELVO_USE_CURRENT_IMAGE(image);
    flash = image;
    session().RunReadCompare();
    ASSERT_EQ(reportIds(), std::vector<int>{305});
    EXPECT_EQ(view.messages[0].text, " Compare OK !!");
    EXPECT_EQ(chip.frames.size(), 65U) << "63 chunks of 1 KiB and two of 512 bytes";
    std::ifstream readBack(runFile("_w_o_r_k.bin"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(readBack), {}),
              std::string(image.begin(), image.end()));
    EXPECT_EQ(bar().GetPosition(), 0);
    EXPECT_EQ(session().status(), "");
    EXPECT_EQ(session().waitCursor().level(), 0);
}

TEST_F(ReadCompareTest, AFlashThatDiffersInItsLastByteComparesNgAndNamesIt) {
    ZELVO_USE_CURRENT_IMAGE(image);
    flash = image;
    flash.back() ^= 0x01;
    session().RunReadCompare();
    ASSERT_EQ(reportIds(), std::vector<int>{305});
    EXPECT_EQ(view.messages[0].text,
              " Compare NG !!\n The first difference is at FFFFFFH; bytes that differ: 1.");
    EXPECT_FALSE(session().imageFile.isOpen());
    EXPECT_FALSE(session().readBackReadFile.isOpen());
}

TEST_F(ReadCompareTest, TheComparisonCountsEveryDifferenceAfterTheFirst) {
    ZELVO_USE_CURRENT_IMAGE(image);
    flash = image;
    for (const std::size_t offset : {0x1234U, 0x1235U, 0x8000U, 0xFFFEU}) {
        flash[offset] = static_cast<std::uint8_t>(~flash[offset]);
    }
    session().RunReadCompare();
    ASSERT_EQ(reportIds(), std::vector<int>{305});
    EXPECT_EQ(session().reports()[0].outcome, Outcome::Ng);
    EXPECT_EQ(session().reports()[0].detail,
              "The first difference is at FF1234H; bytes that differ: 4.");
    EXPECT_EQ(bar().GetPosition(), 0);
}

} // namespace
} // namespace zelvo::test
