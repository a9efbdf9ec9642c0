// DTR and RTS set by the program for a board's reset and boot-mode pins, watched through the
// stand-in for a driver's modem lines: each line where it was put and left there (RTS no longer
// follows the bytes, in software or in the kernel's RS-485 mode), the output drained before a
// line moves, the rate changed in place without a line moving, ports without modem lines, and a
// whole sequence through the link with its waits on a clock of the test's.

#include "chipdef/line_sequence.h"
#include "common/progress_bar.h"
#include "link/loader_protocol.h"
#include "link/serial_link.h"
#include "platform/posix/kernel_termios2.h" // to read back a rate that has no B constant
#include "platform/serial_port.h"
#include "tests/platform/modem_line_fake.h"
#include "tests/platform/pseudo_terminal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/ioctl.h>
#include <thread>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

class SerialPortLines : public ::testing::Test {
protected:
    Events takeEvents() {
        Events events;
        events.swap(fake->events);
        return events;
    }
    void openPort() {
        ASSERT_EQ(port->open(pty.device(), 9600), PortOpenError::Ok);
        takeEvents();
    }
    void writeBytes(std::size_t count) {
        const std::vector<std::uint8_t> bytes(count, 0x55);
        ASSERT_TRUE(port->write(bytes.data(), bytes.size()));
        ASSERT_EQ(pty.receive(count, 2s).size(), count);
    }
    void readOnce() {
        std::uint8_t byte = 0;
        ASSERT_TRUE(port->read(&byte, 1).ok);
    }
    bool set(ModemLine line, bool on) {
        return port->setModemLine(line, on) == ModemLineResult::Set;
    }

    test::PseudoTerminal pty;
    test::ScopedModemLineFake fake;
    std::unique_ptr<SerialPort> port = makeSystemSerialPort();
};

TEST_F(SerialPortLines, ALineSetStaysWhereItWasPutUntilTheClose) {
    openPort();
    ASSERT_TRUE(set(ModemLine::Dtr, false));
    ASSERT_TRUE(set(ModemLine::Rts, true));
    EXPECT_EQ(takeEvents(), (Events{"DTR-", "RTS+"}));

    writeBytes(20);
    readOnce();
    writeBytes(1);
    EXPECT_EQ(takeEvents(), Events{}) << "RTS no longer follows the bytes";
    EXPECT_EQ(fake->lines, TIOCM_RTS);

    // The next connection starts as every connection does.
    port->close();
    ASSERT_EQ(port->open(pty.device(), 9600), PortOpenError::Ok);
    EXPECT_EQ(takeEvents(), (Events{"DTR+", "RTS-"}));
    writeBytes(1);
    readOnce();
    EXPECT_EQ(takeEvents(), (Events{"RTS+", "drain", "RTS-"}));
}

TEST_F(SerialPortLines, TheBytesWrittenLeaveBeforeALineMoves) {
    openPort();
    writeBytes(5);
    EXPECT_EQ(takeEvents(), Events{"RTS+"});
    ASSERT_TRUE(set(ModemLine::Dtr, false));
    ASSERT_TRUE(set(ModemLine::Rts, false));
    EXPECT_EQ(takeEvents(), (Events{"drain", "DTR-", "RTS-"})) << "one drain: nothing new after it";
}

TEST_F(SerialPortLines, TakingRtsSwitchesTheKernelsRs485ModeOffAndCloseBringsItBack) {
    fake->hasRs485 = true;
    fake->rs485.flags = SER_RS485_RX_DURING_TX;
    const serial_rs485 before = fake->rs485;
    openPort();
    ASSERT_NE(fake->rs485.flags & SER_RS485_ENABLED, 0U);

    ASSERT_TRUE(set(ModemLine::Dtr, true));
    EXPECT_EQ(takeEvents(), Events{"DTR+"}) << "DTR leaves the kernel's RTS alone";
    ASSERT_TRUE(set(ModemLine::Rts, true));
    EXPECT_EQ(takeEvents(), (Events{"rs485 " + std::to_string(SER_RS485_RX_DURING_TX), "RTS+"}));
    EXPECT_EQ(fake->rs485.flags & SER_RS485_ENABLED, 0U);
    writeBytes(3);
    readOnce();
    EXPECT_EQ(takeEvents(), Events{});

    port->close();
    EXPECT_EQ(fake->rs485.flags, before.flags);
}

TEST_F(SerialPortLines, TheRateChangesInPlaceWithTheLinesAsTheyAre) {
    openPort();
    ASSERT_TRUE(set(ModemLine::Dtr, false));
    ASSERT_TRUE(set(ModemLine::Rts, true));
    writeBytes(4);
    takeEvents();
    // Bytes that came at the old rate are dropped with it.
    pty.send({0x31, 0x32});
    std::this_thread::sleep_for(50ms);

    ASSERT_EQ(port->changeRate(38400), PortOpenError::Ok);
    const termios settings = pty.slaveSettings();
    EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B38400));
    EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
#if defined(ZELVO_HAVE_TERMIOS2)
    ASSERT_EQ(port->changeRate(250000), PortOpenError::Ok);
    termios2 tio{};
    ASSERT_EQ(::ioctl(pty.slave(), TCGETS2, &tio), 0);
    EXPECT_EQ(tio.c_ospeed, 250000U);
#endif
    EXPECT_EQ(takeEvents(), Events{"drain"}) << "the last bytes leave at the old rate";
    EXPECT_EQ(fake->lines, TIOCM_RTS);
    std::uint8_t byte = 0;
    EXPECT_EQ(port->read(&byte, 1).count, 0U);

    EXPECT_EQ(port->changeRate(0), PortOpenError::CannotApplySettings);
    port->close();
    EXPECT_EQ(port->changeRate(9600), PortOpenError::CannotApplySettings);
}

TEST_F(SerialPortLines, WhatAPortWithoutModemLinesOrAFailingOneAnswers) {
    fake->hasModemLines = false;
    openPort();
    EXPECT_EQ(port->setModemLine(ModemLine::Rts, true), ModemLineResult::NoModemLines);
    EXPECT_EQ(port->setModemLine(ModemLine::Dtr, false), ModemLineResult::NoModemLines);
    writeBytes(2);
    readOnce();

    fake->hasModemLines = true;
    fake->modemLineError = EIO;
    EXPECT_EQ(port->setModemLine(ModemLine::Dtr, true), ModemLineResult::Failed);
    port->close();
    fake->modemLineError = 0;
    EXPECT_EQ(port->setModemLine(ModemLine::Dtr, true), ModemLineResult::Failed) << "closed";
}

// ---- A whole sequence through the link ------------------------------------------------------

/// Notes each wait among the fake's line events, and lets no real time pass.
class WaitRecordingClock final : public Clock {
public:
    std::int64_t nowSeconds() override { return 1'000 + millis_ / 1000; }
    void sleep(std::chrono::milliseconds duration) override {
        millis_ += duration.count();
        test::modemLineFake().events.push_back("wait " + std::to_string(duration.count()));
    }

private:
    std::int64_t millis_ = 0;
};

class NoReports final : public Reporter {
public:
    using Reporter::ReportFatal;
    using Reporter::ReportMessage;
    void ReportMessage(int id, Severity, Outcome, const std::string&) override {
        ADD_FAILURE() << "report " << id;
    }
    [[noreturn]] void ReportFatal(int id, Severity, const std::string&) override {
        ADD_FAILURE() << "fatal report " << id;
        std::abort();
    }
    void repaint() override {}
};

TEST_F(SerialPortLines, ASequenceSetsItsLinesInOrderWithItsWaitsBetween) {
    WaitRecordingClock clock;
    NoReports reports;
    SerialLink link(*port, clock, reports, [this](int) { return pty.device(); });
    ASSERT_EQ(link.Open(1, 9600), 0);
    takeEvents();

    const ParsedLineSequence boot =
        parseLineSequence("RTS=1, DTR=1, wait 10, RTS=0, wait 50, DTR=0");
    ASSERT_FALSE(boot.error);
    EXPECT_EQ(link.RunLineSequence(boot.steps), LineSequenceOutcome::Done);
    EXPECT_EQ(takeEvents(), (Events{"RTS+", "DTR+", "wait 10", "RTS-", "wait 50", "DTR-"}));

    link.SendByte(0x18);
    ASSERT_EQ(pty.receive(1, 2s).size(), 1U);
    EXPECT_EQ(takeEvents(), Events{}) << "the first byte leaves RTS where the sequence put it";

    fake->hasModemLines = false;
    EXPECT_EQ(link.RunLineSequence(boot.steps), LineSequenceOutcome::NoModemLines);
    EXPECT_EQ(takeEvents(), (Events{"drain", "wait 10", "wait 50"})) << "the byte leaves first";

    fake->hasModemLines = true;
    fake->modemLineError = EIO;
    EXPECT_EQ(link.RunLineSequence(boot.steps), LineSequenceOutcome::Failed);
    EXPECT_EQ(takeEvents(), Events{}) << "nothing after the line that failed";
}

TEST_F(SerialPortLines, AWrittenBlockThroughTheLoaderProtocolTurnsTheLineTwice) {
    // Three blocks as Write + Verify sends them, through the link and the loader protocol, with
    // a chip on the pseudo-terminal that answers the frame after two busy bytes and the data at
    // once. With RTS following the bytes in software, each block costs one raise and one drop
    // per round trip, the drop after the output has drained, and no request more.
    WaitRecordingClock clock;
    NoReports reports;
    SerialLink link(*port, clock, reports, [this](int) { return pty.device(); });
    ProgressBar bar;
    LoaderProtocol protocol(link, bar, reports);
    ASSERT_EQ(link.Open(1, 115200), 0);
    takeEvents();

    constexpr int kBlocks = 3;
    std::vector<std::vector<std::uint8_t>> heard;
    std::thread chip([&] {
        for (int block = 0; block < kBlocks; ++block) {
            heard.push_back(pty.receive(8, 2s));
            pty.send({LoaderStatus::Busy, LoaderStatus::Busy, LoaderStatus::Done});
            heard.push_back(pty.receive(512, 2s));
            pty.send({LoaderStatus::Done});
        }
    });
    for (int block = 0; block < kBlocks; ++block) {
        EXPECT_EQ(protocol.ReadWriteCommand(0xFA, static_cast<std::uint8_t>(block * 2), 2, false),
                  LoaderStatus::Done);
        std::uint8_t next = 0;
        EXPECT_EQ(protocol.SendBlockData(512, [&] { return next++; }), LoaderStatus::Done);
        EXPECT_EQ(takeEvents(), (Events{"RTS+", "drain", "RTS-", "RTS+", "drain", "RTS-"}))
            << "block " << block;
    }
    chip.join();
    ASSERT_EQ(heard.size(), 2U * kBlocks);
    for (int block = 0; block < kBlocks; ++block) {
        const auto& frame = heard[2 * static_cast<std::size_t>(block)];
        EXPECT_EQ(frame.size(), 8U) << "block " << block;
        const auto& data = heard[2 * static_cast<std::size_t>(block) + 1];
        ASSERT_EQ(data.size(), 512U) << "block " << block;
        for (std::size_t i = 0; i < data.size(); ++i) {
            ASSERT_EQ(data[i], static_cast<std::uint8_t>(i)) << "block " << block << " at " << i;
        }
    }
}

} // namespace
} // namespace zelvo
