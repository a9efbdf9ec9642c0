/*
 * Runs the test side of a serial-style line over a non-blocking descriptor, with poll() doing the
 * waiting. open() leaves the port either fully configured or closed. readByte(), quietFor() and
 * readStatus() all go through read(), the one place that notices a hang-up. That flag stays set
 * until the next open(), which is how quietFor() tells silence from a dead line.
 */
#include "pty_port.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zelvo::simtest {
namespace {

using Clock = std::chrono::steady_clock;

} // namespace

bool PtyPort::open(const std::string& path, std::uint32_t rate) {
    close();
    hungUp_ = false;
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        return false;
    }
    struct termios settings {};
    const bool ok = ::ioctl(fd_, TIOCEXCL) == 0 && ::tcgetattr(fd_, &settings) == 0;
    if (ok) {
        ::cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        // With both at zero a read takes what is there and returns; waiting is left to poll().
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
    }
    // The rate goes last: tcsetattr() writes back the whole settings, old speed included, and
    // would undo a rate set before it.
    if (!ok || ::tcsetattr(fd_, TCSANOW, &settings) != 0 || !setRate(rate)) {
        close();
        return false;
    }
    ::tcflush(fd_, TCIOFLUSH);
    return true;
}

void PtyPort::close() {
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }
}

bool PtyPort::setRate(std::uint32_t rate) {
    return fd_ >= 0 && setLineRate(fd_, rate);
}

bool PtyPort::write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The output queue is full. Wait for room in steps of 100 ms and go on from `done`, so no
        // byte is sent twice.
        if (n < 0 && errno == EAGAIN) {
            pollfd fd{fd_, POLLOUT, 0};
            ::poll(&fd, 1, 100);
            continue;
        }
        return false;
    }
    return true;
}

std::vector<std::uint8_t> PtyPort::read(std::size_t count, milliseconds timeout) {
    std::vector<std::uint8_t> got;
    const auto deadline = Clock::now() + timeout;
    while (got.size() < count && fd_ >= 0) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        pollfd fd{fd_, POLLIN, 0};
        // Past the deadline the wait is 0, not negative, which poll() would take as endless. Bytes
        // already queued are still collected.
        const int ready = ::poll(&fd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        std::uint8_t buffer[4096];
        // Never takes more than was asked for, so a status byte that follows a data block stays
        // queued for the next call.
        const std::size_t want = std::min(sizeof buffer, count - got.size());
        const ssize_t n = ::read(fd_, buffer, want);
        if (n > 0) {
            got.insert(got.end(), buffer, buffer + n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        hungUp_ = true; // EIO or end of file: the master is gone
        break;
    }
    return got;
}

std::optional<std::uint8_t> PtyPort::readByte(milliseconds timeout) {
    const auto got = read(1, timeout);
    if (got.empty()) {
        return std::nullopt;
    }
    return got[0];
}

bool PtyPort::quietFor(milliseconds span) {
    return read(1, span).empty() && !hungUp_;
}

std::optional<std::uint8_t> PtyPort::readStatus(milliseconds timeout) {
    // Set once for the whole call: with 5000 ms, a '0' after 3000 ms leaves 2000 ms for the next
    // byte.
    const auto deadline = Clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        const auto byte = readByte(left.count() > 0 ? left : milliseconds(0));
        if (!byte || *byte != '0') {
            return byte;
        }
    }
}

} // namespace zelvo::simtest
