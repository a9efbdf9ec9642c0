#pragma once
// The command protocol spoken with the loader once it runs: eight-byte frames, one status byte
// (after any number of busy bytes), data phases of whole 256-byte units, bounded resends and the
// resynchronisation after a failed block. Operations act on the returned status.
//
// Every command frame, a resent one too, goes out on an empty input: a byte that came before the
// frame (a late or doubled reply, noise) is never taken for its answer.

#include "common/progress_bar.h"
#include "link/serial_link.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace zelvo {

enum class LoaderOpcode : std::uint8_t {
    Write = 0x08,
    Read = 0x28,
    Erase = 0x38,
    BlankCheck = 0x48
};

/// The places of a command frame's fields: opcode, offset (low byte always 0x00, then the high
/// byte), bank, two bytes 0x00, units of the data phase, flag (0x01 for bank 0xFF).
namespace LoaderFrame {
inline constexpr std::size_t Size = 8;
inline constexpr std::size_t Opcode = 0;
inline constexpr std::size_t OffsetLow = 1;
inline constexpr std::size_t OffsetHigh = 2;
inline constexpr std::size_t Bank = 3;
inline constexpr std::size_t Units = 6;
inline constexpr std::size_t Flag = 7;
/// The bytes of one unit of a data phase.
inline constexpr std::size_t UnitBytes = 256;
/// The bank whose frames carry the flag 0x01.
inline constexpr std::uint8_t FlaggedBank = 0xFF;
} // namespace LoaderFrame

/// Status bytes and the two local results; any other byte value is passed on unchanged.
namespace LoaderStatus {
inline constexpr std::uint8_t Nothing = 0x00; ///< no byte within one read request
inline constexpr std::uint8_t Busy = '0';
inline constexpr std::uint8_t Done = '1';
inline constexpr std::uint8_t Retry = '2';
inline constexpr std::uint8_t NotBlank = '4';
inline constexpr std::uint8_t TimedOut = 0x03;
inline constexpr std::uint8_t LineReadFailed = 'b';

/// One of the status bytes the loader sends (Busy, Done, Retry, NotBlank).
constexpr bool IsLoaderStatus(std::uint8_t byte) {
    return byte == Busy || byte == Done || byte == Retry || byte == NotBlank;
}
} // namespace LoaderStatus

/// The limits of the protocol.
namespace LoaderLimits {
inline constexpr int StatusSeconds = 5; ///< the status of a frame or data phase
inline constexpr int EraseSeconds = 30; ///< the status of an Erase frame
inline constexpr int FrameSends = 3;    ///< a Read or Write frame sent while refused
inline constexpr int ResyncAttempts = 20;
/// A write block refused after its data: resynchronised and tried again, this often at most.
inline constexpr int BlockAttempts = 3;
} // namespace LoaderLimits

/// The byte that brings the loader back to waiting for a frame; answered by Retry.
inline constexpr std::uint8_t kResyncByte = 0x00;

/// Gives the next byte of a write data phase.
using ByteSource = std::function<std::uint8_t()>;
/// Takes one byte of a read data phase.
using ByteSink = std::function<void(std::uint8_t)>;

class LoaderProtocol {
public:
    LoaderProtocol(SerialLink& link, ProgressBar& bar, Reporter& host)
        : link_(link), bar_(bar), host_(host) {}

    /// What becomes of a status that arrives in the read after which the limit has passed.
    enum class LateStatus {
        TooLate, ///< it is a time-out, like no status at all
        Counts   ///< it is taken (Copy's wait after its data)
    };
    /// Whether a read data phase repaints the window for every byte received (Read + Compare,
    /// Verify) or not at all (Copy's own data phase).
    enum class Repaint { PerByte, None };
    /// Waits for a status byte other than 0x00 and Busy; TimedOut once more than `limitSeconds`
    /// have passed. `afterPoll` runs after every poll (the erase and blank-check progress).
    std::uint8_t WaitStatus(int limitSeconds, const std::function<void()>& afterPoll = {},
                            LateStatus late = LateStatus::TooLate);
    /// Erase frame for `bank`, up to 30 s (EraseSeconds), progress 0..20 (stepping while below 19,
    /// 20 on Done).
    std::uint8_t EraseCommand(std::uint8_t bank);
    /// BlankCheck frame for bits 8-23 of `address`, up to 5 s, progress 0..3 (stepping below 2).
    std::uint8_t BlankCheckCommand(std::uint32_t address);
    /// Read or Write frame, sent up to three times while answered by anything but Done or a
    /// time-out. Returns Done, TimedOut or the last status. Does not run the data phase.
    std::uint8_t ReadWriteCommand(std::uint8_t bank, std::uint8_t offsetHigh, std::uint8_t units,
                                  bool isRead);
    /// The write data phase: `count` bytes from `source`, then the status wait.
    std::uint8_t SendBlockData(std::size_t count, const ByteSource& source);
    /// The read data phase into `data` (all of it), then the status wait with `late` as its
    /// rule. Once the line is flowing a request asks for every byte still missing, so a burst
    /// costs few of them (a quiet line is asked for one byte, so that a gap takes no longer to
    /// find than one byte's time-out); the window repaints once per byte received. A request
    /// that fails or returns without a byte (a gap in the data) ends it at once as
    /// LineReadFailed, without a status wait; `data` then holds what came before the gap.
    std::uint8_t ReceiveReadData(std::span<std::uint8_t> data,
                                 LateStatus late = LateStatus::TooLate,
                                 Repaint repaint = Repaint::PerByte);
    /// The read data phase of `count` bytes, handed to `sink` in order, then the status wait.
    /// The bytes go to the sink once the data phase is in; after a gap (LineReadFailed) the
    /// sink still gets the bytes that came before it, and no others.
    std::uint8_t ReceiveReadData(std::size_t count, const ByteSink& sink);
    /// Brings the loader back to waiting for a frame (kResyncByte until Retry answers), or
    /// reports 213 as Fatal after 20 attempts.
    void Resync();

    /// The eight bytes of a command frame.
    static std::array<std::uint8_t, LoaderFrame::Size> frame(LoaderOpcode opcode,
                                                             std::uint8_t offsetHigh,
                                                             std::uint8_t bank, std::uint8_t units,
                                                             std::uint8_t flag);

private:
    void sendFrame(const std::array<std::uint8_t, LoaderFrame::Size>& bytes);
    /// Reads the data phase into `data` until it is full or a request fails or comes back
    /// empty; repaints once per byte. The bytes received.
    std::size_t receiveData(std::span<std::uint8_t> data, Repaint repaint);

    SerialLink& link_;
    ProgressBar& bar_;
    Reporter& host_;
};

} // namespace zelvo
