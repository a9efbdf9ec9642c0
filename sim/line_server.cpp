#include "sim/line_server.h"

#include "sim/line_rate.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace zelvo::sim {
namespace {

using namespace std::chrono_literals;

/// How long to sleep before looking again while no host has the slave open.
constexpr auto kNoHostSleep = 5ms;

/// A ppoll wait of `wait`, kept within zero and a minute. poll's whole milliseconds would hold
/// every answer back by up to one: more than eleven byte times at 115200 bit/s.
timespec waitTime(Duration wait) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::clamp<Duration>(wait, Duration{0}, std::chrono::minutes(1)))
                        .count();
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

} // namespace

Duration LineServer::byteTime(std::uint32_t rate) const {
    if (!settings_.pace || rate == 0) {
        return Duration{0};
    }
    // Start bit, eight data bits, stop bit.
    return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(10'000'000'000LL / rate));
}

std::uint32_t LineServer::lineRate() const {
    return readLineRate(pty_.masterFd()).value_or(0);
}

void LineServer::send(std::span<const std::uint8_t> bytes, Duration pause) {
    const Duration perByte = byteTime(settings_.pace ? lineRate() : 0);
    TimePoint t = std::max(answerFrom_.value_or(SimClock::now()), outFree_) + pause;
    for (const std::uint8_t b : bytes) {
        t += perByte;
        output_.push_back({b, t});
    }
    outFree_ = t;
}

void LineServer::hostLeft() {
    hostGone_ = true;
    outputBlocked_ = false;
    // Nobody listens: what was still to go out is lost on the line.
    output_.clear();
}

bool LineServer::readInput() {
    const std::uint32_t rate = lineRate();
    const Duration perByte = byteTime(rate);
    std::array<std::uint8_t, 4096> buffer{};
    while (true) {
        const ssize_t n = ::read(pty_.masterFd(), buffer.data(), buffer.size());
        if (n > 0) {
            const TimePoint now = SimClock::now();
            for (ssize_t i = 0; i < n; ++i) {
                TimePoint at = now;
                if (settings_.pace) {
                    inFree_ = std::max(now, inFree_) + perByte;
                    at = inFree_;
                }
                input_.push_back({buffer[static_cast<std::size_t>(i)], rate, at});
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        return false; // EIO (no slave open) or end of file
    }
}

bool LineServer::writeOutput(TimePoint now) {
    std::array<std::uint8_t, 4096> buffer{};
    while (!output_.empty() && !outputBlocked_) {
        std::size_t count = 0;
        while (count < output_.size() && count < buffer.size() && output_[count].due <= now) {
            buffer[count] = output_[count].byte;
            ++count;
        }
        if (count == 0) {
            return true;
        }
        if (hostGone_) {
            output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(count));
            continue;
        }
        const ssize_t n = ::write(pty_.masterFd(), buffer.data(), count);
        if (n > 0) {
            output_.erase(output_.begin(), output_.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            outputBlocked_ = true;
            return true;
        }
        if (n < 0 && errno == EIO) {
            hostLeft();
            return true;
        }
        std::fprintf(stderr, "zelvo-sim: writing to the line failed: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

LineServer::End LineServer::run(ChipModel& chip, int stopFd) {
    bool lookAtMaster = true;
    while (true) {
        TimePoint now = SimClock::now();
        while (!input_.empty() && input_.front().at <= now) {
            const InByte in = input_.front();
            input_.pop_front();
            answerFrom_ = in.at;
            chip.receive(in.byte, in.rate, in.at);
            answerFrom_.reset();
            ++received_;
            if (settings_.hangupAfter && received_ >= *settings_.hangupAfter) {
                log_.event("hangup", std::to_string(received_));
                output_.clear();
                pty_.close();
                return End::HungUp;
            }
        }
        now = SimClock::now();
        if (!writeOutput(now)) {
            return End::Failed;
        }

        std::optional<TimePoint> wake;
        if (!input_.empty()) {
            wake = input_.front().at;
        }
        if (!output_.empty() && !outputBlocked_) {
            wake = wake ? std::min(*wake, output_.front().due) : output_.front().due;
        }
        std::optional<Duration> wait;
        if (wake) {
            wait = *wake - SimClock::now();
        }
        if (!lookAtMaster) {
            wait = wait ? std::min<Duration>(*wait, kNoHostSleep) : kNoHostSleep;
        }
        const timespec waitSpec = waitTime(wait.value_or(Duration{0}));
        std::array<pollfd, 2> fds{};
        fds[0] = {stopFd, POLLIN, 0};
        fds[1] = {pty_.masterFd(), static_cast<short>(POLLIN | (outputBlocked_ ? POLLOUT : 0)), 0};
        const int ready =
            ::ppoll(fds.data(), lookAtMaster ? 2 : 1, wait ? &waitSpec : nullptr, nullptr);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "zelvo-sim: poll failed: %s\n", std::strerror(errno));
            return End::Failed;
        }
        if (fds[0].revents != 0) {
            return End::Stopped;
        }
        if (!lookAtMaster) {
            lookAtMaster = true;
            continue;
        }
        if (ready < 0) {
            continue;
        }
        if (ready == 0) {
            hostGone_ = false; // quiet, but no hang-up reported
            continue;
        }
        const short events = fds[1].revents;
        if ((events & POLLOUT) != 0) {
            outputBlocked_ = false;
        }
        bool gone = (events & (POLLHUP | POLLERR)) != 0;
        if ((events & POLLIN) != 0 && !readInput()) {
            gone = true;
        }
        if (gone) {
            // No slave open: sleep a little before looking again, never spin.
            hostLeft();
            lookAtMaster = false;
        } else {
            hostGone_ = false;
        }
    }
}

} // namespace zelvo::sim
