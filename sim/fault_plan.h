#pragma once
// The faults the simulated chip is told to show, parsed from the command line.
//
// A frame is named by its kind and its index: the n-th frame of that kind since the simulator
// started, counting from 0, where every attempt counts (a block sent again after a refusal is the
// next frame of its kind). "*" names every frame of the kind.
//
// A garble changes single bytes on the line at exact places: the chip's answer to a frame on its
// way to the host, or a write data phase on its way to the chip.

#include "sim/frame_kind.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelvo::sim {

struct FrameSelector {
    FrameKind kind = FrameKind::Sync;
    std::optional<std::uint64_t> index; ///< nullopt: every frame of the kind

    bool names(FrameKind k, std::uint64_t i) const { return kind == k && (!index || *index == i); }
};

enum class GarbleAction : std::uint8_t {
    Drop,   ///< the byte is lost
    Flip,   ///< the byte is XORed with `value`
    Insert, ///< `value` goes on the line before the byte
};

struct GarbleRule {
    FrameSelector frame;
    GarbleAction action = GarbleAction::Drop;
    std::uint8_t value = 0;           ///< the mask of Flip, the byte of Insert
    std::optional<std::size_t> place; ///< a 0-based byte offset; nullopt: "end"
};

/// The bytes of a write data phase: the chip takes blocks of two units only.
inline constexpr std::size_t kWriteDataSize = 512;

class FaultPlan {
public:
    /// "KIND:N=SEQ": frames N, N+1, ... of KIND get the status bytes of SEQ in turn; with "*"
    /// the sequence repeats over all frames of the kind. SEQ is a comma list of single digit
    /// characters ('2' sends 0x32) or 0xHH bytes. Throws std::invalid_argument.
    void addAnswer(std::string_view rule);
    /// "KIND:N=MS": a pause of MS milliseconds before the status of that frame.
    void addDelay(std::string_view rule);
    /// "KIND:N": the answer to that frame never reaches the host.
    void addSilent(std::string_view rule);
    /// "KIND:N=COUNT" with KIND read or read-data: that read data phase stops after COUNT bytes.
    void addShortRead(std::string_view rule);
    /// "KIND:N=SEQ": right after the status of that frame the chip sends the bytes of SEQ as
    /// well (a doubled or late reply); SEQ as for addAnswer. With "*": after every frame of KIND.
    void addStray(std::string_view rule);
    /// "KIND:N=ACTION@PLACE": the bytes the chip sends for that frame (the data of a read data
    /// phase, the busy bytes and the status, in order) are changed on the line. ACTION is drop,
    /// flip:0xMM (MM non-zero) or insert:0xHH; PLACE a 0-based offset or "end" (the last byte; for
    /// insert: after it).
    void addGarble(std::string_view rule);
    /// "write-data:N=ACTION@PLACE": the bytes of that write data phase are changed on their way
    /// to the chip; PLACE counts them as the chip receives them, 0 to 511, "end" being 511 (for
    /// insert: 512, after the last byte).
    void addGarbleRx(std::string_view rule);
    /// "STEP=0xHH" with STEP a boot ROM kind: every frame of that step gets reply HH. Rules of
    /// addAnswer take precedence.
    void addBootReply(std::string_view rule);
    void setBusy(int count) { busy_ = count; }
    void setNoResync(bool on) { noResync_ = on; }

    /// The forced status for a frame, if any rule names it (the first matching rule wins).
    std::optional<std::uint8_t> answer(FrameKind kind, std::uint64_t index) const;
    /// The sum of the pauses of all rules naming the frame.
    std::chrono::milliseconds delay(FrameKind kind, std::uint64_t index) const;
    bool silent(FrameKind kind, std::uint64_t index) const;
    /// The bytes that follow the status of a frame: those of every rule naming it, in order.
    std::vector<std::uint8_t> stray(FrameKind kind, std::uint64_t index) const;
    /// The byte count of the data phase of read frame `readIndex`, which is read data phase
    /// `dataIndex`, when a rule cuts it short (the smallest count of all matching rules).
    std::optional<std::size_t> shortRead(std::uint64_t readIndex, std::uint64_t dataIndex) const;
    /// The garbles of the chip's answer to a frame, in the order given.
    std::vector<GarbleRule> garbles(FrameKind kind, std::uint64_t index) const;
    /// Every garble of a write data phase, in the order given; a rule's position is its id.
    const std::vector<GarbleRule>& garblesRx() const { return garblesRx_; }
    /// Extra busy bytes before every loader status.
    int busy() const { return busy_; }
    bool noResync() const { return noResync_; }

private:
    struct AnswerRule {
        FrameSelector frame;
        std::vector<std::uint8_t> sequence;
    };
    struct DelayRule {
        FrameSelector frame;
        std::chrono::milliseconds pause{0};
    };
    struct ShortReadRule {
        FrameSelector frame;
        std::size_t count = 0;
    };

    std::vector<AnswerRule> answers_;
    std::vector<AnswerRule> bootReplies_;
    std::vector<AnswerRule> strays_;
    std::vector<DelayRule> delays_;
    std::vector<FrameSelector> silent_;
    std::vector<ShortReadRule> shortReads_;
    std::vector<GarbleRule> garbles_;
    std::vector<GarbleRule> garblesRx_;
    int busy_ = 0;
    bool noResync_ = false;
};

} // namespace zelvo::sim
