#pragma once
// Time as the protocols see it: wall-clock seconds for the timed waits, plain sleeps for pauses.
// Injected everywhere so that tests with 5 s and 30 s limits run on a fake clock.

#include <chrono>
#include <cstdint>

namespace zelvo {

class Clock {
public:
    virtual ~Clock() = default;
    /// Calendar time in whole seconds (not monotonic, like the run-time library's time()).
    virtual std::int64_t nowSeconds() = 0;
    /// Blocks the calling thread for the given time.
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

/// The process-wide real clock. Thread-safe; never destroyed.
Clock& systemClock();

} // namespace zelvo
