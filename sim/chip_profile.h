#pragma once
// What the simulator takes from CHIPDEF.INI for one chip: its section name, its clock and rate
// lists and its flash layout.

#include "sim/flash_memory.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::sim {

struct ChipProfile {
    std::string name; ///< the section name as the file spells it
    std::uint32_t startAddress = 0;
    std::vector<std::string> clocks;
    std::vector<std::uint32_t> bootRates;   ///< the Baud list
    std::vector<std::uint32_t> secondRates; ///< one per boot rate: Baud2, or twice Baud
    std::vector<FlashRange> layout;

    /// The position of `clock` in the Clock list, without regard to case.
    std::optional<std::size_t> clockIndex(std::string_view clock) const;
};

/// Reads the section named `chip` (without regard to case) of the file at `chipdefPath`; nullopt
/// with a reason in `error` when the chip is missing, has no rates or an unknown flash layout.
std::optional<ChipProfile> readChipProfile(const std::string& chipdefPath, std::string_view chip,
                                           std::string& error);

/// Comma pieces, blanks around them removed, empty pieces skipped.
std::vector<std::string> splitList(std::string_view text);

} // namespace zelvo::sim
