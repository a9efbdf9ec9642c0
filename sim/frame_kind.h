#pragma once
// The kinds of frame the simulated chip tells apart, as named on the command line and in the log.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelvo::sim {

enum class FrameKind : std::uint8_t {
    Sync,      ///< boot ROM: the first 0x18
    Load,      ///< boot ROM: the frame carrying the loader program
    Sync2,     ///< boot ROM: the 0x18 after the load
    Switch,    ///< boot ROM: 0x40 and four zeros, moving to the second rate
    Check,     ///< loader: the 0xE8 check byte at the second rate
    Erase,     ///< loader command 0x38
    Blank,     ///< loader command 0x48
    Write,     ///< loader command 0x08
    WriteData, ///< the data phase after an accepted Write
    Read,      ///< loader command 0x28
    ReadData,  ///< the data phase after an accepted Read
    Resync,    ///< a 0x00 where the loader waits for a frame
    Other      ///< a loader frame with an unknown opcode
};

inline constexpr std::size_t kFrameKindCount = 13;

std::string_view frameKindName(FrameKind kind);
/// The kind for a command-line name ("write-data"), without regard to case.
std::optional<FrameKind> frameKindFromName(std::string_view name);
/// The names of all kinds, separated by ", " (for messages and the help text).
std::string_view frameKindList();

} // namespace zelvo::sim
