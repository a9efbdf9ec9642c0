// The monotonic clock on Windows: the performance counter, which never steps with the wall
// clock; pauses with Sleep(), measured on the same counter. The wall clock, for the times that
// records give, is the system time.
#include "platform/clock.h"

#include <windows.h>

namespace zelvo {
namespace {

class SystemClock final : public Clock {
public:
    SystemClock() {
        LARGE_INTEGER frequency{};
        QueryPerformanceFrequency(&frequency); // never fails on Windows XP and later
        ticksPerSecond_ = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
    }

    std::int64_t nowSeconds() override { return ticks() / ticksPerSecond_; }

    void sleep(std::chrono::milliseconds duration) override {
        // Sleep() may come back a little early or late by the timer's tick; the counter decides
        // when the pause is over, and an early return sleeps again for the rest.
        const std::int64_t end = ticks() + duration.count() * ticksPerSecond_ / 1000;
        for (std::int64_t now = ticks(); now < end; now = ticks()) {
            const std::int64_t leftMs =
                ((end - now) * 1000 + ticksPerSecond_ - 1) / ticksPerSecond_;
            Sleep(static_cast<DWORD>(leftMs > 0x7FFFFFFF ? 0x7FFFFFFF : leftMs));
        }
    }

private:
    static std::int64_t ticks() {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        return now.QuadPart;
    }

    std::int64_t ticksPerSecond_ = 1;
};

} // namespace

Clock& systemClock() {
    static SystemClock* clock = new SystemClock; // never destroyed: usable during exit
    return *clock;
}

std::int64_t utcMillisecondsNow() {
    // FILETIME counts 100-nanosecond intervals from 1601-01-01 UTC.
    constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return (ticks - kUnixEpochInFileTime) / 10000;
}

} // namespace zelvo
