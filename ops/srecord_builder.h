#pragma once
// Motorola S-records as Copy writes them: S0 header, S2 data with 24-bit addresses, S8 end.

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

/// Whether Copy may read Start..End: Start on a 256-byte page, End at most 0x1000000.
bool copyRangeIsValid(std::uint32_t start, std::uint32_t end);

} // namespace zelvo
