#pragma once
// Where the simulated chip puts the bytes it sends: the line towards the host.

#include <chrono>
#include <cstdint>
#include <span>

namespace zelvo::sim {

using SimClock = std::chrono::steady_clock;
using TimePoint = SimClock::time_point;
using Duration = SimClock::duration;

class ReplySink {
public:
    virtual ~ReplySink() = default;
    /// Queues `bytes` for the host; the line stays quiet for `pause` before the first of them.
    virtual void send(std::span<const std::uint8_t> bytes, Duration pause) = 0;
    /// When the last queued byte will have reached the host.
    virtual TimePoint lineFreeAt() const = 0;
};

} // namespace zelvo::sim
