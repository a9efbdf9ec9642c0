#pragma once
// What the line brought while the host waited for one answer: whether any byte came at all, which
// ones, and the byte taken as the answer. A failed step is explained from these facts (a chip
// that sent nothing, bytes no step sends, the answer to another step), so they are kept for the
// last wait only and cost a few integers per byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zelvo {

/// The answer the host waits for: one of the boot ROM's download steps, or a loader status.
enum class ExchangeStep : std::uint8_t {
    None,
    Sync,         ///< 0x18 sent, 0x11 awaited (the first and the second sync)
    LoadFrame,    ///< the load frame sent, 0x01 awaited
    SwitchFrame,  ///< 0x40 00 00 00 00 sent, '1' awaited
    CheckByte,    ///< 0xE8 sent at the second rate, the loader's '1' awaited
    LoaderStatus, ///< a loader frame or data phase sent, its status awaited
};

struct ExchangeSummary {
    static constexpr std::size_t kKeptBytes = 8;

    ExchangeStep step = ExchangeStep::None;
    std::uint32_t rate = 0;   ///< the line's rate during the wait
    std::size_t received = 0; ///< bytes that came, 0x00 included
    std::size_t busy = 0;     ///< of those, busy bytes '0'
    /// The first byte other than 0x00 (a wait takes it as the answer); none when only zeros came.
    std::optional<std::uint8_t> firstNonZero;
    /// The last command frame the loader protocol sent; all zeros before one. Kept across waits:
    /// a failed block is named by it after its resynchronisation.
    std::array<std::uint8_t, 8> lastFrame{};

    void take(std::uint8_t byte) {
        if (received < kKeptBytes) {
            first_[received] = byte;
        }
        ++received;
        if (byte == '0') {
            ++busy;
        }
        if (byte != 0x00 && !firstNonZero) {
            firstNonZero = byte;
        }
    }
    /// The first bytes received, at most kKeptBytes of them.
    std::span<const std::uint8_t> kept() const {
        return {first_.data(), received < kKeptBytes ? received : kKeptBytes};
    }

private:
    std::array<std::uint8_t, kKeptBytes> first_{};
};

} // namespace zelvo
