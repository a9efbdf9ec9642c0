// The loader command protocol: frame layout, the timed status wait, resends, data phases,
// resynchronisation and the progress of the erase and blank-check waits.

#include "tests/link/dialog_fixture.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <span>

namespace zelvo::test {
namespace {

using test::operator<<;

using Bytes = std::vector<std::uint8_t>;

// Drives LoaderProtocol over a connected fake port and checks the bytes sent, the status returned
// and the fake time that passed. A command sends an eight-byte frame and waits for a status byte;
// SendBlockData and ReceiveReadData carry the data that follows an accepted frame, and Resync
// brings the loader back after an error. Replies come from the scripted chip, which takes them
// from frameAnswers and writeDataAnswers, or straight from the port's queue when a test scripts
// it. A silent read costs 200 ms on the fake clock, so the time limits can be met exactly.
class LoaderProtocolTest : public DialogTest {
protected:
    void SetUp() override {
        start();
        connect();
    }
    LoaderProtocol& protocol() { return session().protocol(); }
    /// The frames the chip received, as byte vectors.
    std::vector<Bytes> framesSeen() const {
        // The bytes are copied, so the result can be compared without regard to the container the
        // chip keeps them in.
        std::vector<Bytes> out;
        for (const auto& f : chip.frames) {
            out.emplace_back(f.bytes.begin(), f.bytes.end());
        }
        return out;
    }
};

// ---- Frames ---------------------------------------------------------------------------------

struct FrameCase {
    const char* name;
    // The returned status is dropped here; these cases look at the bytes alone.
    std::function<void(LoaderProtocol&)> send;
    Bytes expected;
};

class FrameTest : public LoaderProtocolTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTest, PutsExactlyTheEightBytesOnTheLine) {
    GetParam().send(protocol());
    // Compares all that was written, so an extra byte before or after the frame fails too.
    EXPECT_EQ(port.written, GetParam().expected);
    ASSERT_EQ(chip.frames.size(), 1U) << "answered at once, so sent once";
}

// The address bytes run from low to high: bank 0xFF with 0xBE gives 00 BE FF, and the blank check
// of 0xFC8000 gives 00 80 FC. For 0x12FE80FF the top byte 0x12 and the low byte 0xFF are dropped,
// which leaves 00 80 FE. The unit count is the seventh byte, and the eighth is the flag tested
// below.
INSTANTIATE_TEST_SUITE_P(
    Layout, FrameTest,
    ::testing::Values(FrameCase{"EraseBankFE",
                                [](LoaderProtocol& p) { p.EraseCommand(0xFE); },
                                {0x38, 0x00, 0x00, 0xFE, 0x00, 0x00, 0x00, 0x00}},
                      FrameCase{"WriteBlockFFBE00",
                                [](LoaderProtocol& p) { p.ReadWriteCommand(0xFF, 0xBE, 2, false); },
                                {0x08, 0x00, 0xBE, 0xFF, 0x00, 0x00, 0x02, 0x01}},
                      FrameCase{"ReadFourUnitsAtFD0400",
                                [](LoaderProtocol& p) { p.ReadWriteCommand(0xFD, 0x04, 4, true); },
                                {0x28, 0x00, 0x04, 0xFD, 0x00, 0x00, 0x04, 0x00}},
                      FrameCase{"BlankCheckFC8000",
                                [](LoaderProtocol& p) { p.BlankCheckCommand(0xFC8000); },
                                {0x48, 0x00, 0x80, 0xFC, 0x00, 0x00, 0x00, 0x01}},
                      FrameCase{"BlankCheckKeepsOnlyBits8To23",
                                [](LoaderProtocol& p) { p.BlankCheckCommand(0x12FE80FF); },
                                {0x48, 0x00, 0x80, 0xFE, 0x00, 0x00, 0x00, 0x01}}),
    CaseName());

TEST_F(LoaderProtocolTest, FlagByteIsSetForBankFFOnlyAndAlwaysForBlankCheck) {
    // Every frame is answered "1" once its eighth byte is in; no data phases follow.
    port.onWrite = [this](std::uint8_t) {
        if (port.written.size() % 8 == 0) {
            port.reply({'1'});
        }
    };
    // 0xFE is the close neighbour of 0xFF, and 0x7F differs from it in the top bit alone, so a
    // flag taken from part of the bank value would show up.
    for (unsigned bank : {0x00U, 0x01U, 0x7FU, 0xFCU, 0xFEU, 0xFFU}) {
        SCOPED_TRACE(bank);
        port.written.clear();
        const auto b = static_cast<std::uint8_t>(bank);
        EXPECT_EQ(protocol().EraseCommand(b), LoaderStatus::Done);
        EXPECT_EQ(protocol().ReadWriteCommand(b, 0x00, 2, false), LoaderStatus::Done);
        EXPECT_EQ(protocol().ReadWriteCommand(b, 0x00, 8, true), LoaderStatus::Done);
        // The blank check takes a full address, so the bank has to be moved up to bits 16 to 23.
        EXPECT_EQ(protocol().BlankCheckCommand(bank << 16), LoaderStatus::Done);
        // Four commands of eight bytes each, sent once each; a resend would shift the offsets used
        // below.
        ASSERT_EQ(port.written.size(), 32U);
        const std::uint8_t flag = bank == 0xFF ? 1 : 0;
        EXPECT_EQ(port.written[7], flag) << "erase";
        EXPECT_EQ(port.written[15], flag) << "write";
        EXPECT_EQ(port.written[23], flag) << "read";
        EXPECT_EQ(port.written[31], 1) << "blank check";
        for (std::size_t frame = 0; frame < 4; ++frame) {
            // The bank is the fourth byte of a frame for all four commands.
            EXPECT_EQ(port.written[frame * 8 + 3], b);
        }
    }
}

// ---- Status wait ----------------------------------------------------------------------------

struct WaitCase {
    const char* name;
    // The limit in seconds. Elapsed time equal to it still passes.
    int limit;
    int silentReads; ///< 200 ms each before the status
    bool late;       ///< the status comes at the end of its read
    std::uint8_t expected;
};

class WaitStatusTest : public LoaderProtocolTest, public ::testing::WithParamInterface<WaitCase> {};

// The wait compares whole seconds. With a limit of 5, 29 silent reads make 5800 ms, which counts
// as 5 and passes; 30 make 6000 ms, which counts as 6 and times out. With 30, 154 reads make 30800
// ms and pass, while 155 make 31000 ms and do not.
TEST_P(WaitStatusTest, TimesOutOnlyWhenTheElapsedSecondsAreGreaterThanTheLimit) {
    const WaitCase& c = GetParam();
    port.silence(c.silentReads);
    port.reply({'1'});
    onRepaint = [&] {
        // The status is in read number silentReads + 1. Moving the clock 200 ms at that point
        // takes 5800 ms to 6000 ms, so a "1" that has already been received still comes too late.
        if (c.late && port.reads == c.silentReads + 1) {
            clock.advance(std::chrono::milliseconds(200));
        }
    };
    EXPECT_EQ(protocol().WaitStatus(c.limit), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, WaitStatusTest,
    ::testing::Values(WaitCase{"AtOnce", 5, 0, false, '1'},
                      WaitCase{"AtElapsed5", 5, 25, false, '1'},
                      WaitCase{"JustBeforeElapsed6", 5, 29, false, '1'},
                      WaitCase{"InTheReadThatReachesElapsed6", 5, 29, true, LoaderStatus::TimedOut},
                      WaitCase{"AtElapsed6", 5, 30, false, LoaderStatus::TimedOut},
                      WaitCase{"EraseAtElapsed30", 30, 154, false, '1'},
                      WaitCase{"EraseInTheReadThatReachesElapsed31", 30, 154, true,
                               LoaderStatus::TimedOut},
                      WaitCase{"EraseAtElapsed31", 30, 155, false, LoaderStatus::TimedOut}),
    CaseName());

TEST_F(LoaderProtocolTest, WaitStatusPassesOtherBytesOnUnchanged) {
    for (std::uint8_t status : {std::uint8_t{'2'}, std::uint8_t{'4'}, std::uint8_t{0x7F},
                                std::uint8_t{0xFF}, LoaderStatus::TimedOut}) {
        // The busy byte "0" is skipped and the next byte is returned as it is. The last case shows
        // that a received byte with the value of TimedOut cannot be told from a real time-out.
        port.reply({'0', status});
        EXPECT_EQ(protocol().WaitStatus(5), status);
    }
}

TEST_F(LoaderProtocolTest, BusyBytesNeverRestartTheClock) {
    port.silence(20); // 4 s
    port.reply({'0'});
    port.silence(10); // 2 s more; only 2 s since the busy byte
    port.reply({'1'});
    // 4 s and 2 s make 6 s, which is over the limit of 5; a clock restarted by the busy byte would
    // have seen just 2 s.
    EXPECT_EQ(protocol().WaitStatus(5), LoaderStatus::TimedOut);
    // The "1" is still in the queue: the wait gave up before reading it.
    EXPECT_EQ(port.pendingReplies(), 1U);
}

// A round is one busy byte and 4 x 200 ms of silence, so ten rounds last 8 s and the limit of 5
// falls in the middle of them.
TEST_F(LoaderProtocolTest, ALoaderThatKeepsSayingBusyIsCutOffAtTheLimit) {
    for (int i = 0; i < 10; ++i) {
        port.reply({'0'});
        port.silence(4);
    }
    port.reply({'1'});
    const std::int64_t before = clock.millis();
    EXPECT_EQ(protocol().WaitStatus(5), LoaderStatus::TimedOut);
    // The limit is passed at 6000 ms; one more read of 200 ms is allowed for.
    EXPECT_LE(clock.millis() - before, 6200);
}

TEST_F(LoaderProtocolTest, BusyBytesThenDoneWithinTheLimitCompleteWithOneSend) {
    chip.frameAnswers = {Answer{'1', 10, 50, false, false}};
    EXPECT_EQ(protocol().ReadWriteCommand(0xFF, 0x00, 2, false), LoaderStatus::Done);
    // Busy bytes are no refusal, so they do not use up one of the sends.
    EXPECT_EQ(chip.frames.size(), 1U);
}

// ---- Resends of read and write frames -------------------------------------------------------

struct ResendCase {
    const char* name;
    std::vector<Answer> answers;
    std::uint8_t expected;
    // How many times the frame must go out, the first send included.
    std::size_t sends;
};

class ResendTest : public LoaderProtocolTest, public ::testing::WithParamInterface<ResendCase> {};

// A read or write frame is sent again after a status other than Done, up to three sends in all. A
// time-out ends the command at once, even when sends are left.
TEST_P(ResendTest, SendsTheSameFrameAtMostThreeTimes) {
    chip.frameAnswers.assign(GetParam().answers.begin(), GetParam().answers.end());
    EXPECT_EQ(protocol().ReadWriteCommand(0xFE, 0x42, 4, true), GetParam().expected);
    ASSERT_EQ(chip.frames.size(), GetParam().sends);
    // A resend repeats the frame byte for byte, so the loader can treat it like the first.
    for (const auto& f : framesSeen()) {
        EXPECT_EQ(f, framesSeen().front());
    }
}

// RetryThreeTimes has a fourth answer of "1" in the script that must stay unused; a fourth send
// would turn the result into Done. RetryThenSilence stops at two sends because the time-out is not
// followed by another try.
INSTANTIATE_TEST_SUITE_P(
    Answers, ResendTest,
    ::testing::Values(
        ResendCase{"DoneAtOnce", {answer('1')}, LoaderStatus::Done, 1},
        ResendCase{
            "RetryRetryDone", {answer('2'), answer('2'), answer('1')}, LoaderStatus::Done, 3},
        ResendCase{"RetryThreeTimes",
                   {answer('2'), answer('2'), answer('2'), answer('1')},
                   LoaderStatus::Retry,
                   3},
        ResendCase{"RetryThenSilence", {answer('2'), noAnswer()}, LoaderStatus::TimedOut, 2},
        ResendCase{"SilenceIsNeverAnsweredByAResend", {noAnswer()}, LoaderStatus::TimedOut, 1},
        ResendCase{"AnyOtherStatusIsResentToo", {answer('9'), answer('1')}, LoaderStatus::Done, 2},
        ResendCase{"TheLastStatusIsReturned",
                   {answer('2'), answer('2'), answer('4')},
                   std::uint8_t{'4'},
                   3},
        // Each send has a fresh clock: three answers of 4 s each are all in time.
        ResendCase{"EachSendWaitsAfresh",
                   {answer('2', 20), answer('2', 20), answer('1', 20)},
                   LoaderStatus::Done,
                   3}),
    CaseName());

// ---- Bytes nobody asked for ------------------------------------------------------------------

struct StrayCase {
    const char* name;
    std::function<std::uint8_t(LoaderProtocol&)> command;
    Bytes waiting; ///< in the input before the command (a late reply, noise)
    std::vector<Answer> answers;
    std::uint8_t expected;
    std::size_t sends;
};

class StrayTest : public LoaderProtocolTest, public ::testing::WithParamInterface<StrayCase> {};

// Bytes already waiting are dropped before the frame goes out. Otherwise a late "1" would report
// success for a command the chip then refuses, and a late "2" would cause a needless resend.
TEST_P(StrayTest, AByteThatCameBeforeAFrameIsNeverItsAnswer) {
    const StrayCase& c = GetParam();
    port.reply(c.waiting);
    chip.frameAnswers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(c.command(protocol()), c.expected);
    // Bytes and frames are counted separately: the first shows what was sent, the second that the
    // chip recognised all of it as frames.
    EXPECT_EQ(port.written.size(), 8 * c.sends) << "frames sent";
    EXPECT_EQ(chip.frames.size(), c.sends) << "frames the chip took as frames";
}

// One call for each kind of command, all in bank 0xFE. They capture nothing, so the cases can
// share them.
const auto kErase = [](LoaderProtocol& p) { return p.EraseCommand(0xFE); };
const auto kBlankCheck = [](LoaderProtocol& p) { return p.BlankCheckCommand(0xFE0000); };
const auto kWrite = [](LoaderProtocol& p) { return p.ReadWriteCommand(0xFE, 0x10, 2, false); };
const auto kRead = [](LoaderProtocol& p) { return p.ReadWriteCommand(0xFE, 0x10, 8, true); };

// The refused erase and the non-blank chip expect one send: those two commands hand back the first
// status and leave a retry to the caller. Only the read and write frames are repeated, so the
// refused write frame goes out three times.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrayTest,
    ::testing::Values(
        StrayCase{"DoneBeforeARefusedErase", kErase, {'1'}, {answer('2')}, '2', 1},
        StrayCase{"DoneBeforeANonBlankChip", kBlankCheck, {'0', '1'}, {answer('4')}, '4', 1},
        StrayCase{"DoneBeforeARefusedWriteFrame",
                  kWrite,
                  {'1'},
                  {answer('2'), answer('2'), answer('2')},
                  LoaderStatus::Retry,
                  3},
        StrayCase{"RefusalBeforeAnAcceptedReadFrame", kRead, {'2'}, {answer('1')}, '1', 1},
        // A doubled refusal is still waiting when the frame goes again: the resend starts
        // afresh too, so the chip's "1" to it is the answer and no third frame goes out.
        StrayCase{"DoubledRefusalBeforeAResend",
                  kWrite,
                  {},
                  {Answer{.status = '2', .stray = {'2'}}, answer('1')},
                  '1',
                  2}),
    CaseName());

TEST_F(LoaderProtocolTest, AStrayByteAfterTheWriteFramesAnswerIsNotTheStatusOfItsData) {
    // The chip doubles its "1" to the frame, then refuses the data.
    chip.frameAnswers = {Answer{.status = '1', .stray = {'1'}}};
    chip.writeDataAnswers = {answer('2')};
    ASSERT_EQ(protocol().ReadWriteCommand(0xFF, 0x00, 2, false), LoaderStatus::Done);
    // Had the doubled "1" been left in the input, it would have been read as the status of the
    // data, and refused data would have passed as written.
    EXPECT_EQ(protocol().SendBlockData(512, [] { return std::uint8_t{0x11}; }),
              LoaderStatus::Retry);
}

TEST_F(LoaderProtocolTest, InputIsDroppedBeforeEveryFrameAndTheWriteDataAndNowhereElse) {
    // The first answer refuses the write frame, so that a resend is part of the traffic. The erase
    // and blank check at the end have no scripted answer and get the chip's usual one.
    chip.frameAnswers = {answer('2'), answer('1')};
    chip.writeDataAnswers = {answer('2')};
    ASSERT_EQ(protocol().ReadWriteCommand(0xFF, 0x00, 2, false), LoaderStatus::Done);
    ASSERT_EQ(protocol().SendBlockData(512, [] { return std::uint8_t{0x11}; }),
              LoaderStatus::Retry);
    protocol().Resync();
    ASSERT_EQ(protocol().EraseCommand(0xFF), LoaderStatus::Done);
    ASSERT_EQ(protocol().BlankCheckCommand(0xFF0000), LoaderStatus::Done);
    // F is a frame, D the write data and R the resync byte: the frame and its resend, the data,
    // the resync, the erase and the blank check.
    ASSERT_EQ(chip.trace, "FFDRFF");
    // Where in the traffic: before the frame and its resend, before the data, not before the
    // resync byte, then before the erase and the blank check frames.
    constexpr std::size_t eraseAt = 8 + 8 + 512 + 1;
    // The write frames start at 0 and 8 and the data at 16. The resync byte goes out at 16 + 512 =
    // 528, which is missing from the list, and the last two frames start at 529 and 537.
    EXPECT_EQ(port.discards, (std::vector<std::size_t>{0, 8, 16, eraseAt, eraseAt + 8}));
}

// ---- Data phases ----------------------------------------------------------------------------

TEST_F(LoaderProtocolTest, SendBlockDataSendsExactlyCountBytesFromTheSource) {
    // The chip answers once the last byte of the data is in.
    std::size_t expected = 512;
    std::vector<std::uint8_t> answer = {'0', '1'};
    // The answer is given from the write hook because input waiting before the data is dropped; a
    // reply queued ahead of the call would be lost. The hook holds references, so the later
    // changes to expected and answer take effect without a new hook.
    port.onWrite = [&](std::uint8_t) {
        if (port.written.size() == expected) {
            port.reply(answer);
        }
    };
    int calls = 0;
    // The value wraps at 256, so byte 128 is 0x00 again. The order is still checked in full, since
    // the comparison below wraps in the same way.
    const auto source = [&calls] { return static_cast<std::uint8_t>(0x80 + calls++); };
    EXPECT_EQ(protocol().SendBlockData(512, source), LoaderStatus::Done);
    // The source is called once per byte and not read ahead, which matters when it has a position
    // of its own.
    EXPECT_EQ(calls, 512);
    ASSERT_EQ(port.written.size(), 512U);
    for (std::size_t i = 0; i < 512; ++i) {
        ASSERT_EQ(port.written[i], static_cast<std::uint8_t>(0x80 + i)) << i;
    }

    port.written.clear();
    expected = 3;
    answer = {'2'};
    EXPECT_EQ(protocol().SendBlockData(3, source), LoaderStatus::Retry);
    EXPECT_EQ(port.written.size(), 3U);
    expected = 0; // no answer
    EXPECT_EQ(protocol().SendBlockData(1, source), LoaderStatus::TimedOut);
}

// ---- Read data phase -----------------------------------------------------------------------

/// How the port hands over the data: all that has come in at once, or a few bytes per request.
struct ReadPace {
    const char* name;
    std::size_t perRead;           ///< the most one request gives; 0: all that waits
    std::vector<std::size_t> asks; ///< the requests 1024 bytes then take, by the bytes asked
};

/// A port that gives one byte per request while the rest waits: every request asks for all that
/// is missing.
std::vector<std::size_t> byteByByte() {
    std::vector<std::size_t> asks;
    for (std::size_t missing = 1024; missing > 0; --missing) {
        asks.push_back(missing);
    }
    return asks;
}

class ReadPaceTest : public LoaderProtocolTest, public ::testing::WithParamInterface<ReadPace> {
protected:
    /// Queues 1024 data bytes, three silent reads and "0", "1"; counts the repaints.
    Bytes queueDataPhase() {
        port.readTakes = GetParam().perRead;
        Bytes data(1024);
        std::iota(data.begin(), data.end(), std::uint8_t{7});
        port.reply(data);
        port.silence(3);
        port.reply({'0', '1'});
        onRepaint = [this] { ++repaints; };
        return data;
    }
    static constexpr int kStatusPolls = 5; // three silent reads, "0", "1"
    int repaints = 0;
};

// A line with nothing waiting is asked for one byte (a gap then takes one byte's time-out to
// find, not the budget of the whole piece); one with bytes waiting for all that is missing.
TEST_P(ReadPaceTest, FillsTheBufferInOrderWithAsFewRequestsAsTheLineAllows) {
    const Bytes data = queueDataPhase();
    Bytes got(data.size());
    EXPECT_EQ(protocol().ReceiveReadData(std::span<std::uint8_t>(got)), LoaderStatus::Done);
    EXPECT_EQ(got, data);
    std::vector<std::size_t> asks = GetParam().asks;
    asks.insert(asks.end(), kStatusPolls, 1);
    EXPECT_EQ(port.readSizes, asks) << "the data's requests, then the status polls";
    EXPECT_EQ(repaints, 1024 + kStatusPolls) << "one repaint per byte and per poll";
    EXPECT_TRUE(port.written.empty());
}

TEST_P(ReadPaceTest, HandsEveryByteToTheSinkBeforeTheStatusWait) {
    const Bytes data = queueDataPhase();
    Bytes sunk;
    int lastReadSunk = 0;
    EXPECT_EQ(protocol().ReceiveReadData(data.size(),
                                         [&](std::uint8_t b) {
                                             sunk.push_back(b);
                                             lastReadSunk = port.reads;
                                         }),
              LoaderStatus::Done);
    EXPECT_EQ(sunk, data);
    const auto dataReads = static_cast<int>(GetParam().asks.size());
    EXPECT_EQ(lastReadSunk, dataReads) << "every byte sunk before the first poll";
    EXPECT_EQ(port.reads, dataReads + kStatusPolls);
    EXPECT_EQ(repaints, 1024 + kStatusPolls);
}

INSTANTIATE_TEST_SUITE_P(Paces, ReadPaceTest,
                         ::testing::Values(ReadPace{"OneBurst", 0, {1024}},
                                           ReadPace{"ByteByByte", 1, byteByByte()},
                                           ReadPace{"UnevenPieces", 300, {1024, 724, 424, 124}}),
                         CaseName());

struct ReadGap {
    const char* name;
    bool failure; ///< the request fails; otherwise it returns without a byte
    bool sink;    ///< through the byte sink; otherwise into a buffer
};

class ReadGapTest : public LoaderProtocolTest, public ::testing::WithParamInterface<ReadGap> {};

TEST_P(ReadGapTest, EndsTheReadPhaseAsLineReadFailedWithoutAStatusWait) {
    port.reply(Bytes(100, 0x5A));
    if (GetParam().failure) {
        port.failRead();
    } else {
        port.silence();
    }
    port.reply(Bytes(412, 0x5A));
    port.reply({'1'});
    int repaints = 0;
    onRepaint = [&] { ++repaints; };
    Bytes got;
    std::uint8_t result = 0;
    if (GetParam().sink) {
        result = protocol().ReceiveReadData(512, [&](std::uint8_t b) { got.push_back(b); });
    } else {
        got.assign(512, 0x00);
        result = protocol().ReceiveReadData(std::span<std::uint8_t>(got));
        got.erase(std::find(got.begin(), got.end(), 0x00), got.end());
    }
    EXPECT_EQ(result, LoaderStatus::LineReadFailed);
    EXPECT_EQ(got, Bytes(100, 0x5A)) << "what came before the gap, nothing after it";
    EXPECT_EQ(port.readSizes, (std::vector<std::size_t>{512, 1}))
        << "the bytes that waited, then the gap, asked for as one byte";
    EXPECT_EQ(repaints, 100);
    EXPECT_EQ(port.pendingReplies(), 413U) << "nothing read after the gap, no status polled";
    EXPECT_TRUE(session().reports().empty()) << "no message from the protocol";
}

INSTANTIATE_TEST_SUITE_P(Gaps, ReadGapTest,
                         ::testing::Values(ReadGap{"FailedRequest", true, false},
                                           ReadGap{"EmptyRequest", false, false},
                                           ReadGap{"FailedRequestToTheSink", true, true},
                                           ReadGap{"EmptyRequestToTheSink", false, true}),
                         CaseName());

struct LateCase {
    const char* name;
    std::optional<LoaderProtocol::LateStatus> late; ///< none: the default
    std::uint8_t expected;
};

class ReadLateTest : public LoaderProtocolTest, public ::testing::WithParamInterface<LateCase> {};

// The status after the data arrives in the read after which elapsed second 6 (limit 5) begins.
TEST_P(ReadLateTest, TheStatusAfterTheDataFollowsTheLateRuleAskedFor) {
    port.reply(Bytes(512, 0x3C));
    port.silence(29);
    port.reply({'1'});
    const int statusRead = port.reads + 1 + 29 + 1; // the data waits: one request
    onRepaint = [&] {
        if (port.reads == statusRead) {
            clock.advance(std::chrono::milliseconds(200));
            onRepaint = {};
        }
    };
    Bytes got(512);
    const std::span<std::uint8_t> data(got);
    const LateCase& c = GetParam();
    EXPECT_EQ(c.late ? protocol().ReceiveReadData(data, *c.late) : protocol().ReceiveReadData(data),
              c.expected);
    EXPECT_EQ(got, Bytes(512, 0x3C));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ReadLateTest,
    ::testing::Values(LateCase{"Default", std::nullopt, LoaderStatus::TimedOut},
                      LateCase{"TooLate", LoaderProtocol::LateStatus::TooLate,
                               LoaderStatus::TimedOut},
                      LateCase{"Counts", LoaderProtocol::LateStatus::Counts, LoaderStatus::Done}),
    CaseName());

// ---- Resync ---------------------------------------------------------------------------------

TEST_F(LoaderProtocolTest, ResyncAnsweredAtOnceSendsOneZeroByte) {
    protocol().Resync();
    // The chip's first answer ends the resync, so no second zero byte follows.
    EXPECT_EQ(port.written, Bytes{0x00});
    EXPECT_TRUE(session().reports().empty());
}

TEST_F(LoaderProtocolTest, ResyncIgnoresEveryAnswerButRetry) {
    // Takes the scripted chip off the line, so that the queued replies are the only ones.
    port.onWrite = nullptr;
    port.reply({'1', 0x00, '4'});
    port.silence();
    port.reply({'2', '2'});
    protocol().Resync();
    // One zero byte for each read: "1", 0x00, "4", the silent read and the first "2" make five.
    EXPECT_EQ(port.written, Bytes(5, 0x00));
    // The second "2" stays in the input. Resync leaves it there, and the next frame drops it
    // before it is sent.
    EXPECT_EQ(port.pendingReplies(), 1U);
}

TEST_F(LoaderProtocolTest, ResyncNeverAnsweredSendsTwentyZeroBytesThenEndsTheProcess) {
    chip.answersResync = false;
    const std::int64_t before = clock.millis();
    // The last attempt ends the process with status 1, so the callers of Resync need no failure
    // path.
    EXPECT_EQ(endStatus([&] { protocol().Resync(); }), 1);
    EXPECT_EQ(port.written, Bytes(20, 0x00));
    EXPECT_EQ(clock.millis() - before, 20 * 200) << "one read time-out per attempt";
    ASSERT_EQ(reportIds(), std::vector<int>{213});
    EXPECT_EQ(session().reports()[0].severity, Severity::Fatal);
    EXPECT_EQ(view.messages.back().text, "ERROR !!\n  No.012 Unable to return from communication "
                                         "error\n This program abort by fatal error.");
    // The port is closed on this way out as well.
    EXPECT_FALSE(session().link().IsOpen());
}

// ---- Progress of the long waits -------------------------------------------------------------

TEST_F(LoaderProtocolTest, EraseProgressStopsAt19WhileWaitingAndJumpsTo20OnDone) {
    chip.frameAnswers = {answer('1', 60)}; // 12 s of polls
    int highest = -1;
    // Samples the bar at each repaint, since the position after the call says nothing about the
    // way there.
    onRepaint = [&] { highest = std::max(highest, bar().GetPosition()); };
    EXPECT_EQ(protocol().EraseCommand(0xFF), LoaderStatus::Done);
    // The 12 s wait is long enough to reach the stop at 19. The step to 20 comes after the last
    // repaint, so it is not in this maximum.
    EXPECT_EQ(highest, 19);
    EXPECT_EQ(bar().GetPosition(), 20);
    EXPECT_EQ(bar().lower(), 0);
    EXPECT_EQ(bar().upper(), 20);
}

TEST_F(LoaderProtocolTest, EraseWithoutAnswerTimesOutAfterMoreThan30Seconds) {
    chip.frameAnswers = {noAnswer()};
    int highest = -1;
    onRepaint = [&] { highest = std::max(highest, bar().GetPosition()); };
    EXPECT_EQ(protocol().EraseCommand(0x10), LoaderStatus::TimedOut);
    // Counted from the moment the chip had the frame, which leaves the time for sending it out.
    const std::int64_t waited = clock.millis() - chip.frames[0].atMillis;
    EXPECT_GT(waited, 30000);
    // With a limit of 30 the wait ends once 31 whole seconds are reached; 200 ms are added for one
    // last read.
    EXPECT_LE(waited, 31200);
    EXPECT_EQ(highest, 19);
    // A time-out leaves the bar at 19, so a full bar stands for a finished erase.
    EXPECT_EQ(bar().GetPosition(), 19);
}

TEST_F(LoaderProtocolTest, BlankCheckProgressStopsAt2WhileWaiting) {
    // Ten silent polls of 200 ms, 2 s in all, are enough to bring the bar to its stop.
    chip.frameAnswers = {answer('1', 10)};
    int highest = -1;
    onRepaint = [&] { highest = std::max(highest, bar().GetPosition()); };
    EXPECT_EQ(protocol().BlankCheckCommand(0xFF0000), LoaderStatus::Done);
    EXPECT_EQ(highest, 2);
    // Unlike the erase, a finished blank check does not fill the bar itself.
    EXPECT_EQ(bar().GetPosition(), 2) << "the caller sets 3";
    EXPECT_EQ(bar().upper(), 3);
}

} // namespace
} // namespace zelvo::test
