// A chip's BootSequence and RunSequence around the download, against the scripted boot ROM on
// the fake clock: the lines in order with their times and the bytes around them, the rate
// changed in place while they hold the chip in its boot mode, a port without modem lines, a
// port that fails, and wrong values refused before anything is sent.

#include "tests/link/dialog_fixture.h"

#include <string>
#include <vector>

namespace zelvo::test {
namespace {

using Events = std::vector<std::string>;

// Runs whole downloads against a scripted chip and a fake port, then compares the opens, line
// events and bytes the port recorded with the chip's BootSequence and RunSequence. startWith comes
// first in a test: it starts the session, attaches the chip to its boot ROM and sets t0, the zero
// point that at() adds to its times. RunDownload then plays the boot part and resetIntoProgram the
// run part, so a test can look at the port between the two. WrongValueTest reuses this set-up for
// values that must be refused.
class LineSequenceDownload : public DialogTest {
protected:
    /// Starts with the chip's sequences as given (nullopt: no key) and a one-byte loader.
    void startWith(std::optional<std::string> boot, std::optional<std::string> run) {
        ChipSection section;
        section.bootSequence = std::move(boot);
        section.runSequence = std::move(run);
        writeFile("LOADER.BIN", std::string(1, '\xA5'));
        start({section});
        chip.attachToBootRom();
        // Read last, so that time spent in the set-up is not counted and offset 0 is the moment
        // before RunDownload.
        t0 = clock.millis();
    }
    /// A line event of the fake port, `millis` after the download began.
    std::string at(const std::string& what, std::int64_t millis, std::size_t bytes) const {
        return what + " at " + std::to_string(t0 + millis) + " ms after " + std::to_string(bytes) +
               " bytes";
    }

    std::int64_t t0 = 0;
    /// Sync, the load frame of a one-byte loader, sync, the switch frame.
    static constexpr std::size_t kFirstPhase = 1 + 7 + 1 + 5;
};

TEST_F(LineSequenceDownload, BootSequenceRunsBeforeTheFirstByteAndTheRateChangesInPlace) {
    startWith("RTS=1, DTR=1, wait 10, RTS=0, wait 50, DTR=0", "RTS=1, wait 20, RTS=0");
    ASSERT_EQ(session().RunDownload(false), 0);
    EXPECT_EQ(reportIds(), std::vector<int>{307});

    ASSERT_EQ(port.opens.size(), 1U) << "a close and an open would pulse DTR and RTS";
    EXPECT_EQ(port.opens[0].second, 9600U);
    EXPECT_EQ(port.closes, 0);
    // Four line changes of the boot sequence and one rate change; the waits are not events and
    // show only in the times.
    ASSERT_EQ(port.lineEvents.size(), 5U);
    const Events boot(port.lineEvents.begin(), port.lineEvents.begin() + 4);
    // Items without a wait between them share a time: both lines go to 1 at 0 ms, RTS falls after
    // 10 ms and DTR after 10 + 50 = 60 ms.
    EXPECT_EQ(boot, (Events{at("RTS=1", 0, 0), at("DTR=1", 0, 0), at("RTS=0", 10, 0),
                            at("DTR=0", 60, 0)}));
    // The usual pause follows the sequence before the sync.
    ASSERT_FALSE(chip.bootSteps.empty());
    EXPECT_EQ(chip.bootSteps[0].atMillis, t0 + 60 + 250);
    // The second rate with the usual pauses around it, right before the check byte.
    EXPECT_EQ(port.lineEvents[4].substr(0, 11), "rate 19200 ");
    // The rate changes after 1 + 7 + 1 + 5 = 14 bytes, so the check byte is the 15th and the first
    // sent at 19200.
    EXPECT_NE(port.lineEvents[4].find("after " + std::to_string(kFirstPhase) + " bytes"),
              std::string::npos)
        << port.lineEvents[4];
    EXPECT_EQ(port.written.size(), kFirstPhase + 1);
    EXPECT_TRUE(session().link().IsOpen());

    // The run sequence waits for the end of the run.
    port.lineEvents.clear();
    // Taken relative to t0 because at() adds t0 again. The reset starts at this very moment and
    // sends no bytes, so both events carry the same byte count.
    const std::int64_t end = clock.millis() - t0;
    session().resetIntoProgram();
    EXPECT_EQ(port.lineEvents,
              (Events{at("RTS=1", end, kFirstPhase + 1), at("RTS=0", end + 20, kFirstPhase + 1)}));
    EXPECT_TRUE(view.messageTexts().size() == 1U) << "a reset is shown nowhere";
}

TEST_F(LineSequenceDownload, WithoutTheKeysNoLineMovesAndThePortIsReopened) {
    startWith(std::nullopt, std::nullopt);
    ASSERT_EQ(session().RunDownload(false), 0);
    session().resetIntoProgram();
    // Without a boot sequence the second rate comes from a second open, so even the rate leaves no
    // line event here.
    EXPECT_EQ(port.lineEvents, Events{});
    EXPECT_EQ(port.opens.size(), 2U);
    EXPECT_EQ(chip.bootSteps[0].atMillis, t0 + 250);
}

TEST_F(LineSequenceDownload, AnEmptyKeyIsNoSequence) {
    // A value of nothing but a comma and blanks has no items and counts as no sequence, not as a
    // wrong one.
    startWith("", " , ");
    ASSERT_EQ(session().RunDownload(false), 0);
    session().resetIntoProgram();
    EXPECT_EQ(port.lineEvents, Events{});
    EXPECT_EQ(port.opens.size(), 2U);
}

TEST_F(LineSequenceDownload, OnlyARunSequenceLeavesTheDownloadAsItIs) {
    startWith(std::nullopt, "DTR=0, wait 5, DTR=1");
    ASSERT_EQ(session().RunDownload(false), 0);
    EXPECT_EQ(port.lineEvents, Events{});
    // Changing the rate in place depends on the boot sequence alone; a run sequence by itself
    // still lets the port be reopened.
    EXPECT_EQ(port.opens.size(), 2U);
    session().resetIntoProgram();
    EXPECT_EQ(port.lineEvents.size(), 2U);
}

TEST_F(LineSequenceDownload, LeftAloneWhenTheSelectionSaysSo) {
    // BOGUS would be refused if it were parsed, so a result of 0 shows that the check is skipped
    // together with the lines.
    startWith("BOGUS", "RTS=1");
    FlashSession& s = session();
    SessionSelection selection = s.selection();
    selection.lineSequences = false;
    s.select(selection);
    ASSERT_EQ(s.RunDownload(false), 0) << "the keys are not even read";
    s.resetIntoProgram();
    EXPECT_EQ(port.lineEvents, Events{});
    EXPECT_EQ(port.opens.size(), 2U);
}

TEST_F(LineSequenceDownload, APortWithoutModemLinesIsNotedOnceAndTheDownloadGoesOn) {
    startWith("DTR=1, wait 30, DTR=0", "RTS=1, wait 20, RTS=0");
    port.modemLines = ModemLineResult::NoModemLines;
    ASSERT_EQ(session().RunDownload(false), 0);
    session().resetIntoProgram();
    const std::string note = "fake-COM1 has no modem lines (DTR, RTS): the BootSequence and "
                             "RunSequence of ZT64 do not reach the chip through it.";
    // Both sequences meet the missing lines, yet the note appears once, ahead of the closing
    // message.
    EXPECT_EQ(view.messageTexts(), (Events{note, " Download OK !!"}));
    EXPECT_EQ(chip.bootSteps[0].atMillis, t0 + 30 + 250) << "the waits still pass";
    EXPECT_EQ(port.lineEvents.size(), 2U + 1U + 2U) << "boot, rate, run: every line is still tried";
}

TEST_F(LineSequenceDownload, APortThatFailsToSetALineIsFatalBeforeAnyByte) {
    startWith("DTR=1, wait 30, DTR=0", std::nullopt);
    port.modemLines = ModemLineResult::Failed;
    // This failure ends the process with status 1 instead of returning from RunDownload, hence
    // endStatus around the call.
    EXPECT_EQ(endStatus([&] { session().RunDownload(false); }), 1);
    EXPECT_EQ(reportIds(), std::vector<int>{211});
    EXPECT_EQ(session().reports()[0].severity, Severity::Fatal);
    EXPECT_EQ(port.lineEvents.size(), 1U) << "the sequence stops at the failure";
    EXPECT_TRUE(port.written.empty());
    EXPECT_FALSE(session().link().IsOpen());
}

TEST_F(LineSequenceDownload, ARateThatCannotChangeInPlaceIsFatal) {
    // One item is enough to make the download change the rate in place, which is the step that
    // fails here.
    startWith("DTR=1", std::nullopt);
    port.rateChangeResult = PortOpenError::CannotApplySettings;
    EXPECT_EQ(endStatus([&] { session().RunDownload(false); }), 1);
    EXPECT_EQ(reportIds(), std::vector<int>{211});
    // The 14 bytes of the first phase went out at the first rate; the count stays there because
    // the failure comes before the check byte.
    EXPECT_EQ(port.written.size(), kFirstPhase) << "no check byte at the old rate";
}

struct WrongValue {
    const char* name;
    std::optional<std::string> boot;
    std::optional<std::string> run;
    Language language;
    // The whole expected detail, in the language of the case.
    std::string detail;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const WrongValue& c, std::ostream* os) {
    *os << c.name;
}

class WrongValueTest : public LineSequenceDownload,
                       public ::testing::WithParamInterface<WrongValue> {
protected:
    void adjustConfig(DialogConfig& config) override { config.language = GetParam().language; }
};

TEST_P(WrongValueTest, IsRefusedNamingTheChipAndKeyBeforeAnythingIsSent) {
    startWith(GetParam().boot, GetParam().run);
    // Unlike a port failure this returns 1 to the caller and is reported as an Error, not as
    // Fatal.
    EXPECT_EQ(session().RunDownload(false), 1);
    ASSERT_EQ(reportIds(), std::vector<int>{236});
    EXPECT_EQ(session().reports()[0].severity, Severity::Error);
    EXPECT_EQ(session().reports()[0].detail, GetParam().detail);
    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_NE(view.messages[0].text.find("\n " + GetParam().detail), std::string::npos)
        << view.messages[0].text;
    // The port is not even opened. In RunUnknownItem the boot value is good, so this also shows
    // that both values are checked before the first line moves.
    EXPECT_TRUE(port.opens.empty());
    EXPECT_TRUE(port.lineEvents.empty());
    EXPECT_FALSE(session().link().IsOpen());
}

// The detail quotes just the item at fault: "DTR=1, RTS=2" is refused for "RTS=2" alone. The wait
// of 60000 lies above the limit of 10000.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongValueTest,
    ::testing::Values(
        WrongValue{"BootLevel", "DTR=1, RTS=2", std::nullopt, Language::English,
                   "ZT64: BootSequence cannot be used: \"RTS=2\": a line is set to 1 or 0 (on or "
                   "off)."},
        WrongValue{"RunUnknownItem", "DTR=1", "RST=0", Language::English,
                   "ZT64: RunSequence cannot be used: \"RST=0\" is neither a line setting "
                   "(DTR=1, RTS=0) nor a wait (wait 10); items are separated by commas."},
        WrongValue{"BootWaitJapanese", "wait 60000", std::nullopt, Language::Japanese,
                   "ZT64: BootSequence は使えません: \"wait 60000\": 待ち時間は 0 から 10000 "
                   "までのミリ秒の整数です。"}),
    [](const auto& c) { return std::string(c.param.name); });

} // namespace
} // namespace zelvo::test
