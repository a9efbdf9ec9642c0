#include "platform/clock.h"

#include <ctime>
#include <thread>

namespace zelvo {
namespace {

class SystemClock final : public Clock {
public:
    std::int64_t nowSeconds() override { return static_cast<std::int64_t>(std::time(nullptr)); }
    void sleep(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

} // namespace

Clock& systemClock() {
    static SystemClock* clock = new SystemClock; // never destroyed: usable during exit
    return *clock;
}

} // namespace zelvo
