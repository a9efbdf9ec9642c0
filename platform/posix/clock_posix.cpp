#include "platform/clock.h"

#include <ctime>
#include <thread>

namespace zelvo {
namespace {

using Monotonic = std::chrono::steady_clock;

class SystemClock final : public Clock {
public:
    std::int64_t nowSeconds() override {
        // Whole seconds since an arbitrary start (on Linux the boot), truncated.
        return std::chrono::duration_cast<std::chrono::seconds>(Monotonic::now().time_since_epoch())
            .count();
    }

    void sleep(std::chrono::milliseconds duration) override {
        // The monotonic clock decides when the pause is over: a sleep that comes back early (a
        // signal, a library that stands in for the time functions) sleeps again for the rest.
        const auto end = Monotonic::now() + duration;
        for (auto now = Monotonic::now(); now < end; now = Monotonic::now()) {
            std::this_thread::sleep_for(end - now);
        }
    }
};

} // namespace

Clock& systemClock() {
    static SystemClock* clock = new SystemClock; // never destroyed: usable during exit
    return *clock;
}

std::int64_t utcMillisecondsNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace zelvo
