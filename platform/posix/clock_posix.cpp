#include "platform/clock.h"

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

} // namespace zelvo
