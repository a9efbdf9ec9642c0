#pragma once
// The event loop between the pseudo-terminal and the chip: single-threaded, poll based. It hands
// the host's bytes to the chip with the rate they were sent at and writes the chip's answers
// back, with --pace at no more than one byte per ten bit times of the line rate in each
// direction. An answer is timed from the moment the byte that asked for it was in, and the loop
// sleeps for the exact time left rather than whole milliseconds, so that its own lateness does not
// slow the line down. While no host has the slave open it looks again every few milliseconds.

#include "sim/chip_model.h"
#include "sim/frame_log.h"
#include "sim/pty_endpoint.h"
#include "sim/reply_sink.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace zelvo::sim {

struct LineSettings {
    bool pace = false;
    std::optional<std::uint64_t> hangupAfter; ///< cut the line after this many bytes
};

class LineServer final : public ReplySink {
public:
    enum class End { Stopped, HungUp, Failed };

    LineServer(PtyEndpoint& pty, LineSettings settings, FrameLog& log)
        : pty_(pty), settings_(settings), log_(log) {}

    /// Serves `chip` until `stopFd` becomes readable (a signal arrived) or --hangup-after cuts
    /// the line.
    End run(ChipModel& chip, int stopFd);

    void send(std::span<const std::uint8_t> bytes, Duration pause) override;
    TimePoint lineFreeAt() const override { return outFree_; }

private:
    struct InByte {
        std::uint8_t byte;
        std::uint32_t rate;
        TimePoint at; ///< when the last bit is in
    };
    struct OutByte {
        std::uint8_t byte;
        TimePoint due; ///< not before then
    };

    Duration byteTime(std::uint32_t rate) const;
    std::uint32_t lineRate() const;
    /// Reads all the master has; false when it reports the host gone.
    bool readInput();
    /// Writes every answer byte that is due; false on a failure of the line.
    bool writeOutput(TimePoint now);
    void hostLeft();

    PtyEndpoint& pty_;
    LineSettings settings_;
    FrameLog& log_;
    std::deque<InByte> input_;
    std::deque<OutByte> output_;
    /// While the chip takes a byte: when that byte was in. Its answer starts from then, not from
    /// when this loop got round to the byte.
    std::optional<TimePoint> answerFrom_;
    TimePoint inFree_{};
    TimePoint outFree_{};
    std::uint64_t received_ = 0;
    bool hostGone_ = false;      ///< the master reported a hang-up and nothing since
    bool outputBlocked_ = false; ///< the last write would block: wait for POLLOUT
};

} // namespace zelvo::sim
