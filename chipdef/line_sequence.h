#pragma once
// Reset and boot-mode control for boards that wire the serial adapter's DTR and RTS to the
// chip's reset and mode pins: the chip's BootSequence (before the download's first byte) and
// RunSequence (after the last step of a command-line run), read from CHIPDEF.INI.
//
// A sequence is a comma list of items, done in order:
//
//   DTR=1   DTR=0   RTS=1   RTS=0     assert (1, on) or release (0, off) the line
//   wait 10                           wait 10 milliseconds (0 to 10000; "10ms" reads the same)
//
// for example "RTS=1, DTR=1, wait 10, RTS=0, wait 50, DTR=0". Names and on/off take any letter
// case, blanks around items and around "=" do not count, and empty items (a trailing comma) are
// skipped. 1 means the line is asserted, as the adapter's driver calls it; most USB adapters
// then drive the pin low.

#include "platform/serial_port.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

/// The keys of a chip section that hold the sequences.
inline constexpr std::string_view kBootSequenceKey = "BootSequence";
inline constexpr std::string_view kRunSequenceKey = "RunSequence";

/// The longest wait one item may ask for, in milliseconds.
inline constexpr std::uint32_t kMaxSequenceWaitMillis = 10000;

struct LineStep {
    enum class Kind { Set, Wait };
    Kind kind = Kind::Wait;
    ModemLine line = ModemLine::Dtr; ///< Set: the line
    bool on = false;                 ///< Set: asserted or released
    std::uint32_t millis = 0;        ///< Wait: how long

    static LineStep set(ModemLine line, bool on) { return {Kind::Set, line, on, 0}; }
    static LineStep wait(std::uint32_t millis) {
        return {Kind::Wait, ModemLine::Dtr, false, millis};
    }
    bool operator==(const LineStep&) const = default;
};

using LineSequence = std::vector<LineStep>;

/// Why a sequence's text was refused, and the item that was.
struct LineSequenceError {
    enum class Kind {
        UnknownItem, ///< neither a line setting nor a wait
        BadLevel,    ///< a line set to something other than 1, 0, on, off
        BadWait,     ///< a wait that is not a whole number of milliseconds up to the limit
    };
    Kind kind = Kind::UnknownItem;
    std::string item; ///< the item as written, blanks around it removed
};

struct ParsedLineSequence {
    LineSequence steps;
    std::optional<LineSequenceError> error; ///< set: the text is refused as a whole
};

/// Reads a sequence's text; an empty text (or one of only commas and blanks) is no sequence.
ParsedLineSequence parseLineSequence(std::string_view text);

/// The sequence written back in the form parseLineSequence reads ("DTR=1, wait 10, ...").
std::string lineSequenceText(const LineSequence& steps);

} // namespace zelvo
