#pragma once
// A clock that only moves when told to (or when the fake port lets a read time-out pass).

#include "platform/clock.h"

#include <cstdint>

namespace zelvo::test {

class FakeClock final : public Clock {
public:
    std::int64_t nowSeconds() override { return kEpoch + millis_ / 1000; }
    void sleep(std::chrono::milliseconds duration) override {
        millis_ += duration.count();
        slept_ += duration.count();
    }
    void advance(std::chrono::milliseconds duration) { millis_ += duration.count(); }
    std::int64_t millis() const { return millis_; }
    /// Total time spent in sleep() calls.
    std::int64_t sleptMillis() const { return slept_; }

private:
    static constexpr std::int64_t kEpoch = 1'700'000'000;
    std::int64_t millis_ = 0;
    std::int64_t slept_ = 0;
};

} // namespace zelvo::test
