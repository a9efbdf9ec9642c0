#include "common/json_line.h"

#include "platform/text.h"

#include <charconv>
#include <cmath>

namespace zelvo {
namespace {

/// Length of the valid UTF-8 sequence at the start of `text`, or 0 when it is not one.
std::size_t utf8SequenceLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    unsigned minimum = 0;
    unsigned value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        value = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        value = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        value = lead & 0x07U;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0U) != 0x80U) {
            return 0;
        }
        value = (value << 6) | (c & 0x3FU);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
    if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        return 0;
    }
    return length;
}

void appendEscape(std::string& out, unsigned code) {
    out += "\\u" + lowerHexText(code, 4);
}

} // namespace

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\r') {
            out += "\\r";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            appendEscape(out, c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t n = utf8SequenceLength(text.substr(i)); n > 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            appendEscape(out, 0xFFFD);
            ++i;
        }
    }
    out += '"';
    return out;
}

void JsonLine::key(std::string_view name) {
    text_ += text_.empty() ? "{" : ",";
    text_ += jsonString(name);
    text_ += ':';
}

JsonLine& JsonLine::field(std::string_view name, std::string_view text) {
    key(name);
    text_ += jsonString(text);
    return *this;
}

JsonLine& JsonLine::field(std::string_view name, std::int64_t number) {
    key(name);
    text_ += std::to_string(number);
    return *this;
}

JsonLine& JsonLine::field(std::string_view name, std::uint64_t number) {
    key(name);
    text_ += std::to_string(number);
    return *this;
}

JsonLine& JsonLine::field(std::string_view name, double number) {
    if (!std::isfinite(number)) {
        return nullField(name);
    }
    key(name);
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    text_.append(buffer, result.ptr);
    return *this;
}

JsonLine& JsonLine::field(std::string_view name, const JsonLine& object) {
    key(name);
    text_ += object.str();
    return *this;
}

JsonLine& JsonLine::field(std::string_view name, const std::vector<JsonLine>& objects) {
    key(name);
    text_ += '[';
    for (std::size_t i = 0; i < objects.size(); ++i) {
        text_ += i == 0 ? "" : ",";
        text_ += objects[i].str();
    }
    text_ += ']';
    return *this;
}

JsonLine& JsonLine::field(std::string_view name, const std::vector<std::string>& texts) {
    key(name);
    text_ += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        text_ += i == 0 ? "" : ",";
        text_ += jsonString(texts[i]);
    }
    text_ += ']';
    return *this;
}

JsonLine& JsonLine::field(std::string_view name, bool value) {
    key(name);
    text_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::nullField(std::string_view name) {
    key(name);
    text_ += "null";
    return *this;
}

} // namespace zelvo
