#pragma once
// One JSON object on one line, built field by field, for the machine-readable output.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

/// `text` as a JSON string literal with its quotes. Valid UTF-8 passes through; control
/// characters, DEL and bytes that are not part of a valid UTF-8 sequence are written as \uXXXX
/// (an invalid byte as U+FFFD), so the result is always valid JSON in valid UTF-8.
std::string jsonString(std::string_view text);

class JsonLine {
public:
    JsonLine& field(std::string_view key, std::string_view text);
    JsonLine& field(std::string_view key, const char* text) {
        return field(key, std::string_view(text));
    }
    JsonLine& field(std::string_view key, std::int64_t number);
    JsonLine& field(std::string_view key, int number) {
        return field(key, static_cast<std::int64_t>(number));
    }
    JsonLine& field(std::string_view key, std::uint64_t number);
    /// The shortest text that reads back as the same number; null for infinities and NaN, which
    /// JSON cannot write.
    JsonLine& field(std::string_view key, double number);
    JsonLine& field(std::string_view key, bool value);
    /// A nested object.
    JsonLine& field(std::string_view key, const JsonLine& object);
    /// An array of objects, in order ([] when empty).
    JsonLine& field(std::string_view key, const std::vector<JsonLine>& objects);
    /// An array of texts, in order ([] when empty).
    JsonLine& field(std::string_view key, const std::vector<std::string>& texts);
    JsonLine& nullField(std::string_view key);
    /// The object, without a line end.
    std::string str() const { return text_.empty() ? "{}" : text_ + "}"; }

private:
    void key(std::string_view name);
    std::string text_;
};

} // namespace zelvo
