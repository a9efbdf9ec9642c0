#pragma once
// The boot ROM's exchange, by which the loader comes into the chip's RAM: at the first rate
//
//   > 18                                   sync             < 11
//   > 00 AH AL LH LL <loader> SUM          load frame       < 01
//   > 18                                   second sync      < 11
//   > 40 00 00 00 00                       switch frame     < '1' (the loader, switching)
//
// then, the line switched to the second rate, the check byte the running loader answers:
//
//   > E8                                   check byte       < '1'
//
// Each reply is the first byte other than 0x00 within 5 s. The load frame carries the load
// address (AH AL) and the loader's length (LH LL), high byte first, and the sum of these four
// bytes and the loader's modulo 256. The steps are FlashSession's to order and judge (the rate
// change between them, the replies a chip's DownloadOption leaves untested, the reports); here
// are the bytes and each step's sends and wait.

#include "link/exchange_summary.h"
#include "link/loader_protocol.h"
#include "link/serial_link.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelvo {

namespace BootRom {
inline constexpr std::uint8_t Sync = 0x18;
inline constexpr std::uint8_t SyncReply = 0x11;
inline constexpr std::uint8_t LoadFrameLead = 0x00; ///< the load frame's first byte
inline constexpr std::uint8_t LoadReply = 0x01;
inline constexpr std::uint8_t SwitchFrameLead = 0x40; ///< followed by four bytes 0x00
inline constexpr std::size_t SwitchFrameSize = 5;
inline constexpr std::uint8_t CheckByte = 0xE8;
/// The loader answers the switch frame and the check byte as it answers a frame.
inline constexpr std::uint8_t LoaderReply = LoaderStatus::Done;
inline constexpr int ReplySeconds = 5;

/// The places in the load frame: its lead, the load address and the length (high byte first),
/// then the loader from HeaderSize on and the checksum as the last byte.
namespace LoadFrame {
inline constexpr std::size_t AddressHigh = 1;
inline constexpr std::size_t AddressLow = 2;
inline constexpr std::size_t LengthHigh = 3;
inline constexpr std::size_t LengthLow = 4;
inline constexpr std::size_t HeaderSize = 5;
/// The longest loader the length field carries.
inline constexpr std::size_t MaxLoaderBytes = 65535;
} // namespace LoadFrame

/// The whole load frame of `loader` (at most MaxLoaderBytes) for `loadAddress`.
std::vector<std::uint8_t> loadFrame(std::uint16_t loadAddress,
                                    const std::vector<std::uint8_t>& loader);
/// The byte a frame of the download begins with (sync, load frame, switch frame, check byte).
constexpr bool beginsDownloadFrame(std::uint8_t byte) {
    return byte == Sync || byte == LoadFrameLead || byte == SwitchFrameLead || byte == CheckByte;
}
/// The reply that says all is well to `step` (SyncReply, LoadReply, else LoaderReply).
std::uint8_t expectedReply(ExchangeStep step);
/// The step of the boot ROM that `byte` is the reply to, where it is one of the boot ROM's own
/// (LoaderReply is the loader's as much as the switch frame's, so it names no step).
ExchangeStep stepAnsweredBy(std::uint8_t byte);
} // namespace BootRom

/// The reply that ended a step's wait, and the one the step expects.
struct BootReply {
    std::uint8_t byte = SerialLink::WaitTimedOut; ///< WaitTimedOut when none came in time
    std::uint8_t expected = 0;

    bool ok() const { return byte == expected; }
    bool timedOut() const { return byte == SerialLink::WaitTimedOut; }
};

/// The steps of the exchange on the open link: each sends its bytes, begins the wait of its
/// ExchangeStep (what came is in the link's lastExchange) and waits up to 5 s for the reply.
class BootRomExchange {
public:
    explicit BootRomExchange(SerialLink& link) : link_(link) {}

    /// The sync, the first or the second one.
    BootReply Sync();
    /// The load frame of `loader` for `loadAddress`, in one write request.
    BootReply LoadFrame(std::uint16_t loadAddress, const std::vector<std::uint8_t>& loader);
    /// The switch frame, at the first rate.
    BootReply SwitchFrame();
    /// The check byte, at the second rate.
    BootReply CheckByte();

private:
    BootReply waitReply(ExchangeStep step);

    SerialLink& link_;
};

} // namespace zelvo
