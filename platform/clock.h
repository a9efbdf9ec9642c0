#pragma once
// Time as the protocols see it: seconds of a monotonic clock for the timed waits, and pauses
// measured on the same clock, so that a change of the system's wall clock (NTP, a resumed
// laptop, the user) neither stretches nor cuts a wait. Injected everywhere so that tests with
// 5 s and 30 s limits run on a fake clock.

#include <chrono>
#include <cstdint>
#include <string>

namespace zelvo {

class Clock {
public:
    virtual ~Clock() = default;
    /// Whole seconds (truncated) of a clock that never steps and never goes back; its zero is
    /// arbitrary, so only differences mean anything.
    virtual std::int64_t nowSeconds() = 0;
    /// Blocks the calling thread until at least `duration` has passed on that clock.
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

/// The process-wide real clock. Thread-safe; never destroyed.
Clock& systemClock();

/// The wall clock now, in milliseconds since 1970-01-01 00:00 UTC (leap seconds not counted),
/// for records that say when something happened; never for measuring a wait.
std::int64_t utcMillisecondsNow();
/// `unixMilliseconds` as ISO 8601 in UTC with milliseconds: "2026-12-21T05:39:48.123Z".
std::string utcTimestamp(std::int64_t unixMilliseconds);
/// utcTimestamp(utcMillisecondsNow()).
std::string utcTimestampNow();

} // namespace zelvo
