// The faults zelvo-sim can be told to show.

#include "sim_fixture.h"

#include <filesystem>
#include <thread>

namespace zelvo::simtest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Starts the simulator with fault options and checks what the host then sees: reply bytes,
// silence, timing, log lines and flash contents. Most tests go through startZv1064, which finishes
// the boot exchange first, so the test begins with the loader's first frame; tests of faults in
// the boot exchange itself call startSim and send the bytes by hand. Option values name a frame
// kind and an index that starts at 0 and counts per kind, or "*" for every one. Many faults change
// only the reply, so a later read or blank check shows whether the work was still done.
class Faults : public SimFixture {
protected:
    // A fatal failure in here leaves only this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to end the test as well.
    void startZv1064(const std::vector<std::string>& extra) {
        ASSERT_NO_FATAL_FAILURE(startSim("ZV1064", extra));
        // Leaves the line at 57600, the rate at which the loader is heard from then on.
        ASSERT_NO_FATAL_FAILURE(bootToLoader(9600, 57600));
    }
};

TEST_F(Faults, AnswerSequenceCountsEveryAttempt) {
    // The list starts at index 1 and gives one status per attempt: 2 for attempts 1 and 2, 1 for
    // attempt 3. Attempts 0 and 4 lie outside it and get their normal answer.
    ASSERT_NO_FATAL_FAILURE(startZv1064({"--answer", "write-data:1=2,2,1"}));
    const auto a = pattern(512, 11);
    const auto b = pattern(512, 12);
    EXPECT_EQ(writeBlock(0xFF0000, a), kDone);    // write-data 0
    EXPECT_EQ(writeBlock(0xFF0200, b), kRefused); // 1
    EXPECT_EQ(writeBlock(0xFF0200, b), kRefused); // 2: the repeat
    EXPECT_EQ(writeBlock(0xFF0200, b), kDone);    // 3
    EXPECT_EQ(writeBlock(0xFF0400, a), kDone);    // 4: past the sequence
    // Only the status was forced: the block was programmed each time.
    EXPECT_EQ(readBlock(0xFF0200, 2), b);
}

TEST_F(Faults, ForcedRefusalOfAWriteFrameMeansNoDataPhase) {
    // A single digit is sent as its character, so 2 arrives as '2', while 0x55 is sent as that raw
    // byte.
    ASSERT_NO_FATAL_FAILURE(startZv1064({"--answer", "write:0=2", "--answer", "blank:*=0x55"}));
    EXPECT_EQ(command(commandFrame(kWrite, 0xFF0000, 2)), kRefused);
    // Waiting for a frame, not for data: the next frame is judged (and its forced status sent).
    EXPECT_EQ(command(commandFrame(kBlank, 0xFF0000, 0)), 0x55);
    EXPECT_EQ(command(commandFrame(kBlank, 0xFF0000, 0)), 0x55);
    // This is write frame 1, which "write:0" does not touch, so the data phase opens as usual.
    EXPECT_EQ(writeBlock(0xFF0000, pattern(512, 1)), kDone);
}

TEST_F(Faults, StrayBytesFollowTheStatusAndLeaveTheChipWhereTheStatusDid) {
    ASSERT_NO_FATAL_FAILURE(startZv1064({"--stray", "blank:0=1,0x55", "--stray", "erase:*=2",
                                         "--silent", "erase:1", "--stray", "write:0=1"}));
    ASSERT_TRUE(port_.write(commandFrame(kBlank, 0xFF0000, 0)));
    // The blank check's own reply is '0' and '1'; the stray '1' and 0x55 come after it.
    EXPECT_EQ(port_.read(4), (std::vector<std::uint8_t>{'0', '1', '1', 0x55}));
    EXPECT_TRUE(port_.quietFor()) << "only the stray bytes named";
    EXPECT_EQ(logLinesStartingWith("stray blank 0 31 55").size(), 1u);

    // "*" names every erase; a silent one still has its stray bytes.
    for (int erase = 0; erase < 2; ++erase) {
        ASSERT_TRUE(port_.write(commandFrame(kErase, 0xFF0000, 0)));
        // Erase 0 sends three busy bytes, its status '1' and the stray '2'. For erase 1 the
        // silence swallows the busy bytes along with the status, which leaves only the '2'.
        const auto expected = erase == 0 ? std::vector<std::uint8_t>{'0', '0', '0', '1', '2'}
                                         : std::vector<std::uint8_t>{'2'};
        EXPECT_EQ(port_.read(expected.size()), expected) << "erase " << erase;
        EXPECT_TRUE(port_.quietFor());
    }

    // The write frame's stray '1' comes between its '1' and the data phase, which still takes
    // exactly 512 bytes: the chip waits for data, not for the next frame.
    const auto data = pattern(512, 18);
    ASSERT_TRUE(port_.write(commandFrame(kWrite, 0xFF0200, 2)));
    // The first '1' is the status, the second the stray byte. Both must be read here, or the
    // second would be taken for the status of the data phase.
    EXPECT_EQ(port_.read(2), (std::vector<std::uint8_t>{'1', '1'}));
    ASSERT_TRUE(port_.write(data));
    EXPECT_EQ(port_.readStatus(), std::optional<std::uint8_t>(kDone));
    EXPECT_EQ(readBlock(0xFF0200, 2), data);
    // '4' is the normal answer here: the check at 0xFF0000 also reaches the block just written at
    // 0xFF0200.
    EXPECT_EQ(command(commandFrame(kBlank, 0xFF0000, 0)), '4') << "blank 1 has no stray bytes";
    EXPECT_TRUE(port_.quietFor());
}

TEST_F(Faults, WrongBootReplyLeavesTheStepUndone) {
    ASSERT_NO_FATAL_FAILURE(
        startSim("ZV1064", {"--boot-reply", "sync=0x55", "--answer", "sync:1=0x11"}));
    ASSERT_NO_FATAL_FAILURE(openPort(9600));
    // This is sync 0. It counts although its reply is wrong, which makes the next 0x18 sync 1, the
    // one --answer names.
    ASSERT_TRUE(port_.write({0x18}));
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x55));
    // Not synced: a load frame is not taken.
    ASSERT_TRUE(port_.write(loadFrame(demoLoader())));
    EXPECT_TRUE(port_.quietFor());
    // --answer wins over --boot-reply for sync 1.
    ASSERT_TRUE(port_.write({0x18}));
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11));
    ASSERT_TRUE(port_.write(loadFrame(demoLoader())));
    // The load is taken now because sync 1 got the right reply; a sync counts as done only when
    // 0x11 went out.
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x01));
}

TEST_F(Faults, SilentWriteFrameLeavesTheLoaderWaitingForData) {
    ASSERT_NO_FATAL_FAILURE(startZv1064({"--silent", "write:0", "--stall-ms", "200"}));
    const auto data = pattern(512, 13);
    ASSERT_TRUE(port_.write(commandFrame(kWrite, 0xFF0000, 2)));
    // The wait is three times the stall limit, so it also shows that giving up on the data sends
    // no byte.
    EXPECT_TRUE(port_.quietFor(milliseconds(600)));
    // The host gives up waiting and resynchronises; then the block goes again.
    ASSERT_TRUE(port_.write({0x00}));
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(kRefused));
    // The repeat is write frame 1, so its '1' is sent and the data phase can begin.
    EXPECT_EQ(writeBlock(0xFF0000, data), kDone);
    EXPECT_EQ(readBlock(0xFF0000, 2), data);
    // The log gives the withheld status in hex: 31 is '1'.
    EXPECT_EQ(logLinesStartingWith("mute write 0 31").size(), 1u);
}

TEST_F(Faults, SilentEraseStillErases) {
    ASSERT_NO_FATAL_FAILURE(startZv1064({"--silent", "erase:*"}));
    ASSERT_EQ(writeBlock(0xFF0000, pattern(512, 14)), kDone);
    ASSERT_TRUE(port_.write(commandFrame(kErase, 0xFF0000, 0)));
    EXPECT_TRUE(port_.quietFor());
    // The block written above would make this check answer '4', so kDone proves that the silent
    // erase did its work.
    EXPECT_EQ(command(commandFrame(kBlank, 0xFF0000, 0)), kDone);
}

TEST_F(Faults, NoResyncNeverAnswersTheZero) {
    ASSERT_NO_FATAL_FAILURE(startZv1064({"--no-resync"}));
    ASSERT_TRUE(port_.write({0x00}));
    EXPECT_TRUE(port_.quietFor());
    // The unanswered 0x00 must not be kept as the first byte of this frame, or every later byte
    // would be shifted by one.
    EXPECT_EQ(command(commandFrame(kBlank, 0xFF0000, 0)), kDone);
}

TEST_F(Faults, BusyBytesComeBeforeEveryStatusButTheResyncAnswer) {
    ASSERT_NO_FATAL_FAILURE(startZv1064({"--busy", "2"}));
    ASSERT_TRUE(port_.write(commandFrame(kBlank, 0xFF0000, 0)));
    // Blank check sends one busy byte of its own.
    EXPECT_EQ(port_.read(4), (std::vector<std::uint8_t>{'0', '0', '0', '1'}));
    ASSERT_TRUE(port_.write(commandFrame(kWrite, 0xFF0000, 2)));
    EXPECT_EQ(port_.read(3), (std::vector<std::uint8_t>{'0', '0', '1'}));
    ASSERT_TRUE(port_.write(pattern(512, 1)));
    EXPECT_EQ(port_.read(3), (std::vector<std::uint8_t>{'0', '0', '1'}));
    ASSERT_TRUE(port_.write({0x00}));
    // With busy bytes in front, the first byte read here would be '0'.
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(kRefused));
    EXPECT_TRUE(port_.quietFor(milliseconds(200))) << "one byte per 0x00";
}

TEST_F(Faults, ShortReadStopsTheDataPhase) {
    // The value is a byte count, not a status: read 0 stops after 100 of its 512 data bytes.
    ASSERT_NO_FATAL_FAILURE(startZv1064({"--short-read", "read:0=100"}));
    ASSERT_EQ(writeBlock(0xFF0000, pattern(512, 15)), kDone);
    ASSERT_EQ(command(commandFrame(kRead, 0xFF0000, 2)), kDone);
    EXPECT_EQ(port_.read(100).size(), 100u);
    EXPECT_TRUE(port_.quietFor()) << "nothing after the 100 bytes";
    // The next read is whole.
    EXPECT_EQ(readBlock(0xFF0000, 2), pattern(512, 15));
}

TEST_F(Faults, DelayAndLatencyHoldTheStatusBack) {
    ASSERT_NO_FATAL_FAILURE(startZv1064({"--latency", "100", "--delay", "erase:0=300"}));
    // Taken before the frame is sent, so the measured time covers the whole wait. The two options
    // add up, 100 + 300 = 400 ms, and only a lower bound is checked, so a slow machine cannot fail
    // it.
    const auto start = Clock::now();
    ASSERT_TRUE(port_.write(commandFrame(kErase, 0xFF0000, 0)));
    // An erase sends '0' bytes ahead of its status, and readStatus passes over them.
    ASSERT_EQ(port_.readStatus(), std::optional<std::uint8_t>(kDone));
    EXPECT_GE(Clock::now() - start, milliseconds(400));
}

TEST_F(Faults, QuietTimeOfADelayedAnswerIsNoStall) {
    // The data phase starts when the delayed '1' has gone out, not when the frame came in.
    ASSERT_NO_FATAL_FAILURE(startZv1064({"--delay", "write:0=1500", "--stall-ms", "1000"}));
    const auto data = pattern(512, 17);
    EXPECT_EQ(writeBlock(0xFF0000, data), kDone);
    EXPECT_EQ(readBlock(0xFF0000, 2), data);
}

TEST_F(Faults, HangupAfterClosesTheLineAndExits) {
    // The count includes boot bytes: 0x18 is the first and the two bytes below make three. A full
    // boot exchange would pass the limit long before the loader ran.
    ASSERT_NO_FATAL_FAILURE(startSim("ZV1064", {"--hangup-after", "3"}));
    ASSERT_NO_FATAL_FAILURE(openPort(9600));
    ASSERT_TRUE(port_.write({0x18}));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11));
    ASSERT_TRUE(port_.write({0x00, 0x01}));
    EXPECT_TRUE(port_.read(1, milliseconds(5000)).empty());
    EXPECT_TRUE(port_.hungUp());
    EXPECT_EQ(sim_.waitExit(std::chrono::seconds(10)), std::optional<int>(0));
    // The exit must take the link away too; symlink_status would still see one whose target is
    // gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(linkPath())));
    EXPECT_EQ(logLinesStartingWith("hangup 3").size(), 1u);
}

TEST_F(Faults, AutoResetTakesTheLoaderBackToTheBootRom) {
    ASSERT_NO_FATAL_FAILURE(startZv1064({"--auto-reset"}));
    const auto data = pattern(512, 16);
    // Written before the reset, so that the read at the end can show the flash survived it.
    ASSERT_EQ(writeBlock(0xFF4000, data), kDone);
    // The first boot ran at 9600 and 57600. Syncing at 19200 picks the other clock entry, whose
    // second rate is 115200, so the check byte below goes out at that rate and not at 57600.
    ASSERT_TRUE(port_.setRate(19200));
    ASSERT_TRUE(port_.write({0x18}));
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11));
    // The rest of the boot exchange, at the rate this sync picked; the flash is kept.
    ASSERT_TRUE(port_.write(loadFrame(demoLoader())));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x01));
    ASSERT_TRUE(port_.write({0x18}));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>(0x11));
    ASSERT_TRUE(port_.write({0x40, 0, 0, 0, 0}));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>('1'));
    ASSERT_TRUE(port_.setRate(115200));
    ASSERT_TRUE(port_.write({0xE8}));
    ASSERT_EQ(port_.readByte(), std::optional<std::uint8_t>('1'));
    EXPECT_EQ(readBlock(0xFF4000, 2), data);
}

TEST_F(Faults, WithoutAutoResetTheSyncIsNotHeard) {
    ASSERT_NO_FATAL_FAILURE(startZv1064({}));
    ASSERT_TRUE(port_.setRate(9600));
    ASSERT_TRUE(port_.write({0x18}));
    EXPECT_TRUE(port_.quietFor());
    ASSERT_TRUE(port_.setRate(57600));
    // The loader still answers at its own rate, so the 0x18 neither reset it nor became part of
    // this frame.
    EXPECT_EQ(command(commandFrame(kBlank, 0xFF0000, 0)), kDone);
}

TEST_F(Faults, PaceHoldsTheLineToTenBitsPerByte) {
    ASSERT_NO_FATAL_FAILURE(startZv1064({"--pace"}));
    // The count is in units of 256 bytes: 8 asks for 2048 data bytes, and the status and one more
    // byte bring the reply to 2050.
    ASSERT_TRUE(port_.write(commandFrame(kRead, 0xFF0000, 8)));
    const auto start = Clock::now();
    // The long timeout only limits a failing run; the test measures the shortest time, not the
    // longest.
    const auto got = port_.read(2050, milliseconds(10000));
    const auto took = Clock::now() - start;
    ASSERT_EQ(got.size(), 2050u);
    // 2050 bytes of ten bits at 57600 take 356 ms; the eight frame bytes before them 1.4 ms.
    EXPECT_GE(took, milliseconds(350));
}

} // namespace
} // namespace zelvo::simtest
