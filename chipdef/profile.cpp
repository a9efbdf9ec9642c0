#include "chipdef/profile.h"

#include "platform/files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zelvo {
namespace {

/// The blanks around the parts of a line: spaces, tabs and the CR of a CR LF line end.
constexpr std::string_view kLineBlanks = " \t\r";

/// Reads a plain file of at most `maxBytes`; with `prefixOnly` a longer one gives its first
/// `maxBytes` instead. False for anything else: a folder, a FIFO (it would block), a device such
/// as /dev/zero (it would never end), a file over the size.
bool readFileBounded(const std::string& path, std::string& out, std::size_t maxBytes,
                     bool prefixOnly) {
    out.clear();
    const auto info = lookUpFile(path);
    if (!info || !info->isRegular || (info->size > maxBytes && !prefixOnly)) {
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    char buffer[65536];
    std::size_t n = 0;
    bool tooLong = false;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (out.size() + n > maxBytes) {
            out.append(buffer, maxBytes - out.size());
            tooLong = true; // it grew since it was looked at, or it is read in part
            break;
        }
        out.append(buffer, n);
    }
    const bool ok = std::ferror(file) == 0 && (!tooLong || prefixOnly);
    std::fclose(file);
    return ok;
}

bool readWholeFile(const std::string& path, std::string& out) {
    return readFileBounded(path, out, kMaxProfileBytes, false);
}

/// One line of a file with the line end it had ("", "\n" or "\r\n").
struct RawLine {
    std::string_view text;
    std::string_view end;
};

std::vector<RawLine> splitLines(std::string_view content) {
    std::vector<RawLine> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const std::size_t nl = content.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.push_back({content.substr(pos), {}});
            break;
        }
        std::size_t textEnd = nl;
        if (textEnd > pos && content[textEnd - 1] == '\r') {
            --textEnd;
        }
        lines.push_back(
            {content.substr(pos, textEnd - pos), content.substr(textEnd, nl + 1 - textEnd)});
        pos = nl + 1;
    }
    return lines;
}

/// The section name of a "[name]" line, or nullopt for other lines.
std::optional<std::string_view> sectionOf(std::string_view line) {
    line = trimmed(line, kLineBlanks);
    if (line.empty() || line.front() != '[') {
        return std::nullopt;
    }
    line.remove_prefix(1);
    const auto close = line.find(']');
    return trimmed(close == std::string_view::npos ? line : line.substr(0, close), kLineBlanks);
}

/// The key name of a "key=value" line, or nullopt for other lines.
std::optional<std::string_view> keyOf(std::string_view line) {
    const std::string_view t = trimmed(line, kLineBlanks);
    if (t.empty() || t.front() == ';' || t.front() == '[') {
        return std::nullopt;
    }
    const auto eq = t.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    return trimmed(t.substr(0, eq), kLineBlanks);
}

namespace fs = std::filesystem;

/// The file a write to `path` changes: where its chain of symbolic links ends (a link that
/// points nowhere names the file to create), or `path` itself. nullopt for a chain that does not
/// end.
std::optional<fs::path> fileBehind(const fs::path& path) {
    constexpr int kMostLinks = 40;
    fs::path file = path;
    for (int links = 0; links < kMostLinks; ++links) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(file, error))) {
            return file;
        }
        const fs::path target = fs::read_symlink(file, error);
        if (error) {
            return std::nullopt;
        }
        file = target.is_absolute() ? target : file.parent_path() / target;
    }
    return std::nullopt;
}

/// A file without write permission for its owner is read-only, even for a user whom the system
/// lets write it anyway (root); any other file must also open for writing.
bool mayWrite(const fs::path& file, fs::perms mode) {
    if ((mode & fs::perms::owner_write) == fs::perms::none) {
        return false;
    }
    std::FILE* opened = std::fopen(file.string().c_str(), "r+b"); // does not truncate
    if (opened == nullptr) {
        return false;
    }
    std::fclose(opened);
    return true;
}

bool writeFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return !out.fail();
}

/// Puts `text` into `file` (already resolved from any link, so the temporary file sits in the
/// file's own folder and the rename lands on the file, not on a link). The text goes to a
/// temporary file beside it, given the file's mode (`mode`, nullopt for a new file), which is then
/// renamed onto it: a crash leaves either the old file or the new one, never half of one, which
/// writing in place cannot promise. Where a rename would not give the same file, it is written in
/// place instead: a file with more than one name (a rename would part them), and a file in a
/// folder where no temporary file can be made or given the mode (the file itself may still be
/// writable).
bool putFileText(const fs::path& file, const std::string& text, std::optional<fs::perms> mode) {
    std::error_code error;
    if (const auto info = lookUpFile(file.string()); mode && info && info->linkCount > 1) {
        return writeFile(file, text);
    }
    fs::path temporary = file;
    temporary += ".new";
    fs::remove(temporary, error); // left by a crash, maybe with a mode of its own
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return mode && writeFile(file, text);
        }
        // The mode first, while the temporary file is empty: the text is never readable by more
        // users than the file allows.
        if (mode) {
            fs::permissions(temporary, *mode & fs::perms::mask, error);
            if (error) {
                out.close();
                fs::remove(temporary, error);
                return writeFile(file, text);
            }
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (out.fail()) {
            fs::remove(temporary, error);
            return false;
        }
    }
    fs::rename(temporary, file, error);
    if (error) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

} // namespace

Profile Profile::load(const std::string& path) {
    std::string content;
    if (!readWholeFile(path, content)) {
        return {};
    }
    return parse(content);
}

Profile Profile::loadPrefix(const std::string& path, std::size_t maxBytes) {
    std::string content;
    if (!readFileBounded(path, content, maxBytes, true)) {
        return {};
    }
    const auto info = lookUpFile(path);
    if (info && info->size > content.size()) {
        // The last line read may be cut short: only whole lines count.
        const auto lastEnd = content.rfind('\n');
        content.resize(lastEnd == std::string::npos ? 0 : lastEnd + 1);
    }
    return parse(content);
}

std::string Profile::text() const {
    std::string out;
    for (const Section& section : sections_) {
        out += "[" + section.name + "]\r\n";
        for (const Key& key : section.keys) {
            out += key.name + "=" + key.value + "\r\n";
        }
    }
    return out;
}

bool writeProfile(const std::string& path, const Profile& profile) {
    const std::optional<fs::path> file = fileBehind(path);
    if (!file) {
        return false;
    }
    std::error_code error;
    const fs::file_status status = fs::status(*file, error);
    std::optional<fs::perms> mode;
    if (fs::exists(status)) {
        mode = status.permissions();
        if (!fs::is_regular_file(status) || !mayWrite(*file, *mode)) {
            return false;
        }
    }
    return putFileText(*file, profile.text(), mode);
}

Profile Profile::parse(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3); // a UTF-8 byte-order mark written by some editors
    }
    Profile profile;
    Section* current = nullptr;
    for (const RawLine& line : splitLines(text)) {
        if (auto name = sectionOf(line.text)) {
            const auto [existing, added] =
                profile.sectionIndex_.try_emplace(lowerCase(*name), profile.sections_.size());
            if (!added) {
                // A repeated section adds to the first one.
                current = &profile.sections_[existing->second];
                continue;
            }
            profile.sections_.push_back({std::string(*name), {}});
            profile.sectionNames_.emplace_back(*name);
            current = &profile.sections_.back();
            continue;
        }
        if (current == nullptr) {
            continue;
        }
        if (auto key = keyOf(line.text)) {
            const std::string_view t = trimmed(line.text, kLineBlanks);
            std::string_view value = trimmed(t.substr(t.find('=') + 1), kLineBlanks);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            current->keys.push_back({std::string(*key), std::string(value)});
        }
    }
    return profile;
}

const Profile::Section* Profile::findSection(std::string_view name) const {
    const auto found = sectionIndex_.find(lowerCase(name));
    return found == sectionIndex_.end() ? nullptr : &sections_[found->second];
}

std::optional<std::string> Profile::value(std::string_view section, std::string_view key) const {
    const Section* s = findSection(section);
    if (s == nullptr) {
        return std::nullopt;
    }
    for (const Key& k : s->keys) {
        if (equalsIgnoreCase(k.name, key)) {
            return k.value;
        }
    }
    return std::nullopt;
}

std::string Profile::getString(std::string_view section, std::string_view key,
                               std::string_view fallback, std::size_t maxChars) const {
    return cutAtCharacter(value(section, key).value_or(std::string(fallback)), maxChars);
}

std::int32_t Profile::getInt(std::string_view section, std::string_view key,
                             std::int32_t fallback) const {
    const auto text = value(section, key);
    return text ? parseProfileInt(*text) : fallback;
}

std::int32_t parseProfileInt(std::string_view text) {
    text = trimmed(text, kLineBlanks);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint32_t result = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            break;
        }
        result = result * base + digit;
    }
    if (negative) {
        result = 0U - result;
    }
    return static_cast<std::int32_t>(result);
}

bool writeProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
    // A symbolic link stays a link: the file it points to is changed.
    const std::optional<fs::path> file = fileBehind(path);
    if (!file) {
        return false;
    }
    std::error_code error;
    const fs::file_status status = fs::status(*file, error);
    if (status.type() == fs::file_type::none) {
        return false;
    }
    std::optional<fs::perms> mode;
    std::string content;
    // A missing file is created; one that exists but cannot be read or written stays as it is.
    if (fs::exists(status)) {
        mode = status.permissions();
        if (!fs::is_regular_file(status) || !mayWrite(*file, *mode) ||
            !readWholeFile(file->string(), content)) {
            return false;
        }
    }
    // A byte-order mark stays where it is; the lines are read after it, as the reader does.
    const std::string_view bom =
        std::string_view(content).starts_with("\xEF\xBB\xBF") ? "\xEF\xBB\xBF" : "";
    const std::vector<RawLine> lines = splitLines(std::string_view(content).substr(bom.size()));
    const std::string keyLine = std::string(key) + "=" + std::string(value);

    std::ostringstream out;
    out << bom;
    bool inSection = false;
    bool done = false;
    std::size_t lastInSection = std::string::npos; // last non-blank line of the section
    std::size_t sectionLine = std::string::npos;
    std::size_t replaceAt = std::string::npos;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto name = sectionOf(lines[i].text)) {
            if (inSection) {
                break;
            }
            if (sectionLine == std::string::npos && equalsIgnoreCase(*name, section)) {
                inSection = true;
                sectionLine = i;
                lastInSection = i;
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (auto k = keyOf(lines[i].text); k && equalsIgnoreCase(*k, key)) {
            replaceAt = i;
            break;
        }
        if (!trimmed(lines[i].text, kLineBlanks).empty()) {
            lastInSection = i;
        }
    }

    const auto endOf = [](const RawLine& l) {
        return l.end.empty() ? std::string_view("\r\n") : l.end;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == replaceAt) {
            out << keyLine << endOf(lines[i]);
            done = true;
            continue;
        }
        out << lines[i].text;
        if (replaceAt == std::string::npos && i == lastInSection) {
            out << endOf(lines[i]) << keyLine << "\r\n";
            done = true;
            continue;
        }
        out << (i + 1 == lines.size() && lines[i].end.empty() && !done ? "\r\n" : lines[i].end);
    }
    if (!done) {
        out << "[" << section << "]\r\n" << keyLine << "\r\n";
    }

    return putFileText(*file, out.str(), mode);
}

} // namespace zelvo
