// The automatic sequence on a scripted chip that starts in its boot ROM, and the refusals that
// the operations needing the image make before anything goes on the line.

#include "tests/link/dialog_fixture.h"

namespace zelvo::test {
namespace {

using test::operator<<;

using Bytes = std::vector<std::uint8_t>;

// Starts each test with a chip in its boot ROM and an image in which two of the 128 blocks of 512
// bytes hold data, so a full run has exactly two blocks to write.
class AutoSequenceTest : public DialogTest {
protected:
    void SetUp() override {
        writeFile("LOADER.BIN", "\xA5");
        start();
        chip.attachToBootRom();
        image.assign(65536, 0xFF);
        for (std::size_t i = 0; i < 512; ++i) {
            // The cast wraps, so block 0 counts 0 to 255 twice. Block 40 holds the complement, so
            // mixing up the two blocks would show.
            image[i] = static_cast<std::uint8_t>(i);
            image[40 * 512 + i] = static_cast<std::uint8_t>(~i);
        }
        // Repaints happen more often than the text changes. Empty texts and repeats are dropped,
        // which leaves one entry for each step.
        onRepaint = [this] {
            const std::string& text = dialog().controls().information;
            if (!text.empty() && (statuses.empty() || statuses.back() != text)) {
                statuses.push_back(text);
            }
        };
    }
    Bytes image;
    std::vector<std::string> statuses;
};

TEST_F(AutoSequenceTest, AnEmptyWriteFileStopsItBeforeTheLine) {
    dialog().controls().writeFile = "";
    session().RunAuto();
    // The report id (401) is not the number that the box shows (101).
    ASSERT_EQ(reportIds(), std::vector<int>{401});
    EXPECT_EQ(view.messages[0].text, "ERROR !!\n  No.101 Please set \"Write File\"");
    EXPECT_TRUE(port.opens.empty());
    EXPECT_TRUE(port.written.empty());
    EXPECT_EQ(session().waitCursor().level(), 0);
}

TEST_F(AutoSequenceTest, ASuccessfulRunShowsOneBoxAndEachStepWithThePrefix) {
    ZELVO_USE_CURRENT_IMAGE(image);
    // The link is already open at 115200 here, yet the run must download again and finish with the
    // port at 19200.
    ASSERT_EQ(session().link().Open(1, 115200), 0); // a loader from an earlier download
    session().RunAuto();
    EXPECT_EQ(view.messageTexts(), std::vector<std::string>{" All OK !!"});
    EXPECT_EQ(reportIds(), std::vector<int>{306});
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Auto -  Downloading", "Auto -  Erasing",
                                        "Auto -  Blank Checking", "Auto -  Writing+Verifing"}));
    EXPECT_EQ(chip.bootSteps.size(), 5U) << "the download runs again";
    // The four F match the four frames in chip.frames, and a D follows the frame of each written
    // block: F erase, F blank check, then FD twice.
    EXPECT_EQ(chip.trace, "FFFDFD") << "erase, blank check, two blocks";
    ASSERT_EQ(chip.frames.size(), 4U);
    EXPECT_EQ(chip.frames[0].bytes[0], 0x38);
    EXPECT_EQ(chip.frames[1].bytes[0], 0x48);
    // The block address is the flash start plus the offset in the image: 0xFF0000 + 40 * 512 =
    // 0xFF5000.
    EXPECT_EQ(chip.frames[3].address(), 0xFF5000U);
    EXPECT_EQ(chip.writeBlocks[1], Bytes(image.begin() + 40 * 512, image.begin() + 41 * 512));
    EXPECT_TRUE(session().link().IsOpen());
    EXPECT_EQ(port.opens.back().second, 19200U);
    EXPECT_TRUE(dialog().controls().isEnabled(ControlId::WriteVerify));
    EXPECT_FALSE(dialog().controls().isEnabled(ControlId::ComList));
    EXPECT_EQ(bar().GetPosition(), 0);
    EXPECT_EQ(session().status(), "");
    EXPECT_EQ(session().waitCursor().level(), 0);
}

TEST_F(AutoSequenceTest, AFlashThatIsNotBlankStopsItBeforeAnyBlockIsWritten) {
    ZELVO_USE_CURRENT_IMAGE(image);
    // The answers are used in frame order: the erase gets '1' and succeeds, the blank check gets
    // '4' and ends the run with 215. No D in the trace means no block data was sent.
    chip.frameAnswers = {answer('1'), answer('4')};
    session().RunAuto();
    EXPECT_EQ(reportIds(), std::vector<int>{215});
    EXPECT_EQ(chip.trace, "FF");
    EXPECT_TRUE(session().link().IsOpen()) << "the loader still runs";
    EXPECT_TRUE(dialog().controls().isEnabled(ControlId::Erase));
    EXPECT_EQ(session().waitCursor().level(), 0);
}

TEST_F(AutoSequenceTest, ARefusedEraseStopsIt) {
    ZELVO_USE_CURRENT_IMAGE(image);
    // The first frame is the erase, so a '2' there stops the run before the blank check.
    chip.frameAnswers = {answer('2')};
    session().RunAuto();
    EXPECT_EQ(reportIds(), std::vector<int>{227});
    EXPECT_EQ(chip.trace, "F");
}

TEST_F(AutoSequenceTest, AFailedDownloadStopsIt) {
    ZELVO_USE_CURRENT_IMAGE(image);
    // The fault lies in the boot dialog, before any loader frame. The link is closed again, so
    // Auto can be pressed but Erase cannot.
    chip.boot[ScriptedChip::SwitchFrame] = answer('2');
    session().RunAuto();
    EXPECT_EQ(reportIds(), std::vector<int>{201});
    EXPECT_TRUE(chip.frames.empty());
    EXPECT_FALSE(session().link().IsOpen());
    EXPECT_TRUE(dialog().controls().isEnabled(ControlId::Auto));
    EXPECT_FALSE(dialog().controls().isEnabled(ControlId::Erase));
}

// ---- Refusals of the operations that need the image -----------------------------------------

struct Refusal {
    const char* name;
    std::function<void(WriterDialog&)> run;
    // False leaves the file name empty; true creates a small file for it.
    bool writeFileSet;
    // The size as configuration text, decimal or with 0x.
    std::string flashSize;
    int message;
};

class RefusalTest : public DialogTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, NothingGoesOnTheLine) {
    ChipSection section;
    section.flashSize = GetParam().flashSize;
    start({section});
    connect();
    // The file holds just an end record, which is well formed: count 03 plus address 0000 sums to
    // 03, and its complement is FC.
    dialog().controls().writeFile =
        GetParam().writeFileSet ? writeFile("prog.mhx", "S9030000FC\r\n") : "";
    GetParam().run(dialog());
    ASSERT_EQ(reportIds(), std::vector<int>{GetParam().message});
    EXPECT_EQ(session().reports()[0].severity, Severity::Error);
    EXPECT_TRUE(port.written.empty());
    EXPECT_EQ(port.opens.size(), 1U) << "only the connection of the fixture";
    EXPECT_FALSE(exists("prog.BIN"));
    EXPECT_EQ(session().waitCursor().level(), 0);
}

/// The operation as its button starts it: the controls read, the selection handed over.
std::function<void(WriterDialog&)> pressing(Operation operation) {
    // The operation is captured by value because the returned function outlives this call. The
    // selection is taken after ReadControls, so that it reflects the file name the test has just
    // set.
    return [operation](WriterDialog& d) {
        d.ReadControls();
        d.session().select(d.selection());
        d.session().run(operation);
    };
}
const auto writeVerify = pressing(Operation::WriteVerify);
const auto readCompare = pressing(Operation::ReadCompare);
const auto autoSequence = pressing(Operation::Auto);
const auto verify = pressing(Operation::Verify);

// Each case breaks one condition: those without a write file have the matching size 65536, and
// those with a wrong size have a write file. The report id therefore tells which check refused.
INSTANTIATE_TEST_SUITE_P(
    Operations, RefusalTest,
    ::testing::Values(Refusal{"WriteVerifyWithoutWriteFile", writeVerify, false, "65536", 401},
                      Refusal{"ReadCompareWithoutWriteFile", readCompare, false, "65536", 401},
                      Refusal{"VerifyWithoutWriteFile", verify, false, "65536", 401},
                      // The chip's FlashSize disagrees with its walk (bank 0xFF only: 65536 bytes).
                      Refusal{"WriteVerifyWithInconsistentChip", writeVerify, true, "65535", 230},
                      Refusal{"ReadCompareWithInconsistentChip", readCompare, true, "131072", 230},
                      Refusal{"VerifyWithInconsistentChip", verify, true, "131072", 230},
                      Refusal{"AutoWithInconsistentChip", autoSequence, true, "0x8000", 230}),
    CaseName());

} // namespace
} // namespace zelvo::test
