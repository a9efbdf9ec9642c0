// Verify against the scripted loader: only the blocks of the image that hold data are read, in
// walk order, consecutive ones joined into one Read frame; a piece that differs is read once
// more, and a difference that stays is an NG result that names the first differing address and
// the count, one outside the data blocks goes unseen; a failed read is fatal.

#include "tests/link/dialog_fixture.h"

namespace zelvo::test {
namespace {

using test::operator<<;

using Bytes = std::vector<std::uint8_t>;

class VerifyTest : public DialogTest {
protected:
    void SetUp() override {
        start();
        connect();
        // Blocks 0 and 1, block 5 with data only in its last byte, and the flash's last block.
        image.assign(65536, 0xFF);
        for (std::size_t i = 0; i < 1024; ++i) {
            image[i] = static_cast<std::uint8_t>(i * 7);
        }
        image[5 * 512 + 511] = 0x00;
        for (std::size_t i = 65536 - 512; i < 65536; ++i) {
            image[i] = static_cast<std::uint8_t>(i);
        }
        flash = image;
        chip.flash = [this](std::uint32_t address) { return flash[address - 0xFF0000]; };
    }
    std::vector<std::uint32_t> frameAddresses() const {
        std::vector<std::uint32_t> out;
        for (const auto& f : chip.frames) {
            out.push_back(f.address());
        }
        return out;
    }
    Bytes image;
    Bytes flash;
};

TEST_F(VerifyTest, ReadsOnlyTheBlocksThatHoldDataAndComparesOk) {
    ZELVO_USE_CURRENT_IMAGE(image);
    session().run(Operation::Verify);
    ASSERT_EQ(reportIds(), std::vector<int>{305});
    EXPECT_EQ(view.messages[0].text, " Compare OK !!");
    EXPECT_EQ(frameAddresses(), (std::vector<std::uint32_t>{0xFF0000, 0xFF0A00, 0xFFFE00}));
    const std::vector<int> units = {4, 2, 2}; // blocks 0 and 1 in one frame
    for (std::size_t i = 0; i < chip.frames.size() && i < units.size(); ++i) {
        const auto& f = chip.frames[i];
        EXPECT_EQ(f.bytes[0], 0x28) << "a Read frame";
        EXPECT_EQ(f.bytes[6], units[i]);
        EXPECT_EQ(f.bytes[7], 1) << "bank 0xFF";
    }
    EXPECT_EQ(chip.trace, "FFF") << "nothing written";
    EXPECT_EQ(bar().GetPosition(), 0);
    EXPECT_EQ(session().status(), "");
    EXPECT_EQ(session().waitCursor().level(), 0);
    EXPECT_FALSE(session().imageFile.isOpen());
}

struct Difference {
    const char* name;
    std::vector<std::size_t> offsets; ///< flash bytes changed
    std::string message;              ///< the box
    std::size_t frames;               ///< the three pieces, and each that differs once more
};

class VerifyDifference : public VerifyTest, public ::testing::WithParamInterface<Difference> {};

TEST_P(VerifyDifference, IsJudgedOnTheDataBlocksAlone) {
    ZELVO_USE_CURRENT_IMAGE(image);
    for (const std::size_t offset : GetParam().offsets) {
        flash[offset] ^= 0x10;
    }
    session().run(Operation::Verify);
    ASSERT_EQ(reportIds(), std::vector<int>{305});
    EXPECT_EQ(view.messages[0].text, GetParam().message);
    EXPECT_EQ(chip.frames.size(), GetParam().frames);
    EXPECT_FALSE(session().imageFile.isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyDifference,
    ::testing::Values(
        Difference{"OneByteInADataBlock",
                   {0x0123},
                   " Compare NG !!\n The first difference is at FF0123H; bytes that differ: 1.",
                   4},
        Difference{"TheOnlyDataByteOfABlock",
                   {5 * 512 + 511},
                   " Compare NG !!\n The first difference is at FF0BFFH; bytes that differ: 1.",
                   4},
        Difference{"BytesInSeveralBlocksCountedToTheEnd",
                   {0x0300, 0x0301, 0x1000, 0xFFFF},
                   " Compare NG !!\n The first difference is at FF0300H; bytes that differ: 3.",
                   5},
        Difference{"OnlyInEmptyBlocks", {0x0400, 0x1000, 0xFDFF}, " Compare OK !!", 3}),
    CaseName{});

TEST_F(VerifyTest, APieceThatReadsWrongOnceIsReadAgainAndPasses) {
    ZELVO_USE_CURRENT_IMAGE(image);
    // The line changes one byte of the first read of FF0123H; the flash holds the image.
    int reads = 0;
    chip.flash = [&](std::uint32_t address) {
        const std::uint8_t byte = flash[address - 0xFF0000];
        return address == 0xFF0123 && reads++ == 0 ? static_cast<std::uint8_t>(byte ^ 0x04) : byte;
    };
    session().run(Operation::Verify);
    ASSERT_EQ(reportIds(), std::vector<int>{305});
    EXPECT_EQ(view.messages[0].text, " Compare OK !!");
    EXPECT_EQ(frameAddresses(),
              (std::vector<std::uint32_t>{0xFF0000, 0xFF0000, 0xFF0A00, 0xFFFE00}));
}

TEST_F(VerifyTest, AReadFrameRefusedThreeTimesIsFatal) {
    ZELVO_USE_CURRENT_IMAGE(image);
    chip.frameAnswers = {answer('1'), answer('2'), answer('2'), answer('2')};
    EXPECT_EQ(endStatus([&] { session().run(Operation::Verify); }), 1);
    EXPECT_EQ(chip.trace, "FFFF") << "the first block, then three sends of the second";
    ASSERT_EQ(reportIds(), std::vector<int>{304});
    EXPECT_EQ(session().reports()[0].severity, Severity::FatalInOperation);
    EXPECT_FALSE(session().imageFile.isOpen());
}

} // namespace
} // namespace zelvo::test
