#pragma once
// The chip behind the line: the boot ROM, then the loader it starts. It takes the host's bytes
// one at a time, each with the line rate the host sent it at, and answers through a ReplySink.
//
// Stages and what moves between them ("--x-->" a byte received at a rate the chip listens at):
//
//   Boot ROM, at a rate of the Baud list (any of them until the first sync picks one; only the
//   --clock entry's rate when that is given):
//     BootSync    --0x18-->                   0x11, BootLoad; the rate picks the clock entry
//     BootLoad    --0x00 AH AL LH LL data SUM--> 0x01, BootSync2 (0x02 bad sum, 0x03 not the
//                                             --expect-loader file: stays in BootLoad)
//                 --0x18-->                   0x11 again (a repeated sync), BootLoad
//     BootSync2   --0x18-->                   0x11, BootSwitch
//                 --0x00 ...-->               a new load frame, as in BootLoad
//     BootSwitch  --0x40 00 00 00 00-->       '1' (still at the first rate), LoaderCheck
//                 --0x18-->                   0x11 again (a repeated sync2), BootSwitch
//   Loader, only at the second rate (the clock entry's Baud2, or twice its Baud):
//     LoaderCheck --0xE8-->                   '1', LoaderFrame
//     LoaderFrame, no byte yet:
//                 --0x00-->                   '2' (resynchronisation), LoaderFrame
//                 --other-->                  the first byte of an eight-byte command frame
//     LoaderFrame, k of 8 bytes --any-->      byte k+1; the eighth byte has the frame judged:
//                   refused                       '2', LoaderFrame
//                   Erase, BlankCheck             busy bytes, '1' (or '4'), LoaderFrame
//                   Write accepted                '1', LoaderData (units * 256 bytes)
//                   Read accepted                 '1', the data, '1', LoaderFrame
//     LoaderData, k bytes --any-->            byte k+1; the last one has the block programmed
//                                             and verified: '1' or '2', LoaderFrame
//   Bytes heard where no frame can start are ignored. Bytes at any other rate are dropped
//   (with --auto-reset a 0x18 at a boot rate takes the loader back to BootSync first, the
//   flash kept, and is that sync). With --any-rate no byte is dropped: each one counts as sent
//   at the rate the chip listens at, the first sync at the first Baud entry's (or the --clock
//   entry's).
//
// A forced answer (--answer, --boot-reply) moves the stages as if the chip had decided it: a
// step is done only when its success byte is the one sent. --silent keeps the bytes from the
// host but moves the stages as the answer would have. --stray bytes follow a status on the line
// and move no stage: to the chip they are not an answer.
//
// Garbles are the line's doing, not the chip's: --garble changes the bytes of an answer after the
// chip has decided it (the stages move by the status decided, whatever reaches the host), and
// --garble-rx changes a write data phase before the chip takes its bytes, so the chip counts,
// programs and verifies what it received. A byte inserted into a data phase that completes the
// block leaves the host's last byte over, and that byte is taken as the first byte of a frame.
//
// Stalls: a frame or data phase that is unfinished while the line has been quiet in both ways
// for the stall limit is dropped, without touching the flash, when the next byte comes; that byte
// starts afresh.
//
// Why a run of 0x00 brings the loader back within 20 bytes:
//  - waiting for a frame, the first 0x00 answers '2';
//  - inside a command frame, the 0x00s complete it (seven at most). A frame completed with zeros
//    is refused (bank 0x00, length 0 for Write/Read, flag 0 for BlankCheck or bank 0xFF), unless
//    the zeros were exactly the bytes the host had still to send, when it is the host's own
//    frame; either way the next 0x00 answers '2';
//  - inside a write data phase: the host resynchronises only after waiting in vain for a status,
//    so the line has been quiet longer than the stall limit; the unfinished block is dropped
//    unprogrammed and the first 0x00 answers '2'. Zeros sent without that pause are data: they
//    pad the block, which is then judged like any other, and the following 0x00s answer '2'
//    (within 20 bytes when at most 19 were missing).

#include "sim/chip_profile.h"
#include "sim/fault_plan.h"
#include "sim/flash_memory.h"
#include "sim/frame_log.h"
#include "sim/reply_sink.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zelvo::sim {

struct ChipSettings {
    std::optional<std::size_t> forcedClock; ///< --clock: the entry, whatever the first rate
    bool autoReset = false;
    /// --any-rate: every byte counts as sent at the rate the chip listens at just then, for hosts
    /// whose port driver does not pass its rate on to the pseudo-terminal.
    bool anyRate = false;
    std::optional<std::vector<std::uint8_t>> expectedLoader;
    Duration stallLimit = std::chrono::milliseconds(500);
    Duration latency{0}; ///< before every status and boot ROM reply
};

class ChipModel {
public:
    ChipModel(const ChipProfile& chip, ChipSettings settings, const FaultPlan& faults,
              FlashMemory& flash, FrameLog& log, ReplySink& line);

    /// One byte from the host, sent at line rate `rate`, fully received at `at`.
    void receive(std::uint8_t byte, std::uint32_t rate, TimePoint at);

private:
    enum class Stage {
        BootSync,
        BootLoad,
        BootSync2,
        BootSwitch,
        LoaderCheck,
        LoaderFrame,
        LoaderData
    };
    enum class Partial { None, LoadFrame, SwitchFrame, CommandFrame, WriteData };

    bool inLoader() const { return stage_ >= Stage::LoaderCheck; }
    bool listensAt(std::uint32_t rate) const;
    /// The rate a byte sent at line rate `rate` counts as: `rate` itself, or with --any-rate the
    /// one the chip listens at now.
    std::uint32_t heardRate(std::uint32_t rate) const;
    bool isBootRate(std::uint32_t rate) const;
    std::uint64_t nextIndex(FrameKind kind);
    void dropStalledPartial(TimePoint at);
    void startPartial(Partial what, std::uint8_t byte, std::size_t expected);
    void clearPartial();

    void boot(std::uint8_t byte, std::uint32_t rate);
    void sync(FrameKind kind, std::uint32_t rate);
    void loadFrameDone();
    void switchFrameDone();
    void loader(std::uint8_t byte);
    void commandFrameDone();
    void writeDataDone();
    void sendReadData(std::uint64_t readIndex, std::uint32_t address, std::size_t count, bool mute);
    /// Puts the bytes the chip sends for a frame on the line, through the garbles that name it. The
    /// line is quiet for `pause` before byte `pauseAt` (bytes.size(): after the last byte).
    void sendToHost(FrameKind kind, std::uint64_t index, const std::vector<std::uint8_t>& bytes,
                    std::size_t pauseAt, Duration pause);
    /// The garbles of the write data phase that starts now, those not yet spent.
    void startRxGarbles();
    /// A host byte of the write data phase through its garbles: the bytes the chip receives.
    std::vector<std::uint8_t> garbleRx(std::uint8_t byte);

    /// Decides the status of a frame (a forced answer replaces `normal`), queues it after
    /// `busyBytes` busy bytes and `lead` (the bytes that come first), unless the frame is muted,
    /// and returns the status decided.
    std::uint8_t answer(FrameKind kind, std::uint64_t index, std::uint8_t normal, int busyBytes,
                        bool mute, std::span<const std::uint8_t> lead = {});
    void noise(std::uint8_t byte, std::uint32_t rate);

    const ChipProfile& chip_;
    ChipSettings settings_;
    const FaultPlan& faults_;
    FlashMemory& flash_;
    FrameLog& log_;
    ReplySink& line_;

    Stage stage_ = Stage::BootSync;
    std::optional<std::size_t> clock_; ///< the clock entry, once the first sync has picked it
    Partial partial_ = Partial::None;
    std::vector<std::uint8_t> buffer_;
    std::size_t expected_ = 0; ///< bytes the partial needs (a load frame learns it from its header)
    std::uint32_t writeAddress_ = 0;
    TimePoint lastActivity_{};
    std::array<std::uint64_t, kFrameKindCount> counts_{};
    struct RxGarble {
        std::size_t rule = 0; ///< its position in FaultPlan::garblesRx()
        std::size_t seen = 0; ///< the bytes it has had of the data phase so far
    };
    /// In the order given: each one works on the bytes the ones before it let through.
    std::vector<RxGarble> rxGarbles_;
    /// Rules with an index that have garbled a data phase: a phase dropped unfinished is not
    /// counted, and its repeat (with the same index) goes through untouched.
    std::vector<bool> rxSpent_;
};

} // namespace zelvo::sim
