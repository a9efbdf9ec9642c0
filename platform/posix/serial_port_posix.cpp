// termios backend of SerialPort.
//
// The descriptor stays non-blocking; every wait is a poll() with a deadline on the monotonic
// clock, so no request can hang on a silent or vanished device, and a change of the wall clock
// changes no time-out. The time-outs are fixed: a read may take 100 ms per byte asked for plus
// 100 ms in all, and ends early once bytes have arrived and the line has then been quiet for
// 100 ms. A write may wait as long for room in the driver.
//
// A read that has some of its bytes does not wake for each byte that follows: at the line's
// pace that would be a poll and a read per byte. It sleeps for about the time the missing bytes
// take at the port's rate (kTrickleWait bounds it), then takes what has come in. The line's
// quiet time is counted from the read that found the last bytes, so a request on a line that
// falls silent may end up to one such sleep later than the interval, never earlier.
//
// RTS follows the bytes: asserted while output is pending, dropped once the transmitter is empty.
// Where the driver offers the kernel's RS-485 mode, the kernel does this per frame; elsewhere RTS
// goes up at the first write and comes down (after a drain) when the program turns to reading,
// which is the only moment the line direction matters to the chip.
//
// A board may wire DTR and RTS to its chip's reset and boot-mode pins instead. Once the program
// sets a line itself (setModemLine), the port leaves it where it was put until it closes: RTS
// stops following the bytes (the kernel's RS-485 mode is switched off), and a change of rate
// happens in place, since every open of a tty raises both lines.
//
// A USB adapter holds back what it receives until its buffer fills or a timer runs out (16 ms by
// default on FTDI chips), and the loader's exchange is one short answer after every frame: on
// such an adapter the timer, not the line, sets the pace. The port therefore asks for low latency
// when it opens, in the two places a Linux driver takes it (the tty's ASYNC_LOW_LATENCY flag and
// the adapter's latency_timer in sysfs, set to 1 ms), and puts both back when it closes. Either
// request may be refused (a driver without it, a sysfs file only root may write): the port then
// works as before, only slower.
#include "platform/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

#if defined(__linux__)
#include <linux/serial.h>
#endif

#include "platform/posix/kernel_termios2.h"

namespace zelvo {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The port's time-outs (see the top of the file).
constexpr std::chrono::milliseconds kReadInterval{100};
constexpr std::chrono::milliseconds kPerByte{100};
constexpr std::chrono::milliseconds kConstant{100};
// A read that waits for the rest of a trickle sleeps this long at most (well within the interval)
// and at least kTrickleFloor, so that a few missing bytes cost no burst of short sleeps.
constexpr std::chrono::milliseconds kTrickleWait{50};
constexpr std::chrono::microseconds kTrickleFloor{1000};
constexpr std::int64_t kBitsPerByte = 10; // 8N1: start bit, eight data bits, stop bit

/// About how long `count` bytes take on the line at `rate`, within the trickle's bounds.
SteadyClock::duration trickleWait(std::size_t count, std::uint32_t rate) {
    if (rate == 0) {
        return kTrickleWait;
    }
    const auto bytes = static_cast<std::int64_t>(std::min<std::size_t>(count, 1'000'000));
    const std::chrono::microseconds onLine{bytes * kBitsPerByte * 1'000'000 / rate};
    return std::clamp<SteadyClock::duration>(onLine, kTrickleFloor, kTrickleWait);
}

/// How long a request for `count` bytes may take in all.
SteadyClock::duration requestBudget(std::size_t count) {
    // Beyond about a day the figure means nothing; the cap keeps the arithmetic in range.
    const auto bytes = static_cast<std::int64_t>(std::min<std::size_t>(count, 1'000'000));
    return kPerByte * bytes + kConstant;
}

struct RateCode {
    std::uint32_t rate;
    speed_t code;
};

// Rates with their own termios constant. Rate 0 (B0, "hang up") is deliberately absent.
constexpr RateCode kRateCodes[] = {
    {50, B50},           {75, B75},     {110, B110},   {134, B134},     {150, B150},
    {200, B200},         {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

bool findRateCode(std::uint32_t rate, speed_t& code) {
    for (const RateCode& entry : kRateCodes) {
        if (entry.rate == rate) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

/// Raw 8N1, receiver on, modem status ignored, no flow control of any kind, no translation.
void makeRawEightNOne(termios& tio) {
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK | IMAXBEL);
#ifdef IUCLC
    tio.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
#ifdef IUTF8
    tio.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
#endif
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR | OCRNL | ONOCR | ONLRET);
#ifdef OLCUC
    tio.c_oflag &= ~static_cast<tcflag_t>(OLCUC);
#endif
#ifdef OFILL
    tio.c_oflag &= ~static_cast<tcflag_t>(OFILL);
#endif
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
#ifdef ECHOCTL
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
#endif
#ifdef ECHOKE
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHOKE);
#endif
#ifdef XCASE
    tio.c_lflag &= ~static_cast<tcflag_t>(XCASE);
#endif
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CRTSCTS
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
#ifdef CMSPAR
    tio.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    tio.c_cflag |= static_cast<tcflag_t>(CS8 | CLOCAL | CREAD);
    // Reads never block in the driver: poll() does the waiting.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

/// True when the settings the driver now reports are the raw 8N1 line asked for (tcsetattr
/// succeeds when any part of a request took effect).
bool isRawEightNOne(const termios& tio) {
    tcflag_t badCflag = PARENB | CSTOPB;
#ifdef CRTSCTS
    badCflag |= CRTSCTS;
#endif
    return (tio.c_cflag & CSIZE) == CS8 && (tio.c_cflag & badCflag) == 0 &&
           (tio.c_cflag & CREAD) != 0 && (tio.c_lflag & (ICANON | ECHO | ISIG)) == 0 &&
           (tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP | PARMRK)) == 0 &&
           (tio.c_oflag & OPOST) == 0;
}

template <typename Call> int retryOnInterrupt(Call call) {
    int result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

bool setCustomRate(int fd, std::uint32_t rate) {
#if defined(ZELVO_HAVE_TERMIOS2)
    constexpr tcflag_t kOtherRate = 0010000; // BOTHER
    constexpr int kInputRateShift = 16;      // IBSHIFT
    termios2 tio{};
    if (retryOnInterrupt([&] { return ::ioctl(fd, TCGETS2, &tio); }) != 0) {
        return false;
    }
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << kInputRateShift));
    tio.c_cflag |= kOtherRate | (kOtherRate << kInputRateShift);
    tio.c_ispeed = rate;
    tio.c_ospeed = rate;
    return retryOnInterrupt([&] { return ::ioctl(fd, TCSETS2, &tio); }) == 0;
#else
    (void)fd;
    (void)rate;
    return false;
#endif
}

enum class LineResult { Done, Unsupported, Failed };

/// TIOCMBIS/TIOCMBIC. Pseudo-terminals and some drivers have no modem lines: they answer
/// ENOTTY or EINVAL, which is not an error for this port.
LineResult changeModemLines(int fd, unsigned long request, int bits) {
    if (retryOnInterrupt([&] { return ::ioctl(fd, request, &bits); }) == 0) {
        return LineResult::Done;
    }
    return (errno == ENOTTY || errno == EINVAL) ? LineResult::Unsupported : LineResult::Failed;
}

/// The first line of a small sysfs file, or empty when it cannot be read.
std::string readSysfsValue(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string value;
    if (!in || !std::getline(in, value)) {
        return {};
    }
    return value;
}

/// Writes `value` to a sysfs file. False when it cannot be opened for writing (no such file, no
/// right to it) or the driver refused the value.
bool writeSysfsValue(const std::filesystem::path& file, const std::string& value) {
    std::ofstream out(file);
    if (!out) {
        return false;
    }
    out << value << '\n';
    out.flush();
    return static_cast<bool>(out);
}

/// A timer value in whole milliseconds as sysfs shows it ("16"); none for anything else.
std::optional<int> parseMilliseconds(const std::string& text) {
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoi(text);
}

enum class Wait { Ready, TimedOut, Failed };

/// Waits until `fd` is ready for `events` or `deadline` passes on the monotonic clock. A hang-up
/// or error condition on the descriptor is Failed: an unplugged adapter must not look like a
/// quiet line.
Wait waitFor(int fd, short events, SteadyClock::time_point deadline) {
    for (;;) {
        const auto now = SteadyClock::now();
        int timeoutMs = 0;
        if (now < deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            timeoutMs = static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Wait::Failed;
        }
        if (ready == 0) {
            // The deadline is on the monotonic clock, not poll()'s word for it: a poll that
            // ends early (a library standing in for the time functions) waits again.
            if (SteadyClock::now() >= deadline) {
                return Wait::TimedOut;
            }
            continue;
        }
        if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return Wait::Failed;
        }
        if ((entry.revents & events) != 0) {
            return Wait::Ready;
        }
    }
}

class PosixSerialPort final : public SerialPort {
public:
    explicit PosixSerialPort(std::filesystem::path sysRoot) : sysRoot_(std::move(sysRoot)) {}
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;
    ~PosixSerialPort() override { close(); }

    PortOpenError open(const std::string& device, std::uint32_t baudRate) override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    bool write(const std::uint8_t* data, std::size_t count) override;
    PortReadResult read(std::uint8_t* buffer, std::size_t count) override;
    bool discardInput() override;
    std::size_t pendingInput() override;
    ModemLineResult setModemLine(ModemLine line, bool on) override;
    PortOpenError changeRate(std::uint32_t baudRate) override;
    AdapterLatency adapterLatency() const override { return latency_; }

private:
    /// How RTS tracks the output.
    enum class RtsMode {
        None,     ///< the device has no modem lines
        Kernel,   ///< the driver's RS-485 mode switches RTS around each transmission
        Software, ///< raised by write(), dropped by the next read() after a drain
        Held,     ///< set by setModemLine and left there
    };

    PortOpenError applySettings(termios tio, std::uint32_t baudRate);
    /// Asks the driver and the adapter for low latency (see the top of the file); whatever it
    /// changed is noted for restoreLatency.
    void askLowLatency();
    void restoreLatency();
    void setUpRts();
    bool tryKernelRts();
    bool dropRtsIfRaised();
    /// Waits until every byte written so far has left the transmitter. False when the device
    /// failed.
    bool drainOutput();
    /// Stops RTS from following the output. False when the driver's RS-485 mode stays on.
    bool holdRts();

    int fd_ = -1;
    bool locked_ = false;    // holds the flock
    bool exclusive_ = false; // set TIOCEXCL
    RtsMode rtsMode_ = RtsMode::None;
    bool rtsRaised_ = false;
    bool unsent_ = false;    ///< written since the last drain
    std::uint32_t rate_ = 0; ///< the line's rate, set by open and changeRate
    std::filesystem::path sysRoot_;
    bool lowLatencySet_ = false;             ///< ASYNC_LOW_LATENCY set by this port
    std::filesystem::path latencyTimerFile_; ///< the adapter's latency_timer, when changed
    std::string savedLatencyTimer_;          ///< its value before
    AdapterLatency latency_;                 ///< what open found and did
#if defined(__linux__) && defined(TIOCSRS485)
    bool rs485Changed_ = false;
    serial_rs485 savedRs485_{};
#endif
};

PortOpenError PosixSerialPort::open(const std::string& device, std::uint32_t baudRate) {
    close();
    const int fd = retryOnInterrupt(
        [&] { return ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
            return PortOpenError::NotFound;
        case EACCES:
        case EPERM:
            return PortOpenError::PermissionDenied;
        case EBUSY: // another program set TIOCEXCL
            return PortOpenError::Busy;
        default:
            return PortOpenError::CannotOpen;
        }
    }
    // The lock comes first: TIOCEXCL does not stop root, and clearing it again after a lost race
    // would take the other program's exclusion away.
    if (retryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) {
            ::close(fd);
            return PortOpenError::Busy;
        }
        // A file system without locks: TIOCEXCL alone has to do.
    } else {
        locked_ = true;
    }
    exclusive_ = ::ioctl(fd, TIOCEXCL) == 0;
    fd_ = fd;

    termios tio{};
    if (retryOnInterrupt([&] { return ::tcgetattr(fd_, &tio); }) != 0) {
        return PortOpenError::CannotReadSettings;
    }
    const PortOpenError result = applySettings(tio, baudRate);
    if (result == PortOpenError::Ok) {
        rate_ = baudRate;
        askLowLatency();
    }
    return result;
}

void PosixSerialPort::askLowLatency() {
    latency_ = AdapterLatency{};
#if defined(__linux__) && defined(TIOCGSERIAL) && defined(ASYNC_LOW_LATENCY)
    serial_struct serial{};
    if (::ioctl(fd_, TIOCGSERIAL, &serial) == 0 &&
        (serial.flags & static_cast<int>(ASYNC_LOW_LATENCY)) == 0) {
        serial.flags |= static_cast<int>(ASYNC_LOW_LATENCY);
        lowLatencySet_ = ::ioctl(fd_, TIOCSSERIAL, &serial) == 0;
    }
#endif
    // The adapter's own timer hangs off the device the tty belongs to; /sys/dev/char finds it by
    // the device number, whatever name (a /dev/serial/by-id link) the port was opened by.
    struct stat node {};
    if (::fstat(fd_, &node) != 0 || !S_ISCHR(node.st_mode)) {
        return;
    }
    const std::filesystem::path file =
        sysRoot_ / "dev" / "char" /
        (std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev))) /
        "device" / "latency_timer";
    const std::string before = readSysfsValue(file);
    const std::optional<int> beforeMs = parseMilliseconds(before);
    if (!beforeMs) {
        return; // no such adapter
    }
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(file, error);
    latency_.file = (error ? file : real).string();
    latency_.timerMs = *beforeMs;
    if (*beforeMs <= 1) {
        return; // already as fast as it goes
    }
    // Without the right to write it (only root may, unless a udev rule gives it to the group)
    // the adapter keeps its timer, and the session says so. A value written is put back at
    // close even when the driver made something else of it.
    if (writeSysfsValue(file, "1")) {
        latencyTimerFile_ = file;
        savedLatencyTimer_ = before;
        latency_.timerMs = parseMilliseconds(readSysfsValue(file)).value_or(*beforeMs);
    }
    latency_.kept = latency_.timerMs > 1;
}

void PosixSerialPort::restoreLatency() {
    if (!latencyTimerFile_.empty()) {
        writeSysfsValue(latencyTimerFile_, savedLatencyTimer_);
        latencyTimerFile_.clear();
        savedLatencyTimer_.clear();
    }
#if defined(__linux__) && defined(TIOCGSERIAL) && defined(ASYNC_LOW_LATENCY)
    serial_struct serial{};
    if (lowLatencySet_ && ::ioctl(fd_, TIOCGSERIAL, &serial) == 0) {
        serial.flags &= ~static_cast<int>(ASYNC_LOW_LATENCY);
        ::ioctl(fd_, TIOCSSERIAL, &serial);
    }
#endif
    lowLatencySet_ = false;
    latency_ = AdapterLatency{};
}

PortOpenError PosixSerialPort::applySettings(termios tio, std::uint32_t baudRate) {
    makeRawEightNOne(tio);
    speed_t code = 0;
    const bool standardRate = findRateCode(baudRate, code);
    if (standardRate) {
        ::cfsetispeed(&tio, code);
        ::cfsetospeed(&tio, code);
    } else if (baudRate == 0) {
        return PortOpenError::CannotApplySettings;
    }
    if (retryOnInterrupt([&] { return ::tcsetattr(fd_, TCSANOW, &tio); }) != 0) {
        return PortOpenError::CannotApplySettings;
    }
    if (!standardRate && !setCustomRate(fd_, baudRate)) {
        return PortOpenError::CannotApplySettings;
    }
    // The rate is not compared: drivers may store the rate they really run at, close to the
    // one asked for.
    termios applied{};
    if (retryOnInterrupt([&] { return ::tcgetattr(fd_, &applied); }) != 0 ||
        !isRawEightNOne(applied)) {
        return PortOpenError::CannotApplySettings;
    }
    // Nothing from before this session counts.
    ::tcflush(fd_, TCIOFLUSH);

    switch (changeModemLines(fd_, TIOCMBIS, TIOCM_DTR)) {
    case LineResult::Done:
        setUpRts();
        break;
    case LineResult::Unsupported:
        rtsMode_ = RtsMode::None;
        break;
    case LineResult::Failed:
        return PortOpenError::CannotApplySettings;
    }
    return PortOpenError::Ok;
}

void PosixSerialPort::setUpRts() {
    if (tryKernelRts()) {
        rtsMode_ = RtsMode::Kernel;
        return;
    }
    // Opening a tty raises RTS; the line starts idle, so it goes down until the first write.
    rtsRaised_ = false;
    rtsMode_ = changeModemLines(fd_, TIOCMBIC, TIOCM_RTS) == LineResult::Done ? RtsMode::Software
                                                                              : RtsMode::None;
}

bool PosixSerialPort::tryKernelRts() {
#if defined(__linux__) && defined(TIOCSRS485)
    serial_rs485 current{};
    if (::ioctl(fd_, TIOCGRS485, &current) != 0) {
        return false;
    }
    serial_rs485 wanted = current;
    wanted.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    wanted.flags &= ~static_cast<decltype(wanted.flags)>(SER_RS485_RTS_AFTER_SEND);
    wanted.delay_rts_before_send = 0;
    wanted.delay_rts_after_send = 0;
    if (::ioctl(fd_, TIOCSRS485, &wanted) != 0) {
        return false;
    }
    rs485Changed_ = true;
    savedRs485_ = current;
    // Some drivers accept the request and quietly keep what they cannot do.
    serial_rs485 taken{};
    const auto needed =
        static_cast<decltype(taken.flags)>(SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND);
    if (::ioctl(fd_, TIOCGRS485, &taken) != 0 || (taken.flags & needed) != needed) {
        ::ioctl(fd_, TIOCSRS485, &savedRs485_);
        rs485Changed_ = false;
        return false;
    }
    return true;
#else
    return false;
#endif
}

/// Software RTS: waits for the transmitter to empty, then drops RTS. False when the device
/// failed.
bool PosixSerialPort::dropRtsIfRaised() {
    if (rtsMode_ != RtsMode::Software || !rtsRaised_) {
        return true;
    }
    if (!drainOutput()) {
        return false;
    }
    switch (changeModemLines(fd_, TIOCMBIC, TIOCM_RTS)) {
    case LineResult::Done:
        rtsRaised_ = false;
        return true;
    case LineResult::Unsupported:
        rtsMode_ = RtsMode::None;
        rtsRaised_ = false;
        return true;
    case LineResult::Failed:
        break;
    }
    return false;
}

bool PosixSerialPort::drainOutput() {
    if (!unsent_) {
        return true;
    }
    if (retryOnInterrupt([&] { return ::tcdrain(fd_); }) != 0) {
        return false;
    }
    unsent_ = false;
    return true;
}

bool PosixSerialPort::holdRts() {
#if defined(__linux__) && defined(TIOCSRS485)
    if (rtsMode_ == RtsMode::Kernel) {
        // Off, not back to what it was: the driver may have been in RS-485 mode before us. The
        // settings found at open come back at close.
        serial_rs485 off = savedRs485_;
        off.flags &= ~static_cast<decltype(off.flags)>(SER_RS485_ENABLED);
        if (::ioctl(fd_, TIOCSRS485, &off) != 0) {
            return false;
        }
    }
#endif
    rtsMode_ = RtsMode::Held;
    rtsRaised_ = false;
    return true;
}

ModemLineResult PosixSerialPort::setModemLine(ModemLine line, bool on) {
    if (fd_ < 0) {
        return ModemLineResult::Failed;
    }
    // The bytes already written leave on the line as it was: a reset after the last byte must
    // not cut it off.
    if (!drainOutput()) {
        return ModemLineResult::Failed;
    }
    if (line == ModemLine::Rts && !holdRts()) {
        return ModemLineResult::Failed;
    }
    const int bit = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
    switch (changeModemLines(fd_, on ? TIOCMBIS : TIOCMBIC, bit)) {
    case LineResult::Done:
        return ModemLineResult::Set;
    case LineResult::Unsupported:
        return ModemLineResult::NoModemLines;
    case LineResult::Failed:
        break;
    }
    return ModemLineResult::Failed;
}

PortOpenError PosixSerialPort::changeRate(std::uint32_t baudRate) {
    if (fd_ < 0 || baudRate == 0 || !drainOutput()) {
        return PortOpenError::CannotApplySettings;
    }
    termios tio{};
    if (retryOnInterrupt([&] { return ::tcgetattr(fd_, &tio); }) != 0) {
        return PortOpenError::CannotReadSettings;
    }
    // Only the rate changes; the drivers move DTR and RTS on a rate change only to and from B0,
    // which is never asked for.
    speed_t code = 0;
    if (findRateCode(baudRate, code)) {
        ::cfsetispeed(&tio, code);
        ::cfsetospeed(&tio, code);
        if (retryOnInterrupt([&] { return ::tcsetattr(fd_, TCSANOW, &tio); }) != 0) {
            return PortOpenError::CannotApplySettings;
        }
    } else if (!setCustomRate(fd_, baudRate)) {
        return PortOpenError::CannotApplySettings;
    }
    rate_ = baudRate;
    // What came at the old rate is noise at the new one.
    ::tcflush(fd_, TCIFLUSH);
    return PortOpenError::Ok;
}

void PosixSerialPort::close() {
    if (fd_ < 0) {
        return;
    }
    restoreLatency();
#if defined(__linux__) && defined(TIOCSRS485)
    if (rs485Changed_) {
        ::ioctl(fd_, TIOCSRS485, &savedRs485_);
        rs485Changed_ = false;
    }
#endif
    if (exclusive_) {
        ::ioctl(fd_, TIOCNXCL);
    }
    if (locked_) {
        ::flock(fd_, LOCK_UN);
    }
    // Not retried on EINTR: on Linux the descriptor is gone either way.
    ::close(fd_);
    fd_ = -1;
    locked_ = false;
    exclusive_ = false;
    rtsMode_ = RtsMode::None;
    rtsRaised_ = false;
    unsent_ = false;
    rate_ = 0;
}

bool PosixSerialPort::write(const std::uint8_t* data, std::size_t count) {
    if (fd_ < 0) {
        return false;
    }
    if (count == 0) {
        return true;
    }
    if (rtsMode_ == RtsMode::Software && !rtsRaised_) {
        switch (changeModemLines(fd_, TIOCMBIS, TIOCM_RTS)) {
        case LineResult::Done:
            rtsRaised_ = true;
            break;
        case LineResult::Unsupported:
            rtsMode_ = RtsMode::None;
            break;
        case LineResult::Failed:
            return false;
        }
    }
    unsent_ = true;
    const auto deadline = SteadyClock::now() + requestBudget(count);
    std::size_t sent = 0;
    while (sent < count) {
        const ssize_t n = ::write(fd_, data + sent, count - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false; // EIO, EPIPE, ENXIO: the device is gone or broken
        }
        switch (waitFor(fd_, POLLOUT, deadline)) {
        case Wait::Ready:
            break;
        case Wait::TimedOut:
            return true; // the line is stuck, but the request itself did not fail
        case Wait::Failed:
            return false;
        }
    }
    return true;
}

PortReadResult PosixSerialPort::read(std::uint8_t* buffer, std::size_t count) {
    if (fd_ < 0) {
        return {};
    }
    if (!dropRtsIfRaised()) {
        return {};
    }
    if (count == 0) {
        return {true, 0};
    }
    const auto totalDeadline = SteadyClock::now() + requestBudget(count);
    auto lastArrival = SteadyClock::time_point{};
    std::size_t got = 0;
    while (got < count) {
        const auto deadline =
            got == 0 ? totalDeadline : std::min(totalDeadline, lastArrival + kReadInterval);
        if (got > 0) {
            // Part of the request is in: the rest comes at the line's pace. Sleeping for about
            // its time and then taking what came costs two calls however many bytes came.
            std::this_thread::sleep_until(
                std::min(deadline, SteadyClock::now() + trickleWait(count - got, rate_)));
            const ssize_t n = ::read(fd_, buffer + got, count - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                lastArrival = SteadyClock::now();
                continue;
            }
            // Nothing came (with VMIN and VTIME 0 an empty tty reads 0, not EAGAIN): the line
            // is quiet, so the wait below wakes at its next byte. A hang-up shows there.
            if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                return {false, got};
            }
        }
        const Wait wait = waitFor(fd_, POLLIN, deadline);
        if (wait == Wait::TimedOut) {
            break;
        }
        if (wait == Wait::Failed) {
            return {false, got};
        }
        const ssize_t n = ::read(fd_, buffer + got, count - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            lastArrival = SteadyClock::now();
            continue;
        }
        if (n == 0) {
            return {false, got}; // readable yet empty: the tty was hung up
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return {false, got};
        }
    }
    return {true, got};
}

std::size_t PosixSerialPort::pendingInput() {
    if (fd_ < 0) {
        return 0;
    }
    int waiting = 0;
    if (retryOnInterrupt([&] { return ::ioctl(fd_, FIONREAD, &waiting); }) != 0 || waiting < 0) {
        return 0;
    }
    return static_cast<std::size_t>(waiting);
}

bool PosixSerialPort::discardInput() {
    if (fd_ < 0) {
        return false;
    }
    // The driver's input queue, whatever has come in so far; on a pseudo-terminal that is every
    // byte the other side has written, including what the kernel has not yet passed on to the
    // line discipline. Pending output and RTS stay as they are.
    return retryOnInterrupt([&] { return ::tcflush(fd_, TCIFLUSH); }) == 0;
}

} // namespace

std::unique_ptr<SerialPort> makeSystemSerialPort() {
    return makeSystemSerialPortIn("/sys");
}

std::unique_ptr<SerialPort> makeSystemSerialPortIn(const std::filesystem::path& sysRoot) {
    return std::make_unique<PosixSerialPort>(sysRoot);
}

} // namespace zelvo
