#pragma once
// Initialisation files ("[section]" lines and "key=value" lines) with the semantics the chip
// definition and the recent settings rely on: names compared without regard to letter case,
// sections in file order, integers in decimal or 0x hexadecimal, texts cut to a buffer size, and
// a write that changes one key and keeps every other line of the file as it was.

#include "platform/text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelvo {

class Profile {
public:
    /// Reads a file; a missing or unreadable file gives an empty profile, and so does anything
    /// but a plain file (a FIFO, a device, a folder) and a file over kMaxProfileBytes.
    static Profile load(const std::string& path);
    /// Reads at most the first `maxBytes` of a plain file, whole lines only: a file that holds
    /// a few keys is read in bounded time however much junk follows them.
    static Profile loadPrefix(const std::string& path, std::size_t maxBytes);
    static Profile parse(std::string_view text);
    /// The sections and keys as a file holds them, lines ending with CR LF.
    std::string text() const;

    /// Section names in file order; a name that appears twice is listed once.
    const std::vector<std::string>& sectionNames() const { return sectionNames_; }
    /// The raw value of the first `key` in the first section named `section`.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    /// The value as text, cut to `maxChars`; `fallback` when the key is missing.
    std::string getString(std::string_view section, std::string_view key, std::string_view fallback,
                          std::size_t maxChars) const;
    /// The value as an integer (see parseProfileInt); `fallback` when the key is missing.
    std::int32_t getInt(std::string_view section, std::string_view key,
                        std::int32_t fallback) const;

private:
    struct Key {
        std::string name;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Key> keys;
    };
    /// The section of `name` (any letter case), or nullptr.
    const Section* findSection(std::string_view name) const;

    std::vector<Section> sections_;
    std::vector<std::string> sectionNames_;
    /// Position in sections_ by lower-case name: files with thousands of sections are read
    /// afresh at every use, so neither reading nor a look-up may walk all sections.
    std::unordered_map<std::string, std::size_t> sectionIndex_;
};

/// Decimal, or hexadecimal with a 0x prefix, with an optional sign; reading stops at the first
/// character that is not a digit; a text without digits reads 0. Wraps to 32 bits.
std::int32_t parseProfileInt(std::string_view text);

/// Sets `key` of `section` to `value` in the file at `path`, creating the file, the section or the
/// key as needed. Every other line stays as it was; new lines end with CR LF. A symbolic link is
/// followed (the file it points to changes, the link stays) and the file keeps its mode. A file
/// that cannot be read, or that is read-only (no write permission for its owner, whoever runs
/// the program) or not writable by this process, is left as it is. False on failure.
bool writeProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

/// Replaces the file at `path` by `profile`'s text, with the same care for links, modes and
/// read-only files as writeProfileString. False on failure.
bool writeProfile(const std::string& path, const Profile& profile);

/// No chip definition or settings file is anywhere near this big.
inline constexpr std::size_t kMaxProfileBytes = 16 * 1024 * 1024;

} // namespace zelvo
