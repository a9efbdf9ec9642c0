#include "tests/cli/fake_chip.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace zelvo::test {
namespace {

constexpr std::uint8_t kSync = 0x18;
constexpr std::uint8_t kSyncReply = 0x11;
constexpr std::uint8_t kLoadReply = 0x01;
constexpr std::uint8_t kSwitch = 0x40;
constexpr std::uint8_t kCheck = 0xE8;
constexpr std::uint8_t kOk = '1';
constexpr std::uint8_t kErase = 0x38;
constexpr std::uint8_t kBlankCheck = 0x48;
constexpr std::uint8_t kRead = 0x28;

} // namespace

FakeChip::FakeChip(const std::filesystem::path& link, Behaviour behaviour) : behaviour_(behaviour) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        throw std::runtime_error("cannot make a pseudo-terminal");
    }
    const std::string slavePath = ::ptsname(master_);
    slave_ = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        throw std::runtime_error("cannot open " + slavePath);
    }
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    std::filesystem::create_symlink(slavePath, link);
    thread_ = std::thread([this] { run(); });
}

FakeChip::~FakeChip() {
    stop_ = true;
    thread_.join();
    ::close(slave_);
    ::close(master_);
}

std::vector<std::uint8_t> FakeChip::frames() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

bool FakeChip::readByte(std::uint8_t& byte) {
    while (!stop_) {
        pollfd fd{master_, POLLIN, 0};
        if (::poll(&fd, 1, 20) > 0 && (fd.revents & POLLIN) != 0 &&
            ::read(master_, &byte, 1) == 1) {
            return true;
        }
    }
    return false;
}

void FakeChip::send(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size() && !stop_) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno != EINTR && errno != EAGAIN) {
            return;
        }
    }
}

void FakeChip::run() {
    enum class Phase { Boot, LoadedWaitingSync, WaitingSwitch, WaitingCheck, Loader };
    Phase phase = Phase::Boot;
    std::uint8_t byte = 0;
    while (readByte(byte)) {
        if (behaviour_ == Behaviour::Silent) {
            continue;
        }
        switch (phase) {
        case Phase::Boot:
            if (byte == kSync) {
                send({kSyncReply});
            } else if (byte == 0x00) {
                std::uint8_t header[4];
                for (std::uint8_t& h : header) {
                    if (!readByte(h)) {
                        return;
                    }
                }
                const std::size_t length = static_cast<std::size_t>(header[2]) << 8 | header[3];
                std::uint8_t sum = 0;
                for (std::uint8_t h : header) {
                    sum = static_cast<std::uint8_t>(sum + h);
                }
                for (std::size_t i = 0; i < length; ++i) {
                    std::uint8_t b = 0;
                    if (!readByte(b)) {
                        return;
                    }
                    sum = static_cast<std::uint8_t>(sum + b);
                }
                std::uint8_t checksum = 0;
                if (!readByte(checksum)) {
                    return;
                }
                if (checksum == sum) {
                    loaded_ = true;
                    send({kLoadReply});
                    phase = Phase::LoadedWaitingSync;
                } else {
                    send({0x7F});
                }
            }
            break;
        case Phase::LoadedWaitingSync:
            if (byte == kSync) {
                send({kSyncReply});
                phase = Phase::WaitingSwitch;
            }
            break;
        case Phase::WaitingSwitch:
            if (byte == kSwitch) {
                for (int i = 0; i < 4; ++i) {
                    if (!readByte(byte)) {
                        return;
                    }
                }
                send({kOk});
                phase = Phase::WaitingCheck;
            }
            break;
        case Phase::WaitingCheck:
            if (byte == kCheck) {
                send({kOk});
                phase = Phase::Loader;
            }
            break;
        case Phase::Loader: {
            std::uint8_t frame[8] = {byte};
            for (int i = 1; i < 8; ++i) {
                if (!readByte(frame[i])) {
                    return;
                }
            }
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                frames_.push_back(frame[0]);
            }
            if (frame[0] == kErase) {
                send({'0', '0', kOk});
            } else if (frame[0] == kBlankCheck) {
                send({blankAnswer_});
            } else if (frame[0] == kRead) {
                const std::uint32_t address = static_cast<std::uint32_t>(frame[3]) << 16 |
                                              static_cast<std::uint32_t>(frame[2]) << 8;
                std::vector<std::uint8_t> reply = {kOk};
                for (std::uint32_t i = 0; i < frame[6] * 256U; ++i) {
                    reply.push_back(patternAt(address + i));
                }
                reply.push_back(kOk);
                send(reply);
            }
            break;
        }
        }
    }
}

} // namespace zelvo::test
