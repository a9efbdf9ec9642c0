// SerialLink on the fake port: opening and its results, closing, fatal transfer failures and the
// timed wait of the boot download.

#include "tests/link/dialog_fixture.h"

namespace zelvo::test {
namespace {

using test::operator<<;

// Runs each test on a started session with the fake clock, so that waits of several seconds can be
// checked to the millisecond.
class SerialLinkTest : public DialogTest {
protected:
    void SetUp() override { start(); }
    SerialLink& link() { return session().link(); }
    /// Milliseconds of fake time that `run` took.
    template <typename F> std::int64_t timed(F run) {
        const std::int64_t before = clock.millis();
        run();
        return clock.millis() - before;
    }
};

// One outcome of opening the port: the message number Open() must return, with 0 for success, and
// whether the link counts as open afterwards. The two are separate because some failures leave the
// port open.
struct OpenCase {
    PortOpenError error;
    int result;
    bool openAfterwards;
};

class SerialLinkOpenTest : public SerialLinkTest, public ::testing::WithParamInterface<OpenCase> {};

// Also pins that a failure is not retried: whatever the result, the port sees one open, with port
// number 3 turned into the name fake-COM3 and the rate passed on unchanged.
TEST_P(SerialLinkOpenTest, ReturnsTheMessageNumberOfItsFailure) {
    port.openResults = {GetParam().error};
    EXPECT_EQ(link().Open(3, 19200), GetParam().result);
    EXPECT_EQ(link().IsOpen(), GetParam().openAfterwards);
    ASSERT_EQ(port.opens.size(), 1U);
    EXPECT_EQ(port.opens[0].first, "fake-COM3");
    EXPECT_EQ(port.opens[0].second, 19200U);
    EXPECT_TRUE(session().reports().empty()) << "Open reports nothing itself";
}

INSTANTIATE_TEST_SUITE_P(Results, SerialLinkOpenTest,
                         ::testing::Values(OpenCase{PortOpenError::Ok, 0, true},
                                           OpenCase{PortOpenError::NotFound, 206, false},
                                           OpenCase{PortOpenError::PermissionDenied, 206, false},
                                           OpenCase{PortOpenError::Busy, 206, false},
                                           OpenCase{PortOpenError::CannotOpen, 206, false},
                                           // The port stays open for the caller to close.
                                           OpenCase{PortOpenError::CannotReadSettings, 210, true},
                                           OpenCase{PortOpenError::CannotApplySettings, 211,
                                                    true}));

TEST_F(SerialLinkTest, OpenWhileOpenClosesThePortFirst) {
    ASSERT_EQ(link().Open(1, 9600), 0);
    ASSERT_EQ(port.closes, 0);
    ASSERT_EQ(link().Open(1, 19200), 0);
    EXPECT_EQ(port.closes, 1) << "a change of rate closes and reopens the port";
    EXPECT_TRUE(link().IsOpen());
    ASSERT_EQ(port.opens.size(), 2U);
    EXPECT_EQ(port.opens[1].second, 19200U);
}

TEST_F(SerialLinkTest, InputPendingLooksWithoutReadingWaitingOrRepainting) {
    ASSERT_EQ(link().Open(1, 9600), 0);
    EXPECT_FALSE(link().InputPending());
    // A 0x00 is queued behind the '1' because ReceiveByte() also returns 0 for silence:
    // InputPending() is what tells a waiting zero from an empty line.
    port.reply({'1', 0x00});
    int repaints = 0;
    onRepaint = [&] { ++repaints; };
    const std::int64_t took = timed([&] { EXPECT_TRUE(link().InputPending()); });
    EXPECT_EQ(took, 0) << "no read time-out passed";
    EXPECT_EQ(port.reads, 0);
    EXPECT_EQ(repaints, 0);
    EXPECT_EQ(port.pendingReplies(), 2U) << "nothing taken";
    link().ReceiveByte();
    EXPECT_TRUE(link().InputPending()) << "the 0x00 still waits";
    link().ReceiveByte();
    EXPECT_FALSE(link().InputPending());
    link().Close();
    port.reply({'1'});
    EXPECT_FALSE(link().InputPending()) << "a closed link has no input";
    EXPECT_TRUE(session().reports().empty());
}

// A wait's summary names the rate the line runs at then: after a change in place, the new one.
TEST_F(SerialLinkTest, TheExchangeSummaryHasTheRateOfTheLastOpenOrChange) {
    ASSERT_EQ(link().Open(1, 9600), 0);
    link().beginExchange(ExchangeStep::Sync);
    EXPECT_EQ(link().lastExchange().rate, 9600U);
    ASSERT_EQ(link().ChangeRate(115200), 0);
    link().beginExchange(ExchangeStep::CheckByte);
    EXPECT_EQ(link().lastExchange().rate, 115200U);
    port.rateChangeResult = PortOpenError::CannotApplySettings;
    ASSERT_NE(link().ChangeRate(230400), 0);
    link().beginExchange(ExchangeStep::CheckByte);
    EXPECT_EQ(link().lastExchange().rate, 115200U) << "a change that failed changed nothing";
}

TEST_F(SerialLinkTest, CloseOnAClosedLinkDoesNothing) {
    link().Close();
    EXPECT_EQ(port.closes, 0);
    ASSERT_EQ(link().Open(1, 9600), 0);
    link().Close();
    link().Close();
    EXPECT_EQ(port.closes, 1);
    EXPECT_FALSE(link().IsOpen());
    EXPECT_TRUE(session().reports().empty());
}

TEST_F(SerialLinkTest, ReceiveByteOnASilentLineGivesZeroAfterOneReadTimeOut) {
    ASSERT_EQ(link().Open(1, 9600), 0);
    // Starts at a value other than 0, so the 0 below must come from ReceiveByte() and not from a
    // byte never assigned.
    std::uint8_t byte = 0xAA;
    EXPECT_EQ(timed([&] { byte = link().ReceiveByte(); }), 200);
    EXPECT_EQ(byte, 0);
    EXPECT_TRUE(session().reports().empty());
}

TEST_F(SerialLinkTest, EveryByteIsFollowedByARepaint) {
    ASSERT_EQ(link().Open(1, 9600), 0);
    // Repaints are counted from here, leaving out any made while opening; one send and two reads
    // then give 3.
    const int before = view.repaints;
    link().SendByte(0x18);
    port.reply({0x11});
    link().ReceiveByte();
    link().ReceiveByte(); // silence repaints too
    EXPECT_EQ(view.repaints - before, 3);
}

// One direction of transfer and the fatal message it must raise: message is the report's number,
// while text carries the separate No. shown to the user, such as 216 against No.015.
struct TransferFailure {
    const char* name;
    bool failWrite;
    int message;
    const char* text;
};

class SerialLinkFailureTest : public SerialLinkTest,
                              public ::testing::WithParamInterface<TransferFailure> {};

TEST_P(SerialLinkFailureTest, IsFatalAndClosesTheLink) {
    ASSERT_EQ(link().Open(1, 9600), 0);
    // A temporary file made before the failure, so that its absence afterwards shows the cleanup
    // ran.
    const std::string piece = runFile("_w_o_r_k.1");
    std::ofstream(piece) << "piece";
    const auto status = endStatus([&] {
        if (GetParam().failWrite) {
            port.failWrites = true;
            link().SendByte(0x18);
        } else {
            port.failRead();
            link().ReceiveByte();
        }
    });
    EXPECT_EQ(status, 1);
    ASSERT_EQ(session().reports().size(), 1U);
    EXPECT_EQ(session().reports()[0].id, GetParam().message);
    EXPECT_EQ(session().reports()[0].severity, Severity::Fatal);
    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_EQ(view.messages[0].text, GetParam().text);
    EXPECT_EQ(view.messages[0].icon, MessageIcon::Warning);
    EXPECT_FALSE(link().IsOpen());
    EXPECT_FALSE(std::filesystem::exists(piece)) << "a fatal report removes the temporary files";
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, SerialLinkFailureTest,
    ::testing::Values(
        TransferFailure{"Write", true, 216,
                        "ERROR !!\n  No.015 COM port write error\n This program abort by fatal "
                        "error."},
        TransferFailure{"Read", false, 218,
                        "ERROR !!\n  No.016 COM port read error\n This program abort by fatal "
                        "error."}),
    CaseName());

// ---- WaitByte -------------------------------------------------------------------------------

TEST_F(SerialLinkTest, WaitByteSkipsZeroBytesLikeSilence) {
    ASSERT_EQ(link().Open(1, 9600), 0);
    port.reply({0x00, 0x00});
    port.silence(3);
    port.reply({0x00, 0x11});
    EXPECT_EQ(link().WaitByte(5), 0x11);
    // Three zeros, three empty reads and the 0x11 make 7: a zero byte is read and dropped, and
    // costs one read just as a silent one does.
    EXPECT_EQ(port.reads, 7);
}

// Had the 0x00 restarted the stopwatch, just 2 s would have passed when 0x11 came, and it would be
// returned. Without a restart, 30 empty reads of 200 ms make 6 s, past the limit of 5, and 0xFF
// reports the time-out.
TEST_F(SerialLinkTest, WaitByteDoesNotRestartItsStopwatchAtAZeroByte) {
    ASSERT_EQ(link().Open(1, 9600), 0);
    port.silence(20); // 4 s
    port.reply({0x00});
    port.silence(10); // 2 s more: 6 s since the start, only 2 s since the 0x00
    port.reply({0x11});
    EXPECT_EQ(link().WaitByte(5), 0xFF);
    EXPECT_EQ(port.pendingReplies(), 1U) << "the wait ended before the late byte";
}

class WaitByteSilenceTest : public SerialLinkTest,
                            public ::testing::WithParamInterface<int /*start offset ms*/> {};

// The stopwatch counts whole seconds, so it first shows more than 5 at some point after 5 s and up
// to 6 s, depending on where in a second the wait began. One more read of 200 ms may pass before
// that is noticed, which gives the upper bound of 6200 ms.
TEST_P(WaitByteSilenceTest, GivesUpAfterMoreThanTheLimitAndWithinAboutOneSecondMore) {
    ASSERT_EQ(link().Open(1, 9600), 0);
    clock.advance(std::chrono::milliseconds(GetParam())); // where in its second the wait starts
    std::uint8_t byte = 0;
    const std::int64_t waited = timed([&] { byte = link().WaitByte(5); });
    EXPECT_EQ(byte, 0xFF);
    EXPECT_GT(waited, 5000);
    EXPECT_LE(waited, 6200);
}

// 799 and 800 lie on either side of an edge: 26 reads of 200 ms take 799 to 5999, still in second
// 5, and 800 to 6000, in second 6.
INSTANTIATE_TEST_SUITE_P(StartOffsets, WaitByteSilenceTest,
                         ::testing::Values(0, 1, 200, 500, 799, 800, 999));

TEST_F(SerialLinkTest, WaitByteDropsAByteReadWhenTheLimitHasPassed) {
    ASSERT_EQ(link().Open(1, 9600), 0);
    port.silence(29); // 5.8 s
    port.reply({0x11});
    // The byte comes at the very end of its read: the stopwatch reads 6 right after it.
    onRepaint = [&] {
        // The repaint that follows read 30 falls between taking the byte and looking at the
        // stopwatch; 200 ms added to 5.8 s gives 6.0 s.
        if (port.reads == 30) {
            clock.advance(std::chrono::milliseconds(200));
        }
    };
    EXPECT_EQ(link().WaitByte(5), 0xFF);
    EXPECT_EQ(port.reads, 30) << "the dropped byte was read, not left on the line";
}

// Counterpart of the test before: the same 29 empty reads, but no time added after the byte, so
// the stopwatch has not yet passed 5 and the byte is kept.
TEST_F(SerialLinkTest, WaitByteTakesAByteThatArrivesAtTheLimit) {
    ASSERT_EQ(link().Open(1, 9600), 0);
    port.silence(29); // 5.8 s: the stopwatch still reads 5
    port.reply({0x11});
    EXPECT_EQ(link().WaitByte(5), 0x11);
}

// 0xFF is both a possible byte and the time-out result. Here 0 ms and a single read show it came
// from the line; the value alone would not.
TEST_F(SerialLinkTest, WaitByteCannotTellARealFFFromATimeOut) {
    ASSERT_EQ(link().Open(1, 9600), 0);
    port.reply({0xFF, 0x11});
    std::uint8_t byte = 0;
    EXPECT_EQ(timed([&] { byte = link().WaitByte(5); }), 0);
    EXPECT_EQ(byte, 0xFF);
    EXPECT_EQ(port.reads, 1);
}

} // namespace
} // namespace zelvo::test
