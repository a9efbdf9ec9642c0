#pragma once
// The clock that paces the window's repaints during an operation. Read after every byte on the
// line, so it must cost next to nothing; a resolution of a few milliseconds is plenty.

#include <cstdint>

namespace zelvo::gui {

/// Milliseconds of a monotonic clock with an arbitrary origin.
std::int64_t repaintClockMillis();

} // namespace zelvo::gui
