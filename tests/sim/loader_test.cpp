// The loader side of zelvo-sim: the command frames, the flash model, the refusals and the
// resynchronisation.

#include "sim_fixture.h"

#include <algorithm>
#include <thread>

namespace zelvo::simtest {
namespace {

using std::chrono::milliseconds;

class Loader : public SimFixture {
protected:
    /// ZV1064: 64 KiB at FF0000-FFFFFF, boot at 9600, loader at 57600.
    void startZv1064(const std::vector<std::string>& extra = {}) {
        ASSERT_NO_FATAL_FAILURE(startSim("ZV1064", extra));
        ASSERT_NO_FATAL_FAILURE(bootToLoader(9600, 57600));
    }
    /// QK7010: FC8000-FDFFFF, FE8000-FFFFFF (a hole at FE0000-FE7FFF), loader at 115200.
    void startQk7010(const std::vector<std::string>& extra = {}) {
        ASSERT_NO_FATAL_FAILURE(startSim("QK7010", extra));
        ASSERT_NO_FATAL_FAILURE(bootToLoader(9600, 115200));
    }
    /// Sends single 0x00 bytes, reading one byte after each, until a '2' comes, as the host
    /// does. The number of 0x00 bytes it took (0 when 20 were not enough); the bytes read go to
    /// `replies`.
    int resync(milliseconds perByte, std::vector<std::uint8_t>& replies) {
        for (int sent = 1; sent <= 20; ++sent) {
            if (!port_.write({0x00})) {
                return 0;
            }
            const auto byte = port_.readByte(perByte);
            if (byte) {
                replies.push_back(*byte);
            }
            if (byte == std::optional<std::uint8_t>(kRefused)) {
                return sent;
            }
        }
        return 0;
    }
};

TEST_F(Loader, WriteThenReadReturnsTheBlock) {
    ASSERT_NO_FATAL_FAILURE(startZv1064());
    const auto data = pattern(512, 1);
    ASSERT_EQ(writeBlock(0xFF1000, data), kDone);
    EXPECT_EQ(readBlock(0xFF1000, 2), data);
    // Longer reads around it: the erased neighbours and the block where it belongs.
    std::vector<std::uint8_t> around(1024, 0xFF);
    std::copy(data.begin(), data.end(), around.begin() + 512);
    EXPECT_EQ(readBlock(0xFF0E00, 4), around);
    std::vector<std::uint8_t> after(2048, 0xFF);
    std::copy(data.begin(), data.end(), after.begin());
    EXPECT_EQ(readBlock(0xFF1000, 8), after);
}

TEST_F(Loader, ProgrammingOnlyClearsBits) {
    ASSERT_NO_FATAL_FAILURE(startZv1064());
    const auto first = pattern(512, 2);
    const auto second = pattern(512, 3);
    std::vector<std::uint8_t> both(512);
    std::transform(first.begin(), first.end(), second.begin(), both.begin(),
                   [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a & b); });
    ASSERT_NE(both, second);
    ASSERT_EQ(writeBlock(0xFF2000, first), kDone);
    // Bits set in the new data but cleared in the cells stay cleared: the verify fails.
    EXPECT_EQ(writeBlock(0xFF2000, second), kRefused);
    EXPECT_EQ(readBlock(0xFF2000, 2), both);
    // Data that only clears further bits verifies.
    std::vector<std::uint8_t> fewer = both;
    for (std::size_t i = 0; i < fewer.size(); i += 3) {
        fewer[i] = static_cast<std::uint8_t>(fewer[i] & 0x5A);
    }
    EXPECT_EQ(writeBlock(0xFF2000, fewer), kDone);
    EXPECT_EQ(readBlock(0xFF2000, 2), fewer);
}

TEST_F(Loader, EraseAndBlankCheck) {
    ASSERT_NO_FATAL_FAILURE(startZv1064());
    EXPECT_EQ(command(commandFrame(kBlank, 0xFF0000, 0)), kDone);
    ASSERT_EQ(writeBlock(0xFFFE00, std::vector<std::uint8_t>(512, 0x7F)), kDone);
    EXPECT_EQ(command(commandFrame(kBlank, 0xFF0000, 0)), '4');
    ASSERT_TRUE(port_.write(commandFrame(kErase, 0xFF0000, 0)));
    std::vector<std::uint8_t> answer;
    while (answer.empty() || answer.back() == '0') {
        const auto byte = port_.readByte();
        ASSERT_TRUE(byte.has_value()) << "no erase status";
        answer.push_back(*byte);
    }
    EXPECT_GE(answer.size(), 2u) << "busy bytes before the status";
    EXPECT_EQ(answer.back(), kDone);
    EXPECT_EQ(command(commandFrame(kBlank, 0xFF0000, 0)), kDone);
    EXPECT_EQ(readBlock(0xFFFE00, 2), std::vector<std::uint8_t>(512, 0xFF));
}

struct RefusedCase {
    const char* name;
    std::array<std::uint8_t, 8> frame;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedFrame : public Loader, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFrame, AnsweredTwoAndMemoryUntouched) {
    ASSERT_NO_FATAL_FAILURE(startQk7010({"--flash-file", file("flash.bin")}));
    EXPECT_EQ(command(GetParam().frame), kRefused);
    // Waiting for a frame again (not in a data phase): the next frame is answered.
    EXPECT_EQ(command(commandFrame(kBlank, 0xFF0000, 0)), kDone);
    EXPECT_TRUE(logLinesStartingWith("rx write-data").empty());
    EXPECT_TRUE(logLinesStartingWith("tx read-data").empty());
    EXPECT_EQ(readFile(file("flash.bin")), std::vector<std::uint8_t>(0x30000, 0xFF));
}

std::array<std::uint8_t, 8> with(std::array<std::uint8_t, 8> frame, std::size_t at,
                                 std::uint8_t value) {
    frame[at] = value;
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Qk7010, RefusedFrame,
    ::testing::Values(
        RefusedCase{"UnknownOpcode", with(commandFrame(kWrite, 0xFF0000, 2), 0, 0x58)},
        RefusedCase{"LowAddressByteSet", with(commandFrame(kWrite, 0xFF0000, 2), 1, 0x10)},
        RefusedCase{"Byte4Set", with(commandFrame(kRead, 0xFF0000, 2), 4, 0x01)},
        RefusedCase{"Byte5Set", with(commandFrame(kErase, 0xFF0000, 0), 5, 0x01)},
        RefusedCase{"FlagMissingForBankFF", with(commandFrame(kWrite, 0xFF0000, 2), 7, 0x00)},
        RefusedCase{"FlagSetForOtherBank", with(commandFrame(kRead, 0xFD0000, 2), 7, 0x01)},
        RefusedCase{"BlankCheckWithoutFlag", with(commandFrame(kBlank, 0xFD0000, 0), 7, 0x00)},
        RefusedCase{"WriteOfFourUnits", commandFrame(kWrite, 0xFF0000, 4)},
        RefusedCase{"ReadOfThreeUnits", commandFrame(kRead, 0xFF0000, 3)},
        RefusedCase{"EraseWithALength", commandFrame(kErase, 0xFF0000, 1)},
        RefusedCase{"WriteInTheHole", commandFrame(kWrite, 0xFE4000, 2)},
        RefusedCase{"ReadInTheHole", commandFrame(kRead, 0xFE0000, 8)},
        RefusedCase{"WriteEndingInTheHole", commandFrame(kWrite, 0xFDFF00, 2)},
        RefusedCase{"ReadStartingInTheHole", commandFrame(kRead, 0xFE7F00, 2)},
        RefusedCase{"WriteBelowTheFlash", commandFrame(kWrite, 0xFC7E00, 2)},
        RefusedCase{"ReadPastTheTop", commandFrame(kRead, 0xFFFC00, 8)},
        RefusedCase{"EraseOfABankItLacks", commandFrame(kErase, 0x120000, 0)},
        RefusedCase{"BlankCheckOfBankZero", commandFrame(kBlank, 0x000000, 0)}),
    [](const ::testing::TestParamInfo<RefusedCase>& p) { return p.param.name; });

TEST_F(Loader, BlocksAcrossTouchingRangesAreWhole) {
    ASSERT_NO_FATAL_FAILURE(startQk7010());
    // FCFF00-FD00FF lies in FC8000-FCFFFF and FD0000-FDFFFF, which touch.
    const auto data = pattern(512, 5);
    ASSERT_EQ(writeBlock(0xFCFF00, data), kDone);
    EXPECT_EQ(readBlock(0xFCFF00, 2), data);
    // The last block below the hole and the first above it.
    ASSERT_EQ(writeBlock(0xFDFE00, data), kDone);
    ASSERT_EQ(writeBlock(0xFE8000, data), kDone);
    EXPECT_EQ(readBlock(0xFE8000, 2), data);
}

TEST_F(Loader, ZeroWhereAFrameStartsIsAnsweredAtOnce) {
    ASSERT_NO_FATAL_FAILURE(startZv1064());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(port_.write({0x00}));
        EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(kRefused));
        EXPECT_TRUE(port_.quietFor(milliseconds(100))) << "one byte per 0x00";
    }
    EXPECT_EQ(command(commandFrame(kBlank, 0xFF0000, 0)), kDone);
}

class ResyncInsideAFrame : public Loader, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ResyncInsideAFrame, ZerosBringTheLoaderBack) {
    // A long stall limit: the zeros below always complete the frame, however slow the machine.
    ASSERT_NO_FATAL_FAILURE(
        startZv1064({"--flash-file", file("flash.bin"), "--stall-ms", "60000"}));
    const std::size_t sentBytes = GetParam();
    const auto frame = commandFrame(kWrite, 0xFF1000, 2);
    ASSERT_TRUE(port_.write(std::span(frame).first(sentBytes)));
    std::vector<std::uint8_t> replies;
    const int zeros = resync(milliseconds(150), replies);
    ASSERT_GT(zeros, 0) << "no '2' within 20 zeros";
    // The zeros that complete the frame get no answer but the last; the frame completed with
    // zeros is refused; each zero after it is answered '2'. A slow answer makes the host send
    // more zeros: those answers are still to come.
    const auto completing = static_cast<int>(8 - sentBytes);
    ASSERT_GE(zeros, completing);
    const auto pending = static_cast<std::size_t>(zeros - completing + 1) - replies.size();
    const auto late = port_.read(pending);
    replies.insert(replies.end(), late.begin(), late.end());
    EXPECT_EQ(replies, std::vector<std::uint8_t>(replies.size(), kRefused));
    EXPECT_EQ(logLinesStartingWith("rx write 0 ").size(), 1u);
    // Waiting for a frame now: a further 0x00 is answered '2' at once.
    ASSERT_TRUE(port_.write({0x00}));
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(kRefused));
    EXPECT_TRUE(logLinesStartingWith("rx write-data").empty());
    EXPECT_EQ(readFile(file("flash.bin")), std::vector<std::uint8_t>(0x10000, 0xFF));
    EXPECT_EQ(command(commandFrame(kBlank, 0xFF0000, 0)), kDone);
}

INSTANTIATE_TEST_SUITE_P(FrameBytesSent, ResyncInsideAFrame, ::testing::Range<std::size_t>(1, 8),
                         [](const ::testing::TestParamInfo<std::size_t>& p) {
                             return "After" + std::to_string(p.param);
                         });

TEST_F(Loader, PauseThenZerosAbandonAWriteDataPhase) {
    ASSERT_NO_FATAL_FAILURE(startZv1064({"--stall-ms", "200"}));
    const auto data = pattern(512, 7);
    ASSERT_EQ(command(commandFrame(kWrite, 0xFF3000, 2)), kDone);
    ASSERT_TRUE(port_.write(std::span(data).first(100)));
    // The host waits for a status in vain, then resynchronises: the first 0x00 is answered.
    EXPECT_TRUE(port_.quietFor(milliseconds(600)));
    std::vector<std::uint8_t> replies;
    EXPECT_EQ(resync(milliseconds(5000), replies), 1);
    ASSERT_TRUE(port_.write({0x00}));
    EXPECT_EQ(port_.readByte(), std::optional<std::uint8_t>(kRefused));
    EXPECT_FALSE(logLinesStartingWith("stall write-data").empty());
    // The unfinished block was not programmed, so sending it again works.
    EXPECT_EQ(readBlock(0xFF3000, 2), std::vector<std::uint8_t>(512, 0xFF));
    EXPECT_EQ(writeBlock(0xFF3000, data), kDone);
    EXPECT_EQ(readBlock(0xFF3000, 2), data);
}

TEST_F(Loader, ZerosWithoutAPausePadADataPhase) {
    ASSERT_NO_FATAL_FAILURE(startZv1064({"--stall-ms", "60000"}));
    ASSERT_EQ(command(commandFrame(kWrite, 0xFF3000, 2)), kDone);
    ASSERT_TRUE(port_.write(pattern(500, 8)));
    // Twelve zeros fill the block, whose status follows the twelfth; then '2' for each zero.
    std::vector<std::uint8_t> replies;
    const int zeros = resync(milliseconds(150), replies);
    ASSERT_GT(zeros, 12) << "no '2', or one before the block was full";
    const auto pending = static_cast<std::size_t>(zeros - 12 + 1) - replies.size();
    const auto late = port_.read(pending);
    replies.insert(replies.end(), late.begin(), late.end());
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies[0], kDone) << "the padded block, programmed like any other";
    EXPECT_EQ(std::count(replies.begin(), replies.end(), kRefused),
              static_cast<std::ptrdiff_t>(replies.size() - 1));
    EXPECT_EQ(logLinesStartingWith("rx write-data 0 ").size(), 1u);
    EXPECT_EQ(command(commandFrame(kBlank, 0xFF0000, 0)), '4');
}

TEST_F(Loader, StateKeptAcrossCloseAndReopen) {
    ASSERT_NO_FATAL_FAILURE(startZv1064());
    const auto data = pattern(512, 9);
    ASSERT_EQ(writeBlock(0xFF8000, data), kDone);
    port_.close();
    std::this_thread::sleep_for(milliseconds(50));
    // Still the loader: the boot ROM's sync is not heard at the first rate.
    ASSERT_NO_FATAL_FAILURE(openPort(9600));
    ASSERT_TRUE(port_.write({0x18}));
    EXPECT_TRUE(port_.quietFor());
    port_.close();
    ASSERT_NO_FATAL_FAILURE(openPort(57600));
    EXPECT_EQ(readBlock(0xFF8000, 2), data);
}

} // namespace
} // namespace zelvo::simtest
