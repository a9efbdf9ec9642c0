#pragma once
// Motorola S-records as Copy writes them: S0 header, S2 data with 24-bit addresses, S8 end.

#include "chipdef/chip_params.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

/// One record of `type` 0, 2 or 8: "S", the type, count, address (0000 for S0, else the low 24
/// bits), `length` (0 to 16) data bytes and the checksum, upper-case hexadecimal, ending in "\n".
std::string BuildSRecord(int type, std::uint32_t address, const std::uint8_t* data,
                         std::size_t length);

/// Reads a number as "%x" does: leading blanks skipped, an optional 0x prefix, hexadecimal
/// digits up to the first other character (so "FF0000H" is 0xFF0000). nullopt without a digit.
/// Values past 32 bits saturate at 0xFFFFFFFF.
std::optional<std::uint32_t> parseHexText(std::string_view text);

/// The first address after the chip's flash: EndAddress + 1, at most 0x1000000.
std::uint32_t flashEndOf(const ChipParams& chip);

/// Whether Copy may read Start..End of `chip`: Start on a 256-byte page and not below the flash
/// (StartAddress), End not beyond it (at most EndAddress + 1, and at most 0x1000000). Start at or
/// above End is an empty range.
bool copyRangeIsValid(std::uint32_t start, std::uint32_t end, const ChipParams& chip);

} // namespace zelvo
