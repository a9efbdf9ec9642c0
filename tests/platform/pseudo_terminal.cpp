/*
 * Builds a pseudo-terminal pair whose slave is given settings far from raw, then lets a test act
 * as the far end of the line. Bytes go in and out through master_, while slave_ stays open for
 * looking at the terminal's settings. send() writes all its bytes or throws, whereas receive()
 * gives back what arrived before its limit. After closeMaster() master_ is -1, so sending any
 * bytes throws and receive() comes back empty.
 */
#include "tests/platform/pseudo_terminal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace zelvo::test {

PseudoTerminal::PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        throw std::runtime_error("cannot make a pseudo-terminal");
    }
    const char* name = ::ptsname(master_);
    if (name == nullptr) {
        throw std::runtime_error("pseudo-terminal without a slave name");
    }
    device_ = name;
    termios master{};
    ::tcgetattr(master_, &master);
    ::cfmakeraw(&master);
    ::tcsetattr(master_, TCSANOW, &master);

    slave_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) {
        throw std::runtime_error("cannot open the pseudo-terminal's slave");
    }
    termios cooked{};
    ::tcgetattr(slave_, &cooked);
    cooked.c_iflag |= ICRNL | INLCR | IXON | IXOFF | IXANY | ISTRIP | PARMRK | INPCK;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    // CSIZE is a two-bit field, so it is cleared before CS7 goes in: on Linux CS8 is 0x30 and CS7
    // is 0x20, and OR alone would leave 0x30.
    cooked.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CLOCAL);
    cooked.c_cflag |= CS7 | PARENB | CSTOPB | CRTSCTS;
    cooked.c_cc[VMIN] = 1;
    cooked.c_cc[VTIME] = 5;
    ::cfsetispeed(&cooked, B2400);
    ::cfsetospeed(&cooked, B2400);
    // tcsetattr() succeeds when at least one change was made, so this catches a complete refusal,
    // not a single setting the driver dropped.
    if (::tcsetattr(slave_, TCSANOW, &cooked) != 0) {
        throw std::runtime_error("cannot set up the pseudo-terminal's slave");
    }
}

PseudoTerminal::~PseudoTerminal() {
    if (slave_ >= 0) {
        ::close(slave_);
    }
    closeMaster();
}

// Terminal settings belong to the device, not to a descriptor, so slave_ shows what the port set
// through its own.
termios PseudoTerminal::slaveSettings() const {
    termios settings{};
    if (::tcgetattr(slave_, &settings) != 0) {
        throw std::runtime_error("cannot read the slave's settings");
    }
    return settings;
}

void PseudoTerminal::send(const std::vector<std::uint8_t>& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error("cannot write to the pseudo-terminal");
        }
        done += static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> PseudoTerminal::receive(std::size_t count,
                                                  std::chrono::milliseconds limit) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < count) {
        // Rounded down to whole milliseconds and tested before poll(), which would take a negative
        // timeout as no limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd entry{master_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (entry.revents & POLLIN) == 0) {
            break;
        }
        std::uint8_t chunk[4096];
        // Bytes past count stay queued for the next call: with count 5000, a full first read of
        // 4096 leaves 904 to ask for.
        const std::size_t want = std::min(sizeof chunk, count - bytes.size());
        const ssize_t n = ::read(master_, chunk, want);
        if (n <= 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

void PseudoTerminal::closeMaster() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

} // namespace zelvo::test
