#pragma once
// Text helpers every layer uses; plain code, the same on every platform. Letters are the ASCII
// ones whatever the process's locale, and text is UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

/// The pieces of `text` between `separator`s, in order, empty pieces left out.
std::vector<std::string> splitSkippingEmpty(std::string_view text, char separator);

/// Equal but for the case of the letters A-Z: names of sections, keys, chips, clocks, programs
/// and variables are compared so, whatever the process's locale.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

/// The blanks that trimmed() takes away unless told others: spaces, tabs and line ends.
inline constexpr std::string_view kBlanks = " \t\r\n";
/// `text` without the characters of `blanks` at either end (a view into `text`).
std::string_view trimmed(std::string_view text, std::string_view blanks = kBlanks);
/// `text` without the characters of `blanks` at its front (a view into `text`).
std::string_view trimmedLeft(std::string_view text, std::string_view blanks = kBlanks);

/// `text` with the letters a-z made A-Z; every other byte as it is.
std::string upperCase(std::string_view text);
/// `text` with the letters A-Z made a-z; every other byte as it is.
std::string lowerCase(std::string_view text);

/// `value` in upper-case hexadecimal digits, at least `digits` of them with zeros in front, as
/// printf's "%0*llX" writes it: hexText(0x2A, 2) is "2A", hexText(0xFF0000, 6) "FF0000".
std::string hexText(std::uint64_t value, std::size_t digits = 1);
/// The same in lower-case letters ("%0*llx").
std::string lowerHexText(std::uint64_t value, std::size_t digits = 1);

/// The display width of UTF-8 `text` in terminal columns: East Asian wide characters take two,
/// control characters none, everything else (a stray byte too) one.
std::size_t displayWidth(std::string_view text);
/// `text` cut to at most `columns` columns of display (see displayWidth), on a character
/// boundary.
std::string fitToColumns(std::string_view text, std::size_t columns);
/// `text` cut to at most `maxBytes` bytes without splitting a UTF-8 character.
std::string cutAtCharacter(std::string text, std::size_t maxBytes);

} // namespace zelvo
