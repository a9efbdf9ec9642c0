#include "platform/text.h"

#include <algorithm>

namespace zelvo {
namespace {

char lowerLetter(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upperLetter(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string hexDigits(std::uint64_t value, std::size_t digits, const char* letters) {
    std::size_t needed = 1;
    while (needed < 16 && (value >> (4 * needed)) != 0) {
        ++needed;
    }
    std::string text(std::max(digits, needed), '0');
    for (std::size_t i = text.size(); i-- > 0 && value != 0; value >>= 4) {
        text[i] = letters[value & 0xF];
    }
    return text;
}

/// The length of the UTF-8 sequence that starts with `lead`.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    return 1; // a stray byte: shown as one replacement character
}

/// Whether code point `c` takes two columns: the CJK blocks, Hangul, full-width forms.
bool isWide(std::uint32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

/// Walks `text` character by character: `visit(begin, length, width)` until it returns false.
/// A sequence cut short by the end of the text is one character of what is there.
template <typename Visit> void forEachCharacter(std::string_view text, Visit visit) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = std::min(sequenceLength(lead), text.size() - i);
        std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
        const std::size_t width = lead < 0x20 ? 0 : isWide(code) ? 2 : 1;
        if (!visit(i, length, width)) {
            return;
        }
        i += length;
    }
}

} // namespace

std::vector<std::string> splitSkippingEmpty(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find(separator, begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > begin) {
            pieces.emplace_back(text.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    return pieces;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerLetter(x) == lowerLetter(y);
           });
}

std::string_view trimmed(std::string_view text, std::string_view blanks) {
    text = trimmedLeft(text, blanks);
    const std::size_t last = text.find_last_not_of(blanks);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view trimmedLeft(std::string_view text, std::string_view blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string upperCase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), upperLetter);
    return out;
}

std::string lowerCase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lowerLetter);
    return out;
}

std::string hexText(std::uint64_t value, std::size_t digits) {
    return hexDigits(value, digits, "0123456789ABCDEF");
}

std::string lowerHexText(std::uint64_t value, std::size_t digits) {
    return hexDigits(value, digits, "0123456789abcdef");
}

std::size_t displayWidth(std::string_view text) {
    std::size_t columns = 0;
    forEachCharacter(text, [&](std::size_t, std::size_t, std::size_t width) {
        columns += width;
        return true;
    });
    return columns;
}

std::string fitToColumns(std::string_view text, std::size_t columns) {
    std::size_t used = 0;
    std::size_t end = 0;
    forEachCharacter(text, [&](std::size_t begin, std::size_t length, std::size_t width) {
        if (used + width > columns) {
            return false;
        }
        used += width;
        end = begin + length;
        return true;
    });
    return std::string(text.substr(0, end));
}

std::string cutAtCharacter(std::string text, std::size_t maxBytes) {
    if (text.size() > maxBytes) {
        std::size_t end = maxBytes;
        // Back over the continuation bytes (10xxxxxx) of a UTF-8 character cut in two.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
        text.resize(end);
    }
    return text;
}

} // namespace zelvo
