// RTS as a transmit indicator: the kernel's RS-485 mode where the driver has it, otherwise RTS
// raised by the first write and dropped, after a drain, by the next read. And the low latency the
// port asks for at open: the driver's ASYNC_LOW_LATENCY flag and the adapter's latency_timer.
#include "platform/serial_port.h"
#include "tests/platform/modem_line_fake.h"
#include "tests/platform/pseudo_terminal.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zelvo {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

class SerialPortRts : public ::testing::Test {
protected:
    /// The events since the last call.
    Events takeEvents() {
        Events events;
        events.swap(fake->events);
        return events;
    }
    void writeBytes(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const auto byte = static_cast<std::uint8_t>(i);
            ASSERT_TRUE(port->write(&byte, 1));
        }
    }
    void readOnce() {
        std::uint8_t byte = 0;
        ASSERT_TRUE(port->read(&byte, 1).ok);
    }

    test::PseudoTerminal pty;
    test::ScopedModemLineFake fake;
    std::unique_ptr<SerialPort> port = makeSystemSerialPort();
};

TEST_F(SerialPortRts, SoftwareToggleRaisesOnceAndDropsAfterADrain) {
    ASSERT_EQ(port->open(pty.device(), 9600), PortOpenError::Ok);
    EXPECT_EQ(takeEvents(), (Events{"DTR+", "RTS-"})) << "DTR on, RTS idle low";

    writeBytes(1000);
    EXPECT_EQ(takeEvents(), Events{"RTS+"}) << "no drain and no RTS change per byte";
    EXPECT_EQ(pty.receive(1000, 2s).size(), 1000u);

    readOnce();
    EXPECT_EQ(takeEvents(), (Events{"drain", "RTS-"}));
    readOnce();
    EXPECT_EQ(takeEvents(), Events{}) << "already low: nothing to wait for";

    writeBytes(1);
    EXPECT_EQ(takeEvents(), Events{"RTS+"});
    EXPECT_NE(fake->lines & TIOCM_DTR, 0);
    port->close();
    EXPECT_EQ(takeEvents(), Events{}) << "close restores nothing";
}

TEST_F(SerialPortRts, ABlockMovesRtsOncePerFrameAndDataPhase) {
    // A written block as the loader protocol runs it: the frame in one write, its status, the
    // data phase in one write, its status (read one byte at a time, busy bytes first). RTS goes
    // up once for each write and down once before each status wait: the line has to turn twice
    // per block, and no request more than that is made.
    ASSERT_EQ(port->open(pty.device(), 115200), PortOpenError::Ok);
    takeEvents();
    const std::vector<std::uint8_t> frame(8, 0x08);
    const std::vector<std::uint8_t> data(512, 0x5A);
    for (int block = 0; block < 3; ++block) {
        ASSERT_TRUE(port->write(frame.data(), frame.size()));
        ASSERT_EQ(pty.receive(frame.size(), 2s).size(), frame.size());
        pty.send({'0', '0', '1'});
        for (int poll = 0; poll < 3; ++poll) {
            readOnce();
        }
        ASSERT_TRUE(port->write(data.data(), data.size()));
        ASSERT_EQ(pty.receive(data.size(), 2s).size(), data.size());
        pty.send({'0', '1'});
        readOnce();
        readOnce();
        const Events events = takeEvents();
        EXPECT_EQ(events, (Events{"RTS+", "drain", "RTS-", "RTS+", "drain", "RTS-"}))
            << "block " << block;
        const auto modemCalls = std::count_if(events.begin(), events.end(), [](const auto& e) {
            return e.rfind("RTS", 0) == 0 || e.rfind("DTR", 0) == 0;
        });
        EXPECT_EQ(modemCalls, 4) << "two per round trip";
    }
}

TEST_F(SerialPortRts, KernelRs485ModeIsUsedAndRestoredOnClose) {
    fake->hasRs485 = true;
    fake->rs485.flags = SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX;
    fake->rs485.delay_rts_after_send = 7;
    const serial_rs485 before = fake->rs485;

    ASSERT_EQ(port->open(pty.device(), 9600), PortOpenError::Ok);
    EXPECT_EQ(fake->rs485.flags, static_cast<__u32>(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND |
                                                    SER_RS485_RX_DURING_TX));
    EXPECT_EQ(fake->rs485.delay_rts_before_send, 0u);
    EXPECT_EQ(fake->rs485.delay_rts_after_send, 0u);
    EXPECT_EQ(takeEvents(), (Events{"DTR+", "rs485 " + std::to_string(fake->rs485.flags)}));

    writeBytes(20);
    readOnce();
    EXPECT_EQ(takeEvents(), Events{}) << "the kernel switches RTS; the port keeps out of it";

    port->close();
    EXPECT_EQ(fake->rs485.flags, before.flags);
    EXPECT_EQ(fake->rs485.delay_rts_after_send, before.delay_rts_after_send);
}

TEST_F(SerialPortRts, ADriverThatIgnoresRs485GetsTheSoftwareToggle) {
    fake->hasRs485 = true;
    fake->rs485Ignored = true;
    ASSERT_EQ(port->open(pty.device(), 9600), PortOpenError::Ok);
    const Events opened = takeEvents();
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), "RTS-");
    writeBytes(3);
    readOnce();
    EXPECT_EQ(takeEvents(), (Events{"RTS+", "drain", "RTS-"}));
}

TEST_F(SerialPortRts, WithoutModemLinesThereIsNothingToDrainFor) {
    fake->hasModemLines = false;
    ASSERT_EQ(port->open(pty.device(), 9600), PortOpenError::Ok);
    writeBytes(3);
    readOnce();
    EXPECT_EQ(takeEvents(), Events{});
}

TEST_F(SerialPortRts, AModemLineFailureIsASettingsFailure) {
    fake->modemLineError = EIO;
    EXPECT_EQ(port->open(pty.device(), 9600), PortOpenError::CannotApplySettings);
    EXPECT_TRUE(port->isOpen());
}

// ---- Low latency ----------------------------------------------------------------------------

constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);

/// For its lifetime, a process run as root has the file rights of nobody (and its group
/// nogroup); any other process keeps its own. The rights come back however the scope is left.
class AsOrdinaryUser {
public:
    AsOrdinaryUser() {
        if (::geteuid() != 0) {
            return;
        }
        constexpr uid_t kNobody = 65534;
        if (::setegid(kNobody) != 0) {
            ok_ = false;
        } else if (::seteuid(kNobody) != 0) {
            ok_ = false;
            static_cast<void>(::setegid(0));
        } else {
            dropped_ = true;
        }
    }
    ~AsOrdinaryUser() {
        if (dropped_) {
            static_cast<void>(::seteuid(0));
            static_cast<void>(::setegid(0));
        }
    }
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = true;
    bool dropped_ = false;
};

TEST_F(SerialPortRts, LowLatencyIsAskedForAtOpenAndTakenBackAtClose) {
    constexpr int kOther =
        static_cast<int>(ASYNC_SKIP_TEST); // a flag of the driver's own that stays as it is
    fake->hasSerialInfo = true;
    fake->serialFlags = kOther;
    ASSERT_EQ(port->open(pty.device(), 9600), PortOpenError::Ok);
    EXPECT_EQ(fake->serialFlags, kOther | kLowLatency);
    EXPECT_EQ(takeEvents(),
              (Events{"DTR+", "RTS-", "serial " + std::to_string(kOther | kLowLatency)}));
    port->close();
    EXPECT_EQ(fake->serialFlags, kOther);
    EXPECT_EQ(takeEvents(), (Events{"serial " + std::to_string(kOther)}));
}

TEST_F(SerialPortRts, ADriverAlreadyAtLowLatencyIsLeftAsItIs) {
    fake->hasSerialInfo = true;
    fake->serialFlags = kLowLatency;
    ASSERT_EQ(port->open(pty.device(), 9600), PortOpenError::Ok);
    port->close();
    EXPECT_EQ(takeEvents(), (Events{"DTR+", "RTS-"})) << "nothing set, nothing restored";
    EXPECT_EQ(fake->serialFlags, kLowLatency);
}

/// An adapter's latency_timer in a fake sysfs tree, where /sys/dev/char finds it by the device
/// number of the pseudo-terminal the port opens.
struct LatencyTimerCase {
    const char* name;
    std::optional<std::string> before; ///< the file's content; none: no such file
    std::optional<std::string> whileOpen;
};

void PrintTo(const LatencyTimerCase& c, std::ostream* os) {
    *os << c.name;
}

class LatencyTimerTest : public SerialPortRts {
protected:
    std::filesystem::path timerFile() const {
        struct stat node {};
        EXPECT_EQ(::stat(pty.device().c_str(), &node), 0);
        return sys.path() / "dev" / "char" /
               (std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev))) /
               "device" / "latency_timer";
    }
    std::optional<std::string> content() const {
        if (!std::filesystem::exists(timerFile())) {
            return std::nullopt;
        }
        return sys.read(std::filesystem::relative(timerFile(), sys.path()).string());
    }
    void writeTimer(const std::string& text) {
        std::filesystem::create_directories(timerFile().parent_path());
        sys.write(std::filesystem::relative(timerFile(), sys.path()).string(), text);
    }
    test::TempDir sys;
};

class LatencyTimer : public LatencyTimerTest,
                     public ::testing::WithParamInterface<LatencyTimerCase> {};

TEST_P(LatencyTimer, IsOneMillisecondWhileThePortIsOpenAndAsBeforeAfterwards) {
    const LatencyTimerCase& c = GetParam();
    std::filesystem::create_directories(timerFile().parent_path());
    if (c.before) {
        writeTimer(*c.before);
    }
    port = makeSystemSerialPortIn(sys.path());
    ASSERT_EQ(port->open(pty.device(), 9600), PortOpenError::Ok);
    EXPECT_EQ(content(), c.whileOpen);
    const AdapterLatency latency = port->adapterLatency();
    EXPECT_EQ(latency.timerMs, c.whileOpen ? 1 : -1);
    EXPECT_FALSE(latency.kept);
    EXPECT_EQ(latency.file,
              c.before ? std::filesystem::canonical(timerFile()).string() : std::string());
    port->close();
    EXPECT_EQ(content(), c.before);
    EXPECT_EQ(port->adapterLatency().timerMs, -1) << "nothing is known of a closed port";
}

TEST_F(LatencyTimerTest, ATimerThePortMayNotWriteIsKeptAndReported) {
    writeTimer("16\n");
    std::filesystem::permissions(timerFile(), std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::group_read |
                                                  std::filesystem::perms::others_read);
    port = makeSystemSerialPortIn(sys.path());
    // Root may write any file: the open then runs with an ordinary user's rights, on a slave
    // and a tree that user may reach.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(pty.device().c_str(), 0666), 0);
        std::filesystem::permissions(
            sys.path(),
            std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
            std::filesystem::perm_options::add);
    }
    PortOpenError opened = PortOpenError::CannotOpen;
    {
        const AsOrdinaryUser user;
        ASSERT_TRUE(user.ok());
        opened = port->open(pty.device(), 9600);
    }
    ASSERT_EQ(opened, PortOpenError::Ok);
    const AdapterLatency latency = port->adapterLatency();
    EXPECT_EQ(latency.timerMs, 16);
    EXPECT_TRUE(latency.kept);
    EXPECT_EQ(latency.file, std::filesystem::canonical(timerFile()).string());
    port->close();
    EXPECT_EQ(content(), "16\n");
}

TEST_F(LatencyTimerTest, AValueThatIsNoNumberIsNoTimer) {
    writeTimer("fast\n");
    port = makeSystemSerialPortIn(sys.path());
    ASSERT_EQ(port->open(pty.device(), 9600), PortOpenError::Ok);
    EXPECT_EQ(port->adapterLatency().timerMs, -1);
    port->close();
    EXPECT_EQ(content(), "fast\n") << "left alone";
}

INSTANTIATE_TEST_SUITE_P(Adapters, LatencyTimer,
                         ::testing::Values(LatencyTimerCase{"FtdiDefault", "16\n", "1\n"},
                                           LatencyTimerCase{"SetHigher", "250\n", "1\n"},
                                           LatencyTimerCase{"AlreadyOne", "1\n", "1\n"},
                                           LatencyTimerCase{"NoTimer", std::nullopt, std::nullopt}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace zelvo
