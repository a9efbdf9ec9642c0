// The Download operation against a scripted boot ROM: loader file choice, the load frame, the two
// rates, the pauses, the replies that are tested, and the window's state afterwards.

#include "tests/link/dialog_fixture.h"

#include <numeric>

namespace zelvo::test {
namespace {

using test::operator<<;

using Bytes = std::vector<std::uint8_t>;

const Bytes kSwitchFrame = {0x40, 0x00, 0x00, 0x00, 0x00};
// Auto is left out on purpose: it stays enabled whether the download succeeds or fails, while
// these five follow the link.
constexpr ControlId kOperationButtons[] = {ControlId::Erase, ControlId::BlankCheck,
                                           ControlId::WriteVerify, ControlId::ReadCompare,
                                           ControlId::Copy};

// The length comes from the range, so zero bytes in a loader are kept.
std::string text(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Runs the download through the dialog's session against a chip in its boot ROM. A test calls
// startWith() first, then changes replies, open results or fields, and last calls RunDownload(),
// whose argument says whether the automatic sequence is running.
class DownloadTest : public DialogTest {
protected:
    /// Starts with `section`, clock `speed` selected and `loader` as its loader file.
    void startWith(const ChipSection& section, int speed = 0, const Bytes& loader = {0xA5}) {
        // Always the plain name that ChipSection gives as its default DownloadFile. A test that
        // wants a file for one clock writes it beside this one.
        writeFile("LOADER.BIN", text(loader));
        start({section}, 0, speed);
        chip.attachToBootRom();
    }
    /// The bytes after the load frame, when every step is answered.
    static Bytes tail() {
        // Seven bytes in all: the second sync byte, the five of the switch frame and the check
        // byte. A download that stops early sends fewer, so this fits only complete runs.
        Bytes t{0x18};
        t.insert(t.end(), kSwitchFrame.begin(), kSwitchFrame.end());
        t.push_back(0xE8);
        return t;
    }
    // The window after a download that returned 1: operations locked, port choice free again,
    // progress and both status texts cleared. It uses EXPECT throughout, so one wrong control does
    // not hide the others.
    void expectDisconnected() {
        for (ControlId id : kOperationButtons) {
            EXPECT_FALSE(dialog().controls().isEnabled(id)) << static_cast<int>(id);
        }
        EXPECT_TRUE(dialog().controls().isEnabled(ControlId::Auto));
        EXPECT_TRUE(dialog().controls().isEnabled(ControlId::ComList));
        EXPECT_EQ(dialog().controls().focus, ControlId::CpuList);
        EXPECT_FALSE(session().link().IsOpen());
        EXPECT_EQ(bar().GetPosition(), 0);
        EXPECT_EQ(session().status(), "");
        EXPECT_EQ(dialog().controls().information, "");
    }
};

// ---- Loader file and load frame -------------------------------------------------------------

TEST_F(DownloadTest, PrefersTheLoaderFileNamedAfterTheClock) {
    // Speed index 1 of the default list "8MHz,16MHz" is 16MHz, which gives the suffix "-16MHz".
    // The plain file holds a different byte, so the frame shows which file was read.
    writeFile("LOADER.BIN-16MHz", text({0x16, 0x16}));
    startWith(ChipSection{}, 1, {0x01});
    ASSERT_EQ(session().RunDownload(false), 0);
    // 0x12 + 0x34 + 0x00 + 0x02 + 0x16 + 0x16 = 0x74, the last byte.
    EXPECT_EQ(chip.loadFrame, (Bytes{0x00, 0x12, 0x34, 0x00, 0x02, 0x16, 0x16, 0x74}));
    EXPECT_EQ(session().LoaderPath, dir.dir() + "LOADER.BIN-16MHz");
}

TEST_F(DownloadTest, TakesThePlainLoaderFileWithoutOneForTheClock) {
    writeFile("LOADER.BIN-8MHz", text({0x08})); // another clock's file is not taken
    // The selected clock is 16MHz, so the 8MHz file must be passed over. Its byte 0x08 would show
    // up in the frame in place of 0x01.
    startWith(ChipSection{}, 1, {0x01});
    ASSERT_EQ(session().RunDownload(false), 0);
    EXPECT_EQ(chip.loadFrame, (Bytes{0x00, 0x12, 0x34, 0x00, 0x01, 0x01, 0x48}));
    EXPECT_EQ(session().LoaderPath, dir.dir() + "LOADER.BIN");
}

struct LoadFrameCase {
    const char* name;
    // Text as it stands in CHIPDEF.INI; only the low 16 bits reach the frame.
    std::string loadAddress;
    Bytes loader;
    Bytes frameHead; ///< the frame's first five bytes
    // The low eight bits of the sum of address, length and data bytes. For OneByteFF, 0x12 + 0x34
    // + 0x00 + 0x01 + 0xFF = 0x146, which leaves 0x46.
    std::uint8_t checksum;
};

class LoadFrameTest : public DownloadTest, public ::testing::WithParamInterface<LoadFrameCase> {};

// Rebuilds the complete traffic of a successful download and compares it byte for byte: sync,
// frame head, loader data, checksum, then tail(). Any extra or missing byte fails, wherever it
// falls.
TEST_P(LoadFrameTest, CarriesAddressLengthDataAndChecksum) {
    ChipSection section;
    section.loadAddress = GetParam().loadAddress;
    startWith(section, 0, GetParam().loader);
    ASSERT_EQ(session().RunDownload(false), 0);

    Bytes frame = GetParam().frameHead;
    frame.insert(frame.end(), GetParam().loader.begin(), GetParam().loader.end());
    frame.push_back(GetParam().checksum);
    Bytes expected{0x18};
    expected.insert(expected.end(), frame.begin(), frame.end());
    const Bytes rest = tail();
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(port.written, expected);
    // One write request per piece: the sync byte, the whole load frame, the second sync byte,
    // the switch frame and the check byte.
    EXPECT_EQ(port.writeSizes, (std::vector<std::size_t>{1, frame.size(), 1, 5, 1}));
}

Bytes counting(std::size_t n) {
    Bytes b(n);
    // The values wrap after 0xFF, so counting(300) holds 0 to 255 followed by 0 to 43.
    std::iota(b.begin(), b.end(), std::uint8_t{0});
    return b;
}

// Works out the checksum for loaders too long to add up by hand. `head` takes the two address and
// two length bytes; the frame's leading zero would add nothing. For counting(300) the head gives
// 0x73 and the data 0x32 modulo 256, so the result is 0xA5.
std::uint8_t sum(std::initializer_list<unsigned> head, const Bytes& data) {
    unsigned s = std::accumulate(head.begin(), head.end(), 0U);
    s = std::accumulate(data.begin(), data.end(), s);
    // The sum is kept in unsigned and cut to eight bits only here, which equals adding modulo 256
    // throughout.
    return static_cast<std::uint8_t>(s);
}

// The lengths cover zero, one, a value that needs both length bytes (300 = 0x012C) and 65535, the
// largest two bytes can hold. HighAddressBitsDropped sends 0xBCDE of 0x7ABCDE: 0xBC + 0xDE + 0x01
// + 0x10 = 0x1AB, so the checksum is 0xAB.
INSTANTIATE_TEST_SUITE_P(
    Frames, LoadFrameTest,
    ::testing::Values(
        LoadFrameCase{"OneByteFF", "0x1234", {0xFF}, {0x00, 0x12, 0x34, 0x00, 0x01}, 0x46},
        // The checksum of an empty loader is the sum of the two address bytes.
        LoadFrameCase{"EmptyFile", "0x1234", {}, {0x00, 0x12, 0x34, 0x00, 0x00}, 0x46},
        LoadFrameCase{"EmptyFileOtherAddress", "0x0180", {}, {0x00, 0x01, 0x80, 0x00, 0x00}, 0x81},
        LoadFrameCase{"ThreeHundredBytes",
                      "0x1234",
                      counting(300),
                      {0x00, 0x12, 0x34, 0x01, 0x2C},
                      sum({0x12, 0x34, 0x01, 0x2C}, counting(300))},
        LoadFrameCase{"LongestLoader",
                      "0x0100",
                      Bytes(65535, 0x01),
                      {0x00, 0x01, 0x00, 0xFF, 0xFF},
                      sum({0x01, 0x00, 0xFF, 0xFF}, Bytes(65535, 1))},
        // Address bits 16 and above are not sent.
        LoadFrameCase{
            "HighAddressBitsDropped", "0x7ABCDE", {0x10}, {0x00, 0xBC, 0xDE, 0x00, 0x01}, 0xAB}),
    CaseName());

// ---- Rates and pauses -----------------------------------------------------------------------

struct RateCase {
    const char* name;
    std::string baud;
    std::string baud2;
    // Zero-based index into the clock list, and the same index into Baud and Baud2.
    int speed;
    std::uint32_t first;
    // Comes from Baud2 when that list has entries, otherwise it is twice the first rate.
    std::uint32_t second;
};

class RateTest : public DownloadTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateTest, OpensTheSamePortAtTheFirstRateThenAtTheSecond) {
    ChipSection section;
    // Three clocks, so that the speed indexes 0 to 2 used by the cases are all valid.
    section.clock = "8MHz,16MHz,20MHz";
    section.baud = GetParam().baud;
    section.baud2 = GetParam().baud2;
    startWith(section, GetParam().speed);
    // Zero-based, while the port namer gets the number from one: index 2 opens "fake-COM3". Each
    // call of session() hands the dialog's fields over again, so a change made after startWith()
    // still counts.
    dialog().ComIndex = 2;
    ASSERT_EQ(session().RunDownload(false), 0);
    ASSERT_EQ(port.opens.size(), 2U);
    EXPECT_EQ(port.opens[0], std::make_pair(std::string("fake-COM3"), GetParam().first));
    EXPECT_EQ(port.opens[1], std::make_pair(std::string("fake-COM3"), GetParam().second));
    EXPECT_EQ(port.closes, 1) << "the port is closed before it is opened at the second rate";
}

// An empty Baud2 doubles 19200 to 38400. With entries the list wins over doubling: index 0 gives
// 57600 rather than 19200, and index 2 gives 460800 rather than 9600. In " 9600,, 19200,38400" the
// empty piece is dropped and blanks are ignored, so index 1 is 19200; counting the empty piece
// would leave no rate there.
INSTANTIATE_TEST_SUITE_P(Lists, RateTest,
                         ::testing::Values(RateCase{"EmptyBaud2DoublesTheFirst", "9600,19200,38400",
                                                    "", 1, 19200, 38400},
                                           RateCase{"Baud2EntryAtTheSpeedIndex", "9600,19200,38400",
                                                    "57600,115200,230400", 0, 9600, 57600},
                                           RateCase{"Baud2WhateverBaudHolds", "1200,2400,4800",
                                                    "115200,230400,460800", 2, 4800, 460800},
                                           RateCase{"BlanksAndEmptyPieces", " 9600,, 19200,38400",
                                                    "", 1, 19200, 38400}),
                         CaseName());

TEST_F(DownloadTest, PausesBeforeTheFirstSyncAndAroundTheRateChange) {
    startWith(ChipSection{});
    // A pause together with what had happened on the port when it began, which places it in the
    // sequence without relying on time stamps.
    struct Pause {
        std::chrono::milliseconds length;
        std::size_t opens;
        std::size_t written;
    };
    std::vector<Pause> pauses;
    // The hook runs before the fake clock moves on, so the counts are those at the start of the
    // pause.
    dialogClock.onSleep = [&](std::chrono::milliseconds d) {
        pauses.push_back({d, port.opens.size(), port.written.size()});
    };
    ASSERT_EQ(session().RunDownload(false), 0);
    // The frame's seven bytes are one leading zero, two address, two length, one data and one
    // checksum byte, which makes 14 in all.
    const std::size_t firstPhase = 1 + 7 + 1 + 5; // sync, frame of a 1-byte loader, sync, switch
    // ASSERT, because the indexes below need all three entries.
    ASSERT_EQ(pauses.size(), 3U);
    for (const Pause& p : pauses) {
        EXPECT_EQ(p.length, std::chrono::milliseconds(250));
    }
    EXPECT_EQ(pauses[0].opens, 1U);
    EXPECT_EQ(pauses[0].written, 0U) << "after the first open, before the sync";
    EXPECT_EQ(pauses[1].opens, 1U);
    EXPECT_EQ(pauses[1].written, firstPhase) << "after the switch frame, before the reopen";
    EXPECT_EQ(pauses[2].opens, 2U);
    EXPECT_EQ(pauses[2].written, firstPhase) << "after the reopen, before the check byte";
    // Only the check byte follows the last pause.
    EXPECT_EQ(port.written.size(), firstPhase + 1);
}

// ---- Success --------------------------------------------------------------------------------

TEST_F(DownloadTest, SuccessShowsOneBoxAndLeavesTheLinkUpAtTheSecondRate) {
    startWith(ChipSection{}, 1);
    dialog().controls().focus = ControlId::Download;
    std::vector<std::string> statuses;
    // Collects the status at every repaint, since it is empty again once RunDownload() returns.
    onRepaint = [&] { statuses.push_back(dialog().controls().information); };
    EXPECT_EQ(session().RunDownload(false), 0);

    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_EQ(view.messages[0].text, " Download OK !!");
    EXPECT_EQ(view.messages[0].icon, MessageIcon::Information);
    for (ControlId id : kOperationButtons) {
        EXPECT_TRUE(dialog().controls().isEnabled(id)) << static_cast<int>(id);
    }
    EXPECT_TRUE(dialog().controls().isEnabled(ControlId::Auto));
    // The port cannot be changed while the link is up; after a failed download the list is enabled
    // instead.
    EXPECT_FALSE(dialog().controls().isEnabled(ControlId::ComList));
    EXPECT_TRUE(session().link().IsOpen());
    // The section's Baud2 is empty, so the second rate is twice the 19200 at speed index 1.
    EXPECT_EQ(port.opens.back().second, 38400U);
    EXPECT_EQ(bar().GetPosition(), 0);
    EXPECT_EQ(bar().upper(), 8);
    EXPECT_EQ(session().status(), "");
    // Back to zero, so each wait cursor that was set has been taken back.
    EXPECT_EQ(session().waitCursor().level(), 0);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), " Downloading");
    EXPECT_TRUE(port.discards.empty()) << "the boot exchange drops no input";
}

TEST_F(DownloadTest, AnAdapterThatKeepsALongLatencyTimerIsNotedOnce) {
    startWith(ChipSection{}, 1);
    port.latency = AdapterLatency{16, true, "/sys/devices/usb1/1-2/ttyUSB0/latency_timer"};
    ASSERT_EQ(session().RunDownload(false), 0);
    chip.loadFrame.clear(); // the chip back in its boot ROM for a second download
    chip.attachToBootRom();
    ASSERT_EQ(session().RunDownload(false), 0);
    const std::string note =
        "The latency timer of fake-COM1 stays at 16 ms "
        "(/sys/devices/usb1/1-2/ttyUSB0/latency_timer): every answer of the chip waits for it, "
        "so the run is slower. Set it to 1 ms, for example with a udev rule (see the README).";
    // The list is compared whole: the note comes before the first success box, and the second
    // download adds only its own box.
    EXPECT_EQ(view.messageTexts(),
              (std::vector<std::string>{note, " Download OK !!", " Download OK !!"}));
}

TEST_F(DownloadTest, AnAdapterAtLowLatencyOrWithoutATimerIsNotNoted) {
    // Each pass calls startWith() again, which replaces the controller, so a note already shown in
    // one pass cannot silence the next.
    for (const AdapterLatency& latency :
         {AdapterLatency{1, false, "/sys/devices/usb1/1-2/ttyUSB0/latency_timer"},
          AdapterLatency{}}) {
        // The chip outlives the controller and still holds the frame of the pass before.
        chip.loadFrame.clear();
        startWith(ChipSection{}, 1);
        port.latency = latency;
        // Messages pile up in the view across passes; without this the exact comparison would fail
        // on the second one.
        view.messages.clear();
        ASSERT_EQ(session().RunDownload(false), 0);
        EXPECT_EQ(view.messageTexts(), std::vector<std::string>{" Download OK !!"});
    }
}

TEST_F(DownloadTest, FromTheAutomaticSequenceShowsNoBoxAndThePrefix) {
    startWith(ChipSection{});
    std::vector<std::string> statuses;
    onRepaint = [&] { statuses.push_back(dialog().controls().information); };
    EXPECT_EQ(session().RunDownload(true), 0);
    // The success box is left out so that the sequence can go on without a click; the status
    // carries the prefix "Auto - " instead.
    EXPECT_TRUE(view.messages.empty());
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "Auto -  Downloading");
    EXPECT_TRUE(session().link().IsOpen());
    EXPECT_EQ(session().status(), "");
}

TEST_F(DownloadTest, AlwaysStartsFromAClosedLink) {
    startWith(ChipSection{});
    // Opened by hand to stand for a link left over from earlier. From a closed link the same
    // download closes the port once, not twice.
    ASSERT_EQ(session().link().Open(1, 115200), 0);
    ASSERT_EQ(session().RunDownload(false), 0);
    EXPECT_EQ(port.closes, 2) << "the running link, then the first rate";
}

// ---- Failures -------------------------------------------------------------------------------

struct ReplyCase {
    const char* name;
    ScriptedChip::BootStep step;
    // Replaces the chip's answer at this one step; the other steps keep their normal answers.
    Answer reply;
    bool downloadOption;
    // 203 for silence and for 0xFF, 201 for any other wrong value.
    int message;
};

class ReplyTest : public DownloadTest, public ::testing::WithParamInterface<ReplyCase> {};

// A wrong reply is an Error, not a fatal end: RunDownload() returns 1 and the window stays usable,
// so the state can be checked afterwards.
TEST_P(ReplyTest, AWrongOrMissingReplyEndsTheDownload) {
    ChipSection section;
    section.downloadOption = GetParam().downloadOption ? "1" : "0";
    startWith(section);
    chip.boot[GetParam().step] = GetParam().reply;
    // Starts away from CpuList, so the focus check in expectDisconnected() proves that the focus
    // was moved.
    dialog().controls().focus = ControlId::Download;
    EXPECT_EQ(session().RunDownload(false), 1);
    ASSERT_EQ(reportIds(), std::vector<int>{GetParam().message});
    EXPECT_EQ(session().reports()[0].severity, Severity::Error);
    // Relies on the boot steps being numbered from zero in sending order: a failure at step 3, the
    // switch frame, leaves four steps recorded.
    EXPECT_EQ(chip.bootSteps.size(), static_cast<std::size_t>(GetParam().step) + 1)
        << "nothing is sent after the failed step";
    expectDisconnected();
    EXPECT_EQ(session().waitCursor().level(), 0);
}

// Without the option every step is tested. The last three cases set it and still fail, because the
// replies to the switch frame and the check byte are tested regardless.
INSTANTIATE_TEST_SUITE_P(
    Steps, ReplyTest,
    ::testing::Values(
        ReplyCase{"SyncSilent", ScriptedChip::Sync, noAnswer(), false, 203},
        ReplyCase{"SyncWrong", ScriptedChip::Sync, answer(0x12), false, 201},
        ReplyCase{"SyncAnsweredFF", ScriptedChip::Sync, answer(0xFF), false, 203},
        ReplyCase{"LoadFrameSilent", ScriptedChip::LoadFrame, noAnswer(), false, 203},
        ReplyCase{"LoadFrameWrong", ScriptedChip::LoadFrame, answer(0x02), false, 201},
        ReplyCase{"SecondSyncWrong", ScriptedChip::SecondSync, answer(0x01), false, 201},
        ReplyCase{"SwitchSilent", ScriptedChip::SwitchFrame, noAnswer(), false, 203},
        ReplyCase{"SwitchWrong", ScriptedChip::SwitchFrame, answer('2'), false, 201},
        ReplyCase{"CheckSilent", ScriptedChip::CheckByte, noAnswer(), false, 203},
        ReplyCase{"CheckWrong", ScriptedChip::CheckByte, answer(0x11), false, 201},
        // DownloadOption exempts only the first three replies.
        ReplyCase{"SwitchWrongWithOption", ScriptedChip::SwitchFrame, answer(0x11), true, 201},
        ReplyCase{"SwitchSilentWithOption", ScriptedChip::SwitchFrame, noAnswer(), true, 203},
        ReplyCase{"CheckWrongWithOption", ScriptedChip::CheckByte, answer('0'), true, 201}),
    CaseName());

// The option drops the judgement of the first three replies, not the wait for them. A download
// that skipped the wait would send the next step too early and fail the lower bound.
TEST_F(DownloadTest, DownloadOptionStillWaitsForTheFirstThreeRepliesAndGoesOn) {
    ChipSection section;
    section.downloadOption = "1";
    startWith(section);
    for (auto step : {ScriptedChip::Sync, ScriptedChip::LoadFrame, ScriptedChip::SecondSync}) {
        chip.boot[step] = noAnswer();
    }
    ASSERT_EQ(session().RunDownload(false), 0);
    ASSERT_EQ(chip.bootSteps.size(), 5U);
    // The success report is the only one: the three silent steps leave no report behind.
    EXPECT_EQ(reportIds(), std::vector<int>{307});
    // Each silent step is waited for in full before the next one is sent.
    for (std::size_t step = 0; step < 3; ++step) {
        // The time from one step to the next as the chip saw it. The third wait ends at
        // bootSteps[3], the switch frame, which is why five steps are asserted first.
        const std::int64_t waited =
            chip.bootSteps[step + 1].atMillis - chip.bootSteps[step].atMillis;
        EXPECT_GT(waited, 5000) << step;
        // The upper bound catches a step that is waited for twice or sent again after a timeout.
        EXPECT_LE(waited, 6200) << step;
    }
}

TEST_F(DownloadTest, DownloadOptionIgnoresWrongValuesOfTheFirstThreeReplies) {
    ChipSection section;
    section.downloadOption = "1";
    startWith(section);
    for (auto step : {ScriptedChip::Sync, ScriptedChip::LoadFrame, ScriptedChip::SecondSync}) {
        // Neither silence nor a right answer, so this covers the 201 path, as the test above
        // covers the 203 path.
        chip.boot[step] = answer(0x99);
    }
    ASSERT_EQ(session().RunDownload(false), 0);
    EXPECT_EQ(reportIds(), std::vector<int>{307});
    EXPECT_EQ(chip.bootSteps.size(), 5U);
}

TEST_F(DownloadTest, AMissingLoaderFileIsFatal) {
    // Calls start() directly, because startWith() would write LOADER.BIN.
    start({ChipSection{}});
    chip.attachToBootRom();
    // A fatal report ends the process, which endStatus() turns into its exit status. Had
    // RunDownload() merely returned, the result would be nullopt and the comparison would fail.
    EXPECT_EQ(endStatus([&] { session().RunDownload(false); }), 1);
    ASSERT_EQ(reportIds(), std::vector<int>{207});
    EXPECT_EQ(session().reports()[0].severity, Severity::Fatal);
    // The loader is looked for before the port is touched.
    EXPECT_TRUE(port.opens.empty());
    EXPECT_TRUE(port.written.empty());
}

struct OpenFailure {
    const char* name;
    // One result for each open in turn: the first rate, then the second.
    std::vector<PortOpenError> results;
    int message;
    // Zero when the first open fails; 14 when the second does, after sync, a seven-byte frame,
    // sync and the five-byte switch frame.
    std::size_t writtenBefore;
};

class OpenFailureTest : public DownloadTest, public ::testing::WithParamInterface<OpenFailure> {};

// Unlike a wrong reply, a port that cannot be opened ends the process, whichever of the two rates
// it fails at. The link must be closed even so.
TEST_P(OpenFailureTest, IsFatalWithTheLinkClosed) {
    startWith(ChipSection{});
    port.openResults.assign(GetParam().results.begin(), GetParam().results.end());
    EXPECT_EQ(endStatus([&] { session().RunDownload(false); }), 1);
    ASSERT_EQ(reportIds(), std::vector<int>{GetParam().message});
    EXPECT_EQ(session().reports()[0].severity, Severity::Fatal);
    EXPECT_FALSE(session().link().IsOpen());
    EXPECT_EQ(port.written.size(), GetParam().writtenBefore);
}

// A missing and a busy port share message 206, while settings that cannot be read or applied have
// their own, 210 and 211.
INSTANTIATE_TEST_SUITE_P(
    Rates, OpenFailureTest,
    ::testing::Values(
        OpenFailure{"FirstRateNoDevice", {PortOpenError::NotFound}, 206, 0},
        OpenFailure{"FirstRateSettingsNotApplied", {PortOpenError::CannotApplySettings}, 211, 0},
        OpenFailure{"SecondRateSettingsUnreadable",
                    {PortOpenError::Ok, PortOpenError::CannotReadSettings},
                    210,
                    14},
        OpenFailure{"SecondRateBusy", {PortOpenError::Ok, PortOpenError::Busy}, 206, 14}),
    CaseName());

// ---- Refusals before anything is sent -------------------------------------------------------

TEST_F(DownloadTest, ALoaderTooLongForTheLengthFieldIsRefusedBeforeAnythingIsSent) {
    // One byte more than the LongestLoader case: 65536 is 0x10000, which two length bytes would
    // send as zero.
    startWith(ChipSection{}, 0, Bytes(65536, 0x01));
    EXPECT_EQ(session().RunDownload(false), 1);
    ASSERT_EQ(reportIds(), std::vector<int>{232});
    EXPECT_EQ(session().reports()[0].severity, Severity::Error);
    EXPECT_TRUE(port.opens.empty());
    EXPECT_TRUE(port.written.empty());
    expectDisconnected();
}

struct MissingRate {
    const char* name;
    // nullopt leaves the Clock key out of the section altogether, which differs from an empty
    // value.
    std::optional<std::string> clock;
    std::string baud;
    std::string baud2;
    int speed;
};

class MissingRateTest : public DownloadTest, public ::testing::WithParamInterface<MissingRate> {};

// A rate that cannot be found is noticed before the first open, even when only the second one is
// missing, so the chip is never left halfway through a download.
TEST_P(MissingRateTest, IsRefusedBeforeAnythingIsSent) {
    ChipSection section;
    section.clock = GetParam().clock;
    section.baud = GetParam().baud;
    section.baud2 = GetParam().baud2;
    startWith(section, GetParam().speed);
    EXPECT_EQ(session().RunDownload(false), 1);
    ASSERT_EQ(reportIds(), std::vector<int>{233});
    EXPECT_EQ(session().reports()[0].severity, Severity::Error);
    EXPECT_TRUE(port.opens.empty());
    EXPECT_TRUE(port.written.empty());
    expectDisconnected();
}

// Index 2 lies past the two entries of "9600,19200". In Baud2ShorterThanTheSpeedList the first
// rate exists, but "57600" has no entry 1, and doubling does not step in because the list is not
// empty. NoSpeedList is refused although Baud has an entry at index 0.
INSTANTIATE_TEST_SUITE_P(Lists, MissingRateTest,
                         ::testing::Values(MissingRate{"BaudShorterThanTheSpeedList",
                                                       "4MHz,8MHz,16MHz", "9600,19200", "", 2},
                                           MissingRate{"BaudEmpty", "8MHz,16MHz", "", "", 0},
                                           MissingRate{"Baud2ShorterThanTheSpeedList", "8MHz,16MHz",
                                                       "9600,19200", "57600", 1},
                                           MissingRate{"NoSpeedList", std::nullopt, "9600,19200",
                                                       "", 0}),
                         CaseName());

TEST_F(DownloadTest, NoSpeedSelectionIsRefusedBeforeAnythingIsSent) {
    startWith(ChipSection{});
    // -1 means that nothing is selected. ReadControls() must follow, since session() builds the
    // selection from the dialog's fields and not from the controls.
    dialog().controls().speed.selection = -1;
    dialog().ReadControls();
    EXPECT_EQ(session().RunDownload(false), 1);
    EXPECT_EQ(reportIds(), std::vector<int>{233});
    EXPECT_TRUE(port.written.empty());
}

} // namespace
} // namespace zelvo::test
