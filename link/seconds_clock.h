#pragma once
// A stopwatch in whole seconds of the monotonic clock: a step of the wall clock does not move
// it. Every timed wait has timed out once the elapsed seconds are greater than its limit.

#include "platform/clock.h"

#include <cstdint>

namespace zelvo {

class SecondsClock {
public:
    explicit SecondsClock(Clock& clock) : clock_(clock) {}
    void Start() { start_ = static_cast<std::int32_t>(clock_.nowSeconds()); }
    int ElapsedSeconds() const { return static_cast<std::int32_t>(clock_.nowSeconds()) - start_; }

private:
    Clock& clock_;
    std::int32_t start_ = 0;
};

} // namespace zelvo
