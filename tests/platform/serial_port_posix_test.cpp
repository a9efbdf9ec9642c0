// The termios serial port, driven through pseudo-terminals the tests make themselves.
#include "platform/serial_port.h"
#include "tests/platform/pseudo_terminal.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iostream>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/posix/kernel_termios2.h" // to read back a rate that has no B constant

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::PseudoTerminal;
using test::runUnprivileged;

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

/// Opens `device` in a fresh port object and gives the outcome as an exit status.
int openOutcome(const std::string& device) {
    auto port = makeSystemSerialPort();
    return static_cast<int>(port->open(device, 9600));
}

class SerialPortOnPty : public ::testing::Test {
protected:
    void openPort(std::uint32_t rate = 9600) {
        ASSERT_EQ(port->open(pty.device(), rate), PortOpenError::Ok);
        ASSERT_TRUE(port->isOpen());
    }

    PseudoTerminal pty;
    std::unique_ptr<SerialPort> port = makeSystemSerialPort();
};

// --- line settings -------------------------------------------------------------------------

struct RateCase {
    std::uint32_t rate;
    speed_t code;
};

void PrintTo(const RateCase& c, std::ostream* out) {
    *out << c.rate << " baud";
}

class SerialPortRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(SerialPortRates, MakesTheLineRawEightNOneAtTheAskedRate) {
    PseudoTerminal pty;
    auto port = makeSystemSerialPort();
    ASSERT_EQ(port->open(pty.device(), GetParam().rate), PortOpenError::Ok);

    const termios tio = pty.slaveSettings();
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_iflag &
                  (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | INPCK | BRKINT),
              0u);
    EXPECT_EQ(tio.c_oflag & (OPOST | ONLCR), 0u);
    // A read must never wait in the driver for a first byte.
    EXPECT_FALSE(tio.c_cc[VMIN] > 0 && tio.c_cc[VTIME] > 0);
    EXPECT_EQ(::cfgetospeed(&tio), GetParam().code);
    EXPECT_EQ(::cfgetispeed(&tio), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(StandardRates, SerialPortRates,
                         ::testing::Values(RateCase{1200, B1200}, RateCase{9600, B9600},
                                           RateCase{19200, B19200}, RateCase{57600, B57600},
                                           RateCase{115200, B115200}, RateCase{921600, B921600}),
                         [](const auto& rateOrCount) {
                             return std::to_string(rateOrCount.param.rate);
                         });

TEST_F(SerialPortOnPty, SetsARateWithoutItsOwnConstantThroughTermios2) {
#if defined(ZELVO_HAVE_TERMIOS2)
    openPort(250000);
    termios2 tio{};
    ASSERT_EQ(::ioctl(pty.slave(), TCGETS2, &tio), 0);
    EXPECT_EQ(tio.c_ospeed, 250000u);
    EXPECT_EQ(tio.c_ispeed, 250000u);
    EXPECT_EQ(tio.c_cflag & CBAUD, 0010000u); // BOTHER
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
#else
    GTEST_SKIP() << "arbitrary rates need Linux termios2";
#endif
}

TEST_F(SerialPortOnPty, RateZeroIsRefusedButLeavesThePortOpen) {
    EXPECT_EQ(port->open(pty.device(), 0), PortOpenError::CannotApplySettings);
    EXPECT_TRUE(port->isOpen());
    port->close();
    EXPECT_FALSE(port->isOpen());
    openPort();
}

// --- reading and writing --------------------------------------------------------------------

struct SilentReadCase {
    std::size_t count;
    std::chrono::milliseconds atLeast;
    std::chrono::milliseconds atMost;
};

void PrintTo(const SilentReadCase& c, std::ostream* out) {
    *out << c.count << " bytes";
}

class SilentRead : public ::testing::TestWithParam<SilentReadCase> {};

// 100 ms per byte asked for plus 100 ms: one byte gives up after about 200 ms, three after 400.
TEST_P(SilentRead, ReturnsNothingAfterTheTotalTimeOut) {
    PseudoTerminal pty;
    auto port = makeSystemSerialPort();
    ASSERT_EQ(port->open(pty.device(), 9600), PortOpenError::Ok);
    std::vector<std::uint8_t> buffer(GetParam().count, 0xAA);

    const auto start = Clock::now();
    const PortReadResult result = port->read(buffer.data(), buffer.size());
    const auto took = since(start);

    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.count, 0u);
    EXPECT_GE(took, GetParam().atLeast);
    EXPECT_LE(took, GetParam().atMost);
}

INSTANTIATE_TEST_SUITE_P(Counts, SilentRead,
                         ::testing::Values(SilentReadCase{1, 150ms, 600ms},
                                           SilentReadCase{3, 350ms, 800ms}),
                         [](const auto& rateOrCount) {
                             return std::to_string(rateOrCount.param.count);
                         });

TEST_F(SerialPortOnPty, ReadEndsOneIntervalAfterTheLastByte) {
    openPort();
    pty.send({'a', 'b', 'c'});
    std::uint8_t buffer[10] = {};

    const auto start = Clock::now();
    const PortReadResult result = port->read(buffer, sizeof buffer);
    const auto took = since(start);

    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.count, 3u);
    EXPECT_EQ(std::string(buffer, buffer + 3), "abc");
    // It waits the 100 ms gap for more, but not the 1.1 s a silent ten-byte read may take.
    EXPECT_GE(took, 80ms);
    EXPECT_LT(took, 600ms);
}

TEST_F(SerialPortOnPty, AFullReadReturnsAtOnce) {
    openPort();
    pty.send({1, 2, 3, 4});
    std::uint8_t buffer[4] = {};
    const auto start = Clock::now();
    const PortReadResult result = port->read(buffer, sizeof buffer);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.count, 4u);
    EXPECT_LT(since(start), 80ms);
}

/// The read() calls this thread has made so far, as the kernel counts them; none where the
/// kernel keeps no such count.
std::optional<long long> readCallsSoFar() {
    std::ifstream in("/proc/thread-self/io");
    std::string key;
    long long value = 0;
    while (in >> key >> value) {
        if (key == "syscr:") {
            return value;
        }
    }
    return std::nullopt;
}

/// Sends `pieces` from its own thread after `start`, each after its pause: the chip's side of a
/// data phase that trickles in.
struct Piece {
    std::chrono::microseconds pause;
    std::vector<std::uint8_t> bytes;
};

std::thread sendLater(const PseudoTerminal& pty, std::vector<Piece> pieces) {
    return std::thread([&pty, pieces = std::move(pieces)] {
        for (const Piece& piece : pieces) {
            std::this_thread::sleep_for(piece.pause);
            pty.send(piece.bytes);
        }
    });
}

// A data phase at the line's pace: 48 bytes one by one, a byte time (about 1 ms at 9600 bit/s)
// apart. The request takes them all, and does not wake for each of them.
TEST_F(SerialPortOnPty, ATrickleComesInOneRequestWithFewReads) {
    openPort(9600);
    const std::optional<long long> before = readCallsSoFar();
    const std::optional<long long> calibrated = readCallsSoFar();
    if (!before || !calibrated) {
        GTEST_SKIP() << "the kernel counts no read() calls here";
    }
    std::vector<Piece> pieces = {{20ms, {}}};
    std::vector<std::uint8_t> sent;
    for (std::uint8_t i = 0; i < 48; ++i) {
        pieces.push_back({1ms, {static_cast<std::uint8_t>(0xA0 ^ i)}});
        sent.push_back(static_cast<std::uint8_t>(0xA0 ^ i));
    }
    std::thread chip = sendLater(pty, pieces);

    const long long start = *readCallsSoFar();
    std::vector<std::uint8_t> got(sent.size());
    const PortReadResult result = port->read(got.data(), got.size());
    const long long reads = *readCallsSoFar() - start - (*calibrated - *before);
    chip.join();

    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.count, sent.size());
    EXPECT_EQ(got, sent);
    EXPECT_LE(reads, 8) << "a read per byte would be about 48";
}

// The sleeps between the pieces change neither time-out: a pause shorter than the interval does
// not end the request, and once the line falls silent it ends after the interval (plus at most
// one sleep), long before its total budget.
TEST_F(SerialPortOnPty, APauseWithinTheIntervalKeepsTheRequestGoingSilenceEndsIt) {
    openPort(9600);
    std::thread chip = sendLater(pty, {{10ms, {1, 2, 3, 4}}, {70ms, {5, 6}}, {1ms, {7}}});
    std::vector<std::uint8_t> got(40);

    const auto start = Clock::now();
    const PortReadResult result = port->read(got.data(), got.size());
    const auto took = since(start);
    chip.join();

    ASSERT_TRUE(result.ok);
    got.resize(result.count);
    EXPECT_EQ(got, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7}));
    // The last byte comes after about 81 ms; the request's budget is 4.1 s.
    EXPECT_GE(took, 170ms);
    EXPECT_LT(took, 500ms);
}

TEST_F(SerialPortOnPty, PendingInputCountsWhatCameInAndWasNotRead) {
    EXPECT_EQ(port->pendingInput(), 0u) << "closed";
    openPort();
    EXPECT_EQ(port->pendingInput(), 0u);
    pty.send({1, 2, 3, 4, 5});
    // The pseudo-terminal passes what its master got on to the slave's queue a moment later.
    const auto deadline = Clock::now() + 1s;
    while (port->pendingInput() < 5 && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(port->pendingInput(), 5u);

    std::uint8_t two[2] = {};
    ASSERT_EQ(port->read(two, sizeof two).count, 2u);
    EXPECT_EQ(port->pendingInput(), 3u);
    ASSERT_TRUE(port->discardInput());
    EXPECT_EQ(port->pendingInput(), 0u);
    port->close();
    EXPECT_EQ(port->pendingInput(), 0u);
}

// Bytes a terminal would translate, swallow or act on: NUL, CR, LF, XON, XOFF, 0xFF (a parity
// mark with PARMRK, stripped by ISTRIP), DEL, ^C, ^D, ^Z, ^\ and a high byte.
const std::vector<std::uint8_t> kAwkwardBytes = {0x00, 0x0D, 0x0A, 0x11, 0x13, 0xFF,
                                                 0x7F, 0x03, 0x04, 0x1A, 0x1C, 0x80};

TEST_F(SerialPortOnPty, PassesEveryByteUnchangedBothWays) {
    openPort();

    ASSERT_TRUE(port->write(kAwkwardBytes.data(), kAwkwardBytes.size()));
    EXPECT_EQ(pty.receive(kAwkwardBytes.size() + 1, 300ms), kAwkwardBytes);

    pty.send(kAwkwardBytes);
    std::vector<std::uint8_t> got(kAwkwardBytes.size() + 1);
    const PortReadResult result = port->read(got.data(), got.size());
    ASSERT_TRUE(result.ok);
    got.resize(result.count);
    EXPECT_EQ(got, kAwkwardBytes);
    // Nothing echoed back to the chip.
    EXPECT_TRUE(pty.receive(1, 100ms).empty());
}

TEST_F(SerialPortOnPty, DiscardDropsWhatCameInButNotWhatComesLaterNorTheOutput) {
    openPort();
    pty.send({0x31, 0x32, 0x33});
    const std::vector<std::uint8_t> out = {0x48, 0x00, 0x80};
    ASSERT_TRUE(port->write(out.data(), out.size()));
    ASSERT_TRUE(port->discardInput());

    std::uint8_t got[4] = {};
    PortReadResult result = port->read(got, 1);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.count, 0U) << "the bytes that came before the discard are gone";
    EXPECT_EQ(pty.receive(out.size() + 1, 300ms), out) << "what the port sent still goes out";

    pty.send({0x34, 0x35});
    result = port->read(got, sizeof got);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + result.count),
              (std::vector<std::uint8_t>{0x34, 0x35}));
}

TEST_F(SerialPortOnPty, HangUpFailsAReadInProgressAndLaterWrites) {
    openPort();
    std::thread unplug([this] {
        std::this_thread::sleep_for(100ms);
        pty.closeMaster();
    });
    std::uint8_t buffer[10] = {};
    const auto start = Clock::now();
    const PortReadResult result = port->read(buffer, sizeof buffer);
    const auto took = since(start);
    unplug.join();

    EXPECT_FALSE(result.ok);
    EXPECT_LT(took, 600ms) << "a silent ten-byte read would end only after 1.1 s";

    const auto again = Clock::now();
    EXPECT_FALSE(port->read(buffer, 1).ok);
    EXPECT_LT(since(again), 100ms);
    const std::uint8_t byte = 0x55;
    EXPECT_FALSE(port->write(&byte, 1));
    port->close();
    EXPECT_FALSE(port->isOpen());
}

TEST_F(SerialPortOnPty, AClosedPortRefusesRequestsAndClosesTwice) {
    std::uint8_t byte = 0;
    EXPECT_FALSE(port->read(&byte, 1).ok);
    EXPECT_FALSE(port->write(&byte, 1));
    EXPECT_FALSE(port->discardInput());
    openPort();
    port->close();
    port->close();
    EXPECT_FALSE(port->isOpen());
    EXPECT_FALSE(port->read(&byte, 1).ok);
    EXPECT_FALSE(port->write(&byte, 1));
    EXPECT_FALSE(port->discardInput());
}

// Not a speed target: shows that single-byte writes are not each followed by a drain (the
// figure goes to the test log). The bytes must still all arrive, in order.
TEST_F(SerialPortOnPty, ManySingleByteWritesArriveInOrder) {
    constexpr std::size_t kBytes = 1000;
    openPort(115200);
    std::vector<std::uint8_t> received;
    std::thread chip([&] { received = pty.receive(kBytes, 10s); });

    const auto start = Clock::now();
    bool allWritten = true;
    for (std::size_t i = 0; i < kBytes; ++i) {
        const auto byte = static_cast<std::uint8_t>(i * 7);
        allWritten = port->write(&byte, 1) && allWritten;
    }
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    chip.join();

    std::cout << "[ measure  ] " << kBytes << " one-byte writes on a pty: " << took << " ms\n";
    RecordProperty("single_byte_writes_ms", std::to_string(took));
    EXPECT_TRUE(allWritten);
    ASSERT_EQ(received.size(), kBytes);
    for (std::size_t i = 0; i < kBytes; ++i) {
        ASSERT_EQ(received[i], static_cast<std::uint8_t>(i * 7)) << "at " << i;
    }
}

// A data phase or a load frame goes out in one request. A piece larger than the terminal's
// buffer, read slowly on the other side, is taken by the system in parts: every part must follow
// the one before, and the request returns only when the last has gone.
TEST_F(SerialPortOnPty, APieceLargerThanTheLineBufferArrivesWholeAndInOrder) {
    constexpr std::size_t kBytes = 256 * 1024;
    openPort(115200);
    std::vector<std::uint8_t> piece(kBytes);
    for (std::size_t i = 0; i < kBytes; ++i) {
        piece[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    std::vector<std::uint8_t> received;
    std::thread chip([&] {
        const auto deadline = Clock::now() + 20s;
        while (received.size() < kBytes && Clock::now() < deadline) {
            const std::vector<std::uint8_t> part = pty.receive(4096, 100ms);
            received.insert(received.end(), part.begin(), part.end());
            std::this_thread::sleep_for(1ms);
        }
    });
    const bool written = port->write(piece.data(), piece.size());
    chip.join();
    EXPECT_TRUE(written);
    ASSERT_EQ(received.size(), kBytes);
    EXPECT_TRUE(received == piece) << "a part lost, doubled or out of order";
}

// --- exclusive access -----------------------------------------------------------------------

TEST_F(SerialPortOnPty, ASecondOpenIsBusyUntilTheFirstCloses) {
    openPort();
    auto second = makeSystemSerialPort();
    EXPECT_EQ(second->open(pty.device(), 9600), PortOpenError::Busy);
    EXPECT_FALSE(second->isOpen());

    port->close();
    EXPECT_EQ(second->open(pty.device(), 9600), PortOpenError::Ok);
    EXPECT_EQ(port->open(pty.device(), 9600), PortOpenError::Busy);
}

TEST_F(SerialPortOnPty, ReopeningTheSameObjectLetsGoOfItsOwnHold) {
    openPort();
    EXPECT_EQ(port->open(pty.device(), 19200), PortOpenError::Ok);
    const termios tio = pty.slaveSettings();
    EXPECT_EQ(::cfgetospeed(&tio), B19200);
}

// For an ordinary user the kernel's exclusive mode refuses the open itself (EBUSY); closing
// must lift that mode again, or the device stays locked while anyone else has it open.
TEST_F(SerialPortOnPty, AnotherUserIsKeptOutUntilTheClose) {
    ASSERT_EQ(::fchmod(pty.slave(), 0666), 0);
    openPort();
    const auto whileHeld = runUnprivileged([&] { return openOutcome(pty.device()); });
    if (!whileHeld) {
        GTEST_SKIP() << "needs a process that may switch to another user";
    }
    EXPECT_EQ(*whileHeld, static_cast<int>(PortOpenError::Busy));
    port->close();
    EXPECT_EQ(runUnprivileged([&] { return openOutcome(pty.device()); }),
              static_cast<int>(PortOpenError::Ok));
}

// --- devices that do not open ---------------------------------------------------------------

TEST(SerialPortOpen, MapsEachFailureToItsReason) {
    test::TempDir dir;
    const std::string plainFile = dir.write("not-a-tty", "x");
    struct Case {
        std::string device;
        PortOpenError expected;
        bool staysOpen;
    };
    const Case cases[] = {
        {dir.dir() + "absent", PortOpenError::NotFound, false},
        {dir.dir() + "no/such/folder/tty", PortOpenError::NotFound, false},
        {dir.path().string(), PortOpenError::CannotOpen, false}, // a folder
        {plainFile, PortOpenError::CannotReadSettings, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        auto port = makeSystemSerialPort();
        EXPECT_EQ(port->open(c.device, 9600), c.expected);
        EXPECT_EQ(port->isOpen(), c.staysOpen);
        port->close();
        EXPECT_FALSE(port->isOpen());
    }
}

TEST(SerialPortOpen, AFileTheUserMayNotOpenIsPermissionDenied) {
    test::TempDir dir;
    const std::string device = dir.write("guarded", "x");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(device.c_str(), 0600), 0);
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(device.c_str(), 0000), 0);
        EXPECT_EQ(openOutcome(device), static_cast<int>(PortOpenError::PermissionDenied));
        return;
    }
    // Root opens anything; an unprivileged child shows what a user outside the group meets.
    const auto outcome = runUnprivileged([&] { return openOutcome(device); });
    if (!outcome) {
        GTEST_SKIP() << "running as root without the right to switch users: root bypasses "
                        "file permissions";
    }
    EXPECT_EQ(*outcome, static_cast<int>(PortOpenError::PermissionDenied));
}

} // namespace
} // namespace zelvo
