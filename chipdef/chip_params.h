#pragma once
// What CHIPDEF.INI says about one chip, and the texts the window shows of it.

#include "chipdef/profile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

struct ChipParams {
    std::int32_t LoadAddress = 0;
    std::int32_t StartAddress = 0;
    std::int32_t EndAddress = 0;
    std::int32_t FlashSize = 0;

    friend bool operator==(const ChipParams&, const ChipParams&) = default;
};

/// Buffer sizes of the texts read from the chip definition (characters, without the terminator).
inline constexpr std::size_t kRateListChars = 249;
inline constexpr std::size_t kFileNameChars = 259;

/// Reads LoadAddress, StartAddress, EndAddress and FlashSize of `section`, each 0 when missing.
ChipParams readChipParams(const Profile& chipDef, std::string_view section);

/// "%06XH": at least six upper-case hexadecimal digits and the letter H. A negative value of the
/// chip definition shows as its 32 bits ("FFFFFFFFH" for -1).
std::string addressText(std::uint32_t value);

/// Splits at commas, skipping empty pieces; blanks are kept.
std::vector<std::string> splitCommaList(std::string_view text);

/// The Speed list for a Clock text: its pieces, or the three fallback clocks when the text holds
/// only commas, or nothing when the text is empty.
std::vector<std::string> speedListEntries(std::string_view clockText);

/// A rate list: the comma pieces read as decimal numbers (leading blanks skipped, stops at the
/// first non-digit, no digits give 0).
std::vector<std::uint32_t> parseRateList(std::string_view text);

} // namespace zelvo
