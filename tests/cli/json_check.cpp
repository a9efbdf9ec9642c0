/*
 * Checks JSON text by recursive descent and hands back an object's members or an array's elements
 * as strings. Each entry point sets a Reader on the text; its value() picks a rule by the first
 * character, and objects and arrays call value() again one level deeper. All rules share one
 * position that only moves forward, so a failure cannot be retried on the same Reader. The entry
 * points also demand that nothing but blanks follows the value, since the rules themselves stop at
 * the first character they cannot use.
 */
#include "tests/cli/json_check.h"

#include <cstdint>
#include <utility>

namespace zelvo::test {
namespace {

// The position never passes the text's end. After a false result it stands somewhere inside the
// faulty text and the outputs may be partly filled, so callers discard both. The Reader only views
// the text, which must outlive it.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Moves past trailing blanks, so it is not a pure query.
    bool atEnd() {
        skipBlanks();
        return pos_ == text_.size();
    }

    /// The whole text as one array, its elements' texts in `elements`.
    bool wholeArray(std::vector<std::string>& elements) {
        skipBlanks();
        // The bracket is tested here because array() does not report a missing one.
        return pos_ < text_.size() && text_[pos_] == '[' && array(0, &elements) && atEnd();
    }

    /// One value; its text goes to `raw`, a decoded string to `decoded`.
    bool value(std::string* decoded, std::string* raw, JsonMembers* members, int depth) {
        // Limits the recursion, and with it the stack used by deeply nested input. The outermost
        // value has depth 0, so 65 nested arrays pass and a 66th is refused.
        if (depth > 64) {
            return false;
        }
        skipBlanks();
        // Taken after the blanks, so that the raw text starts with the value's first character.
        const std::size_t begin = pos_;
        bool ok = false;
        if (pos_ >= text_.size()) {
            return false;
        }
        switch (text_[pos_]) {
        case '{':
            ok = object(members, depth);
            break;
        case '[':
            ok = array(depth, nullptr);
            break;
        case '"': {
            std::string s;
            ok = string(s);
            // Only strings set the decoded text; for other values a caller has to use the raw
            // text.
            if (ok && decoded != nullptr) {
                *decoded = s;
            }
            break;
        }
        case 't':
            ok = literal("true");
            break;
        case 'f':
            ok = literal("false");
            break;
        case 'n':
            ok = literal("null");
            break;
        default:
            // Any other character is tried as a number, which fails unless a digit or a minus sign
            // with a digit is there.
            ok = number();
        }
        if (ok && raw != nullptr) {
            *raw = std::string(text_.substr(begin, pos_ - begin));
        }
        return ok;
    }

private:
    void skipBlanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // Blanks are skipped even when the character does not match, which is harmless because they
    // mean nothing between tokens.
    bool take(char c) {
        skipBlanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Compares only as many characters as the word has: "truex" passes here, and the leftover "x"
    // is refused by whoever reads on. Near the end substr gives a shorter piece, which cannot
    // match.
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) {
            return false;
        }
        pos_ += word.size();
        return true;
    }

    bool digits() {
        const std::size_t begin = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            ++pos_;
        }
        return pos_ > begin;
    }

    bool number() {
        if (pos_ < text_.size() && text_[pos_] == '-') {
            ++pos_;
        }
        // A leading zero stands alone: of "012" only the "0" is taken, and the rest makes the
        // caller fail.
        if (pos_ < text_.size() && text_[pos_] == '0') {
            ++pos_;
        } else if (!digits()) {
            return false;
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            // At least one digit must follow the point, so "1." is refused; the exponent has the
            // same rule.
            if (!digits()) {
                return false;
            }
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
                ++pos_;
            }
            if (!digits()) {
                return false;
            }
        }
        return true;
    }

    bool hex4(unsigned& code) {
        if (pos_ + 4 > text_.size()) {
            return false;
        }
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            // Each digit shifts the earlier ones up by four bits: "00e9" gives 0xE9.
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    // Expects a code up to 0x10FFFF that is no surrogate, which string() ensures. For example 0xE9
    // becomes the two bytes 0xC3 and 0xA9.
    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    /// A raw UTF-8 sequence in a string: valid, shortest form, no surrogates.
    bool utf8(std::string& out) {
        const auto lead = static_cast<unsigned char>(text_[pos_]);
        std::size_t length = 0;
        unsigned code = 0;
        unsigned minimum = 0;
        // 0xC0 and 0xC1 are left out because they could only start an overlong form of an ASCII
        // character.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1FU;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0FU;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07U;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (pos_ + length > text_.size()) {
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            const auto c = static_cast<unsigned char>(text_[pos_ + i]);
            if ((c & 0xC0U) != 0x80U) {
                return false;
            }
            code = code << 6 | (c & 0x3FU);
        }
        // The lead byte alone does not rule out every bad form: E0 80 80 decodes to 0, below the
        // minimum of 0x800, and F4 90 80 80 to 0x110000, above the last code point.
        if (code < minimum || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            return false;
        }
        out.append(text_.substr(pos_, length));
        pos_ += length;
        return true;
    }

    bool string(std::string& out) {
        if (!take('"')) {
            return false;
        }
        while (pos_ < text_.size()) {
            // Unsigned, because a plain char may be negative for bytes from 0x80 on and would then
            // count as a control character.
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c >= 0x80) {
                if (!utf8(out)) {
                    return false;
                }
                // utf8() has already moved the position past the whole sequence.
                continue;
            }
            ++pos_;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (pos_ >= text_.size()) {
                return false;
            }
            const char e = text_[pos_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                unsigned code = 0;
                if (!hex4(code)) {
                    return false;
                }
                if (code >= 0xD800 && code <= 0xDBFF) {
                    unsigned low = 0;
                    if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    // A low surrogate without a high one before it is no character.
                    return false;
                }
                appendUtf8(out, code);
                break;
            }
            default:
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    bool object(JsonMembers* members, int depth) {
        take('{');
        if (take('}')) {
            return true;
        }
        // After a comma another member is required, so a trailing comma fails at the missing name.
        do {
            std::string name;
            skipBlanks();
            if (!string(name) || !take(':')) {
                return false;
            }
            std::string decoded;
            std::string raw;
            if (!value(&decoded, &raw, nullptr, depth + 1)) {
                return false;
            }
            // Strings are stored decoded and everything else as raw text, so "1" and 1 look the
            // same to the caller. A repeated name keeps its last value.
            if (members != nullptr) {
                (*members)[name] = !raw.empty() && raw.front() == '"' ? decoded : raw;
            }
        } while (take(','));
        return take('}');
    }

    /// An array; the texts of its elements go to `elements`.
    bool array(int depth, std::vector<std::string>* elements) {
        take('[');
        if (take(']')) {
            return true;
        }
        do {
            std::string raw;
            if (!value(nullptr, &raw, nullptr, depth + 1)) {
                return false;
            }
            if (elements != nullptr) {
                // Elements keep their raw spelling: a string stays in its quotes with its escapes,
                // and a nested array is one element.
                elements->push_back(std::move(raw));
            }
        } while (take(','));
        return take(']');
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

std::optional<JsonMembers> parseJsonObject(std::string_view text) {
    Reader reader(text);
    JsonMembers members;
    std::string raw;
    // value() accepts any kind of JSON value, so the first raw character is what tells an object
    // from the rest.
    if (!reader.value(nullptr, &raw, &members, 0) || raw.empty() || raw.front() != '{' ||
        !reader.atEnd()) {
        return std::nullopt;
    }
    return members;
}

// An empty array gives an empty vector; nullopt means that the text is not a single valid array.
std::optional<std::vector<std::string>> parseJsonArray(std::string_view text) {
    Reader reader(text);
    std::vector<std::string> elements;
    if (!reader.wholeArray(elements)) {
        return std::nullopt;
    }
    return elements;
}

// Numbers, strings and literals count as well as objects and arrays; without outputs the text is
// still checked in full.
bool isJsonValue(std::string_view text) {
    Reader reader(text);
    return reader.value(nullptr, nullptr, nullptr, 0) && reader.atEnd();
}

} // namespace zelvo::test
