// Write + Verify against the scripted loader, on image files written by the tests: the pre-scan,
// the skipped blocks, attempts with resynchronisation, the fatal ends and the result boxes.

#include "tests/link/dialog_fixture.h"

namespace zelvo::test {
namespace {

using test::operator<<;

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kBlock = 512;

class WriteVerifyTest : public DialogTest {
protected:
    void SetUp() override { startChip(ChipSection{}); }
    void startChip(const ChipSection& section) {
        start({section});
        connect();
        image.assign(static_cast<std::size_t>(dialog().Chip.FlashSize), 0xFF);
        view.onMessage = [this](const RecordingView::Message&) {
            barAtBox.push_back(bar().GetPosition());
        };
    }
    /// Fills block `k` of the image with a pattern of its own.
    void fillBlock(std::size_t k) {
        for (std::size_t i = 0; i < kBlock; ++i) {
            image[k * kBlock + i] = static_cast<std::uint8_t>(k * 31 + i);
        }
    }
    Bytes block(std::size_t k) const {
        return {image.begin() + static_cast<long>(k * kBlock),
                image.begin() + static_cast<long>((k + 1) * kBlock)};
    }
    /// Writes the image file and points ImagePath at it.
    void writeImage() {
        session().ImagePath = writeFile("prog.BIN", std::string(image.begin(), image.end()));
    }
    std::vector<std::uint32_t> frameAddresses() const {
        std::vector<std::uint32_t> out;
        for (const auto& f : chip.frames) {
            out.push_back(f.address());
        }
        return out;
    }
    Bytes image;
    std::vector<int> barAtBox;
};

TEST_F(WriteVerifyTest, AnImageOfOnlyFFSendsNothingAndRunsTheBarThroughBothPasses) {
    writeImage();
    EXPECT_FALSE(session().RunWriteVerify(false));
    EXPECT_TRUE(port.written.empty());
    ASSERT_EQ(reportIds(), std::vector<int>{303});
    EXPECT_EQ(view.messages[0].text, " Write+Verify OK !!");
    EXPECT_EQ(view.messages[0].icon, MessageIcon::Information);
    EXPECT_EQ(bar().upper(), 256);
    EXPECT_EQ(barAtBox, std::vector<int>{256});
    EXPECT_EQ(bar().GetPosition(), 0);
    EXPECT_EQ(session().status(), "");
    EXPECT_FALSE(session().imageFile.isOpen());
}

TEST_F(WriteVerifyTest, SendsEveryBlockWithDataAndOnlyThose) {
    image[3 * kBlock + kBlock - 1] = 0x00; // only its last byte differs from 0xFF
    image[4 * kBlock] = 0xFE;              // only its first byte
    fillBlock(9);
    fillBlock(127); // the last block of the flash
    writeImage();
    EXPECT_FALSE(session().RunWriteVerify(false));
    EXPECT_EQ(frameAddresses(),
              (std::vector<std::uint32_t>{0xFF0600, 0xFF0800, 0xFF1200, 0xFFFE00}));
    ASSERT_EQ(chip.writeBlocks.size(), 4U);
    EXPECT_EQ(chip.writeBlocks[0], block(3));
    EXPECT_EQ(chip.writeBlocks[1], block(4));
    EXPECT_EQ(chip.writeBlocks[2], block(9));
    EXPECT_EQ(chip.writeBlocks[3], block(127));
    EXPECT_EQ(chip.frames[3].bytes[6], 2) << "two units per block";
    EXPECT_EQ(chip.frames[3].bytes[7], 1) << "bank 0xFF";
    EXPECT_EQ(chip.trace, "FDFDFDFD");
    // Each frame and each data phase is one write request, not one per byte.
    EXPECT_EQ(port.writeSizes, (std::vector<std::size_t>{8, 512, 8, 512, 8, 512, 8, 512}));
    EXPECT_EQ(reportIds(), std::vector<int>{303});
}

TEST_F(WriteVerifyTest, ARefusedBlockIsResentWholeAfterAResync) {
    fillBlock(0);
    fillBlock(1);
    writeImage();
    chip.writeDataAnswers = {answer('2'), answer('2'), answer('1')};
    EXPECT_FALSE(session().RunWriteVerify(false));
    EXPECT_EQ(chip.trace, "FDRFDRFDFD");
    EXPECT_EQ(frameAddresses(),
              (std::vector<std::uint32_t>{0xFF0000, 0xFF0000, 0xFF0000, 0xFF0200}));
    EXPECT_EQ(chip.writeBlocks, (std::vector<Bytes>{block(0), block(0), block(0), block(1)}));
    EXPECT_EQ(reportIds(), std::vector<int>{303});
}

TEST_F(WriteVerifyTest, AFrameRefusedThreeTimesCountsAsOneFailedAttempt) {
    fillBlock(5);
    writeImage();
    chip.frameAnswers = {answer('2'), answer('2'), answer('2')};
    EXPECT_FALSE(session().RunWriteVerify(false));
    EXPECT_EQ(chip.trace, "FFFRFD");
    EXPECT_EQ(chip.writeBlocks, std::vector<Bytes>{block(5)});
}

TEST_F(WriteVerifyTest, ABlockRefusedThreeTimesEndsTheProcessAfterOneMoreResync) {
    fillBlock(0);
    fillBlock(1);
    writeImage();
    chip.writeDataAnswers = {answer('2'), answer('2'), answer('2')};
    EXPECT_EQ(endStatus([&] { session().RunWriteVerify(false); }), 1);
    EXPECT_EQ(chip.trace, "FDRFDRFDR");
    EXPECT_EQ(chip.writeBlocks, (std::vector<Bytes>{block(0), block(0), block(0)}));
    ASSERT_EQ(reportIds(), std::vector<int>{212});
    EXPECT_EQ(session().reports()[0].severity, Severity::Fatal);
    EXPECT_EQ(view.messages[0].text,
              "ERROR !!\n  No.011 Communication error\n This program abort by fatal error.");
    EXPECT_FALSE(session().imageFile.isOpen());
    EXPECT_FALSE(session().link().IsOpen());
}

TEST_F(WriteVerifyTest, AWriteFrameWithoutAnswerIsFatalAfterAboutSixSecondsAndNotResent) {
    fillBlock(2);
    writeImage();
    chip.frameAnswers = {noAnswer()};
    std::int64_t reportedAt = -1;
    view.onMessage = [&](const RecordingView::Message&) { reportedAt = clock.millis(); };
    EXPECT_EQ(endStatus([&] { session().RunWriteVerify(false); }), 1);
    EXPECT_EQ(chip.trace, "F");
    const std::int64_t waited = reportedAt - chip.frames[0].atMillis;
    EXPECT_GT(waited, 5000);
    EXPECT_LE(waited, 6200);
    ASSERT_EQ(reportIds(), std::vector<int>{303});
    EXPECT_EQ(session().reports()[0].severity, Severity::FatalInOperation);
    EXPECT_EQ(view.messages[0].text, "ERROR !!\n  Write+Verify  fatal error\n This program abort.");
}

struct DataFailure {
    const char* name;
    Answer answer;
};

class WriteDataFailureTest : public WriteVerifyTest,
                             public ::testing::WithParamInterface<DataFailure> {};

TEST_P(WriteDataFailureTest, EndsTheProcessWithoutAnotherAttempt) {
    fillBlock(2);
    writeImage();
    chip.writeDataAnswers = {GetParam().answer};
    EXPECT_EQ(endStatus([&] { session().RunWriteVerify(false); }), 1);
    EXPECT_EQ(chip.trace, "FD");
    ASSERT_EQ(reportIds(), std::vector<int>{303});
    EXPECT_EQ(session().reports()[0].severity, Severity::FatalInOperation);
}

INSTANTIATE_TEST_SUITE_P(Answers, WriteDataFailureTest,
                         ::testing::Values(DataFailure{"Silence", noAnswer()},
                                           DataFailure{"NotBlank", answer('4')},
                                           DataFailure{"Late", Answer{'1', 29, 0, false, true}}),
                         CaseName());

TEST_F(WriteVerifyTest, WithinTheAutomaticSequenceTheBoxSaysAll) {
    fillBlock(1);
    writeImage();
    std::vector<std::string> statuses;
    onRepaint = [&] { statuses.push_back(dialog().controls().information); };
    EXPECT_FALSE(session().RunWriteVerify(true));
    ASSERT_EQ(reportIds(), std::vector<int>{306});
    EXPECT_EQ(view.messages[0].text, " All OK !!");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "Auto -  Writing+Verifing");
}

TEST_F(WriteVerifyTest, BlockTableFollowsTheWalkOfAChipWithHalfBanks) {
    startChip(qk7010());
    fillBlock(0);
    fillBlock(64);
    fillBlock(192); // bank 0xFE begins at 0xFE8000
    writeImage();
    EXPECT_FALSE(session().RunWriteVerify(false));
    EXPECT_TRUE(session().BlockTable[0]);
    EXPECT_TRUE(session().BlockTable[64]);
    EXPECT_FALSE(session().BlockTable[1]);
    EXPECT_EQ(frameAddresses(), (std::vector<std::uint32_t>{0xFC8000, 0xFD0000, 0xFE8000}));
    EXPECT_EQ(chip.writeBlocks, (std::vector<Bytes>{block(0), block(64), block(192)}));
    EXPECT_EQ(chip.frames[0].bytes[7], 0);
    EXPECT_EQ(bar().upper(), 768);
}

TEST_F(WriteVerifyTest, AMissingImageIsReportedAndTheRunEnds) {
    session().ImagePath = dir.dir() + "missing.BIN";
    bar().SetPosition(5);
    EXPECT_TRUE(session().RunWriteVerify(false));
    ASSERT_EQ(reportIds(), std::vector<int>{403});
    EXPECT_EQ(view.messages[0].text, "ERROR !!\n  No.103 Wrong \"Write File\".");
    EXPECT_EQ(bar().GetPosition(), 0);
    EXPECT_TRUE(port.written.empty());
    EXPECT_FALSE(exists("missing.BIN"));
}

TEST_F(WriteVerifyTest, AnImageThatCannotBeReopenedIsReportedAndRemoved) {
    fillBlock(0);
    writeImage();
    const std::filesystem::path imagePath = session().ImagePath;
    std::error_code noLinks;
    std::filesystem::create_symlink(dir.path() / "nowhere.BIN", dir.path() / "probe.lnk", noLinks);
    if (noLinks) {
        GTEST_SKIP() << "no symbolic links here: " << noLinks.message();
    }
    std::filesystem::remove(dir.path() / "probe.lnk");
    // During the pre-scan the image is replaced by a link that leads nowhere: the file of the
    // pre-scan stays readable, the second open fails.
    bool replaced = false;
    onRepaint = [&] {
        if (!replaced) {
            replaced = true;
            std::filesystem::remove(imagePath);
            std::filesystem::create_symlink(dir.path() / "nowhere.BIN", imagePath);
        }
    };
    EXPECT_TRUE(session().RunWriteVerify(false));
    ASSERT_TRUE(replaced);
    ASSERT_EQ(reportIds(), std::vector<int>{403});
    EXPECT_TRUE(port.written.empty());
    EXPECT_EQ(bar().GetPosition(), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(imagePath)))
        << "the image path is cleared for the next run";
}

} // namespace
} // namespace zelvo::test
