#include "gui/repaint_clock.h"

#include <time.h>

namespace zelvo::gui {

std::int64_t repaintClockMillis() {
    // The coarse clock is read from memory the kernel updates at every tick: a few
    // nanoseconds, against tens for the precise one (more on machines without a usable TSC).
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

} // namespace zelvo::gui
