// Erase and Blank Check against the scripted loader: frames, result boxes, progress and the
// differences within the automatic sequence.

#include "tests/link/dialog_fixture.h"

namespace zelvo::test {
namespace {

using test::operator<<;

using Bytes = std::vector<std::uint8_t>;

// Starts the window and connects before each test, then runs RunErase or RunBlankCheck directly on
// the session against answers queued in chip.frameAnswers. The recording hooks are set only after
// connect(), so what they collect comes from the command under test and not from the start-up.
class EraseBlankCheckTest : public DialogTest {
protected:
    void SetUp() override {
        start();
        connect();
        onRepaint = [this] {
            statuses.push_back(dialog().controls().information);
            // The first box marks the end of the wait. From then on `highest` is frozen, so a bar
            // that is filled or reset for the result cannot be mistaken for progress made while
            // waiting.
            if (view.messages.empty()) { // while the command waits
                highest = std::max(highest, bar().GetPosition());
            }
        };
        view.onMessage = [this](const RecordingView::Message&) {
            barAtBox.push_back(bar().GetPosition());
        };
    }
    // The state a command leaves when it cleans up after itself. The status is checked both in the
    // session and in the window's control, since one could be cleared without the other. A blank
    // check that times out, or one that succeeds within the automatic sequence, leaves the bar
    // elsewhere and so does not use this.
    void expectFinished() {
        EXPECT_EQ(bar().GetPosition(), 0);
        EXPECT_EQ(session().status(), "");
        EXPECT_EQ(dialog().controls().information, "");
        EXPECT_EQ(session().waitCursor().level(), 0);
    }
    std::vector<std::string> statuses;
    std::vector<int> barAtBox;
    // Stays at -1 if no repaint came before the first box.
    int highest = -1;
};

// ---- Erase ----------------------------------------------------------------------------------

TEST_F(EraseBlankCheckTest, EraseDoneShowsItsBoxWithTheBarFull) {
    chip.frameAnswers = {answer('1', 10)};
    // False means that a following step may go on; a refused or unanswered erase returns true.
    EXPECT_FALSE(session().RunErase(false));
    ASSERT_EQ(chip.frames.size(), 1U);
    // Byte 3 carries the bank of the start address, here 0xFF.
    EXPECT_EQ(Bytes(chip.frames[0].bytes.begin(), chip.frames[0].bytes.end()),
              (Bytes{0x38, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x01}));
    // Stops the test here if no box came, because the next lines index the first one.
    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_EQ(view.messages[0].text, " Erase OK !!");
    EXPECT_EQ(view.messages[0].icon, MessageIcon::Information);
    // Comparing the whole list also proves that there was exactly one box.
    EXPECT_EQ(barAtBox, std::vector<int>{20});
    EXPECT_EQ(bar().upper(), 20);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), " Erasing");
    expectFinished();
}

class EraseRefusedTest : public EraseBlankCheckTest,
                         public ::testing::WithParamInterface<std::uint8_t> {};

// The refusal comes as an Information box of severity Info, yet the call still returns true, so
// the icon alone does not tell success from failure.
TEST_P(EraseRefusedTest, AnyAnswerButDoneAsksForAnotherTryWithoutTheErrorPrefix) {
    chip.frameAnswers = {answer(GetParam())};
    EXPECT_TRUE(session().RunErase(false));
    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_EQ(view.messages[0].text,
              " Please try again download after\nlook it over again more carefully\n");
    EXPECT_EQ(view.messages[0].icon, MessageIcon::Information);
    EXPECT_EQ(session().reports()[0].severity, Severity::Info);
    expectFinished();
}

// '4' is the status that means not blank to the blank check; for an erase it is a refusal like '2'
// or a value that is no digit at all.
INSTANTIATE_TEST_SUITE_P(Answers, EraseRefusedTest,
                         ::testing::Values(std::uint8_t{'2'}, std::uint8_t{'4'},
                                           std::uint8_t{0xFF}));

TEST_F(EraseBlankCheckTest, EraseWithoutAnswerTimesOutAfterAbout31Seconds) {
    chip.frameAnswers = {noAnswer()};
    std::int64_t reportedAt = -1;
    // Replaces the fixture's hook, so barAtBox stays empty in this test.
    view.onMessage = [&](const RecordingView::Message&) { reportedAt = clock.millis(); };
    EXPECT_TRUE(session().RunErase(false));
    // Measured on the fake clock from the moment the frame was sent to the moment the box appears,
    // so the start-up before it does not count.
    const std::int64_t waited = reportedAt - chip.frames[0].atMillis;
    EXPECT_GT(waited, 30000);
    EXPECT_LE(waited, 31200);
    // While the erase waits, the bar stops short of its upper limit of 20, which is kept for the
    // answer.
    EXPECT_LE(highest, 19);
    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_EQ(view.messages[0].text, "ERROR !!\n  No.003 Timeout error");
    EXPECT_EQ(view.messages[0].icon, MessageIcon::Warning);
    expectFinished();
}

TEST_F(EraseBlankCheckTest, EraseWithinTheAutomaticSequenceShowsNoBox) {
    // No answer is queued here, and the scripted chip is expected to let the erase succeed.
    EXPECT_FALSE(session().RunErase(true));
    EXPECT_TRUE(view.messages.empty());
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "Auto -  Erasing");
    expectFinished();

    chip.frameAnswers = {answer('2')};
    EXPECT_TRUE(session().RunErase(true)) << "a refused erase stops the sequence";
    EXPECT_EQ(reportIds(), std::vector<int>{227});
}

// ---- Blank Check ----------------------------------------------------------------------------

struct BlankCase {
    // Names the test instance through CaseName().
    const char* name;
    std::uint8_t status;
    // Both results are reported under id 302, so the outcome is what tells them apart.
    Outcome outcome;
    const char* text;
    // The last step, from 2 to 3, is made only for a blank flash.
    int barAtBox;
};

class BlankCheckButtonTest : public EraseBlankCheckTest,
                             public ::testing::WithParamInterface<BlankCase> {};

// Pressed on its own, the check returns false even for a flash that is not blank: the command did
// its work and the answer is the result. Within the automatic sequence the same '4' returns true.
TEST_P(BlankCheckButtonTest, ShowsTheResultAsAnInformationBox) {
    chip.frameAnswers = {answer(GetParam().status, 5)};
    EXPECT_FALSE(session().RunBlankCheck(false));
    ASSERT_EQ(session().reports().size(), 1U);
    EXPECT_EQ(session().reports()[0].id, 302);
    EXPECT_EQ(session().reports()[0].outcome, GetParam().outcome);
    EXPECT_EQ(view.messages[0].text, GetParam().text);
    EXPECT_EQ(view.messages[0].icon, MessageIcon::Information);
    EXPECT_EQ(barAtBox, std::vector<int>{GetParam().barAtBox});
    // Holds for the blank flash too, although its box finds the bar at 3: the final step must not
    // be painted before the box.
    EXPECT_LE(highest, 2);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), " Blank Checking");
    expectFinished();
}

INSTANTIATE_TEST_SUITE_P(
    Results, BlankCheckButtonTest,
    ::testing::Values(BlankCase{"Blank", '1', Outcome::Ok, " Blank Check OK !!", 3},
                      BlankCase{"NotBlank", '4', Outcome::Ng, " Blank Check NG !!", 2}),
    CaseName());

class BlankCheckRetryTest : public EraseBlankCheckTest,
                            public ::testing::WithParamInterface<bool /*fromAuto*/> {};

TEST_P(BlankCheckRetryTest, AnyOtherAnswerEndsTheProcess) {
    chip.frameAnswers = {answer('2')};
    // endStatus() runs the call and gives the status with which the process ended, so a call that
    // simply returned would fail here.
    EXPECT_EQ(endStatus([&] { session().RunBlankCheck(GetParam()); }), 1);
    ASSERT_EQ(reportIds(), std::vector<int>{204});
    EXPECT_EQ(session().reports()[0].severity, Severity::Fatal);
    EXPECT_FALSE(session().link().IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Callers, BlankCheckRetryTest, ::testing::Bool());

TEST_F(EraseBlankCheckTest, BlankCheckTimeOutLeavesTheBarWhereItWas) {
    chip.frameAnswers = {noAnswer()};
    EXPECT_TRUE(session().RunBlankCheck(false));
    EXPECT_EQ(reportIds(), std::vector<int>{203});
    // Unlike an erase that times out, this one does not put the bar back to 0, hence no
    // expectFinished().
    EXPECT_EQ(bar().GetPosition(), 2);
    EXPECT_EQ(highest, 2);
    EXPECT_EQ(session().status(), "") << "the report clears it";
    EXPECT_EQ(session().waitCursor().level(), 0);
}

TEST_F(EraseBlankCheckTest, BlankCheckWithinTheAutomaticSequence) {
    chip.frameAnswers = {answer('1')};
    EXPECT_FALSE(session().RunBlankCheck(true));
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(bar().GetPosition(), 3) << "left for the next step";
    EXPECT_EQ(session().status(), "Auto -  Blank Checking");
    EXPECT_EQ(session().waitCursor().level(), 0);

    // The second run starts with the bar and the status still as the first one left them.
    chip.frameAnswers = {answer('4')};
    EXPECT_TRUE(session().RunBlankCheck(true)) << "a flash that is not blank stops the sequence";
    ASSERT_EQ(reportIds(), std::vector<int>{215});
    EXPECT_EQ(view.messages[0].text, "ERROR !!\n  No.014 Blankcheck error");
    EXPECT_EQ(session().waitCursor().level(), 0);
}

TEST_F(EraseBlankCheckTest, FramesFollowTheStartAddressOfTheChip) {
    start({qk7010()});
    connect();
    // Drops earlier frames, so that index 0 is the erase and index 1 the blank check.
    chip.frames.clear();
    session().RunErase(false);
    session().RunBlankCheck(false);
    ASSERT_EQ(chip.frames.size(), 2U);
    // For the same chip the erase sends only the bank, 0xFC, with bytes 1 and 2 zero, while the
    // blank check below also sends 0x80 in byte 2.
    EXPECT_EQ(Bytes(chip.frames[0].bytes.begin(), chip.frames[0].bytes.end()),
              (Bytes{0x38, 0x00, 0x00, 0xFC, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Bytes(chip.frames[1].bytes.begin(), chip.frames[1].bytes.end()),
              (Bytes{0x48, 0x00, 0x80, 0xFC, 0x00, 0x00, 0x00, 0x01}));
}

} // namespace
} // namespace zelvo::test
