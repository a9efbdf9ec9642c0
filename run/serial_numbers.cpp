#include "run/serial_numbers.h"

#include "chipdef/flash_walk.h"
#include "platform/files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

namespace zelvo {
namespace {

constexpr std::size_t kMostAsciiCharacters = 64;
/// A counter, list or free file larger than this is no file of ours.
constexpr std::size_t kMostFileBytes = 64U << 20;

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string systemReason() {
    return std::generic_category().message(errno);
}

/// The whole file; nullopt when it is missing (`error` empty) or cannot be read (`error` says
/// why).
std::optional<std::string> readText(const std::string& path, std::string& error) {
    const auto info = lookUpFile(path);
    if (!info) {
        return std::nullopt;
    }
    if (!info->isRegular) {
        error = path + " is not a regular file";
        return std::nullopt;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot read " + path + ": " + systemReason();
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < kMostFileBytes) {
        text.append(buffer, n);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || text.size() >= kMostFileBytes) {
        error = "cannot read " + path + (failed ? ": " + systemReason() : ": too large");
        return std::nullopt;
    }
    return text;
}

/// The lines of `text` that are not blank, trimmed.
std::vector<std::string> valueLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        if (!line.empty()) {
            lines.emplace_back(line);
        }
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

/// Writes `text` to `path` by rename: the old file or the whole new one, on the disk before it
/// takes the name. Empty, or why not.
std::string writeAnew(const std::string& path, const std::string& text) {
    const auto created = createUniqueFile(path + ".", ".new");
    if (!created) {
        return "cannot write " + path + ": " + systemReason();
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), created->file) == text.size() &&
                         syncFile(created->file);
    const std::string reason = systemReason();
    const bool closed = std::fclose(created->file) == 0;
    if (!written || !closed || !replaceFile(created->path, path)) {
        const std::string why = written && closed ? systemReason() : reason;
        deleteFile(created->path);
        return "cannot write " + path + ": " + why;
    }
    return {};
}

/// The counter file's number; nullopt with `error` set when the file holds anything else or
/// cannot be read, nullopt with `error` empty when it is missing.
std::optional<std::uint64_t> readCounter(const std::string& path, std::string& error) {
    const auto text = readText(path, error);
    if (!text) {
        return std::nullopt;
    }
    const std::string_view digits = trimmed(*text);
    const bool decimal =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    const auto number = decimal ? parseSerialNumber(digits) : std::nullopt;
    if (!number) {
        error =
            "the counter file " + path + " does not hold a decimal number (the next serial number)";
    }
    return number;
}

/// The lock of FILE.lock, waited for at most `wait`; not held when it could not be taken
/// (`error` says why).
FileLock lockSource(const std::string& path, std::chrono::milliseconds wait, std::string& error) {
    const std::string lockPath = path + ".lock";
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        FileLock lock = FileLock::take(lockPath, true);
        if (lock.held()) {
            return lock;
        }
        if (lock.state() != FileLock::State::HeldElsewhere) {
            error = "cannot lock " + lockPath + ": " + systemReason();
            return lock;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = lockPath + " stayed locked by another run for " + std::to_string(wait.count()) +
                    " ms; no number taken";
            return lock;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

/// Deletes what a write cut short by a crash left beside the source: FILE.XXXXXX.new and
/// FILE.free.XXXXXX.new. Called under the lock, which every writer of them holds.
void deleteLeftOverNewFiles(const std::string& path) {
    const std::size_t slash = lastPathSeparator(path);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    deleteLeftOverUniqueFiles(path, {name + ".", name + ".free."}, ".new");
}

} // namespace

std::optional<SerialFormat> parseSerialFormat(std::string_view text) {
    struct Named {
        std::string_view name;
        std::size_t bytes;
        bool bigEndian;
    };
    constexpr Named kBinary[] = {{"u16le", 2, false}, {"u16be", 2, true},  {"u32le", 4, false},
                                 {"u32be", 4, true},  {"u64le", 8, false}, {"u64be", 8, true}};
    for (const Named& named : kBinary) {
        if (text == named.name) {
            return SerialFormat{SerialFormat::Kind::Binary, named.bytes, named.bigEndian};
        }
    }
    const auto ascii = [&](std::string_view prefix,
                           SerialFormat::Kind kind) -> std::optional<SerialFormat> {
        if (text.substr(0, prefix.size()) != prefix) {
            return std::nullopt;
        }
        const std::string_view count = text.substr(prefix.size());
        if (count.empty() || count.size() > 2 ||
            count.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        std::size_t n = 0;
        for (const char c : count) {
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        if (n < 1 || n > kMostAsciiCharacters) {
            return std::nullopt;
        }
        return SerialFormat{kind, n, false};
    };
    if (auto dec = ascii("ascii-dec:", SerialFormat::Kind::AsciiDecimal)) {
        return dec;
    }
    return ascii("ascii-hex:", SerialFormat::Kind::AsciiHex);
}

std::optional<std::uint64_t> parseSerialNumber(std::string_view text) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (value > (UINT64_MAX - digit) / base) {
            return std::nullopt;
        }
        value = value * base + digit;
    }
    return value;
}

SerialBytes encodeSerial(const SerialFormat& format, std::string_view value) {
    SerialBytes out;
    const auto number = parseSerialNumber(value);
    const std::string shown = "serial number \"" + std::string(value) + "\"";
    if (format.kind == SerialFormat::Kind::Binary) {
        if (!number) {
            out.error = shown + " is not a number (decimal, or 0x and hexadecimal digits)";
            return out;
        }
        const unsigned bits = static_cast<unsigned>(format.bytes * 8);
        if (bits < 64 && *number >> bits != 0) {
            out.error = shown + " does not fit in " + std::to_string(format.bytes) + " bytes";
            return out;
        }
        for (std::size_t i = 0; i < format.bytes; ++i) {
            const std::size_t shift = 8 * (format.bigEndian ? format.bytes - 1 - i : i);
            out.bytes.push_back(static_cast<char>((*number >> shift) & 0xFF));
        }
        return out;
    }
    std::string text;
    if (format.kind == SerialFormat::Kind::AsciiHex) {
        if (!number) {
            out.error = shown + " is not a number, which ascii-hex takes";
            return out;
        }
        constexpr char kDigits[] = "0123456789ABCDEF";
        std::uint64_t rest = *number;
        do {
            text.insert(text.begin(), kDigits[rest % 16]);
            rest /= 16;
        } while (rest != 0);
    } else if (number) {
        text = std::to_string(*number);
    } else {
        for (const char c : value) {
            if (c < 0x20 || c > 0x7E) {
                out.error = shown + " has a character that is not printable ASCII";
                return out;
            }
        }
        text = std::string(value);
    }
    if (text.size() > format.bytes) {
        out.error = shown + " takes " + std::to_string(text.size()) + " characters, more than " +
                    std::to_string(format.bytes);
        return out;
    }
    out.bytes = std::string(format.bytes - text.size(), '0') + text;
    return out;
}

std::optional<std::vector<std::size_t>> imageOffsetsOf(std::uint32_t address, std::size_t count,
                                                       std::int32_t startAddress,
                                                       std::string_view chipName) {
    const std::vector<FlashPiece> walk = blockWalk(startAddress, chipName);
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = std::uint64_t{address} + i;
        bool found = false;
        for (std::size_t k = 0; k < walk.size() && !found; ++k) {
            if (at >= walk[k].address && at < std::uint64_t{walk[k].address} + walk[k].bytes()) {
                offsets.push_back(k * kBlockBytes + static_cast<std::size_t>(at - walk[k].address));
                found = true;
            }
        }
        if (!found) {
            return std::nullopt;
        }
    }
    return offsets;
}

std::string writePatchedImage(const std::string& image, const std::string& to,
                              const std::vector<std::size_t>& offsets, const std::string& bytes) {
    std::string error;
    auto text = readText(image, error);
    if (!text) {
        return error.empty() ? "cannot read " + image : error;
    }
    for (std::size_t i = 0; i < offsets.size() && i < bytes.size(); ++i) {
        if (offsets[i] >= text->size()) {
            return "the image " + image + " is shorter than the flash";
        }
        (*text)[offsets[i]] = bytes[i];
    }
    return writeAnew(to, *text);
}

SerialAllocator::SerialAllocator(SerialSource source, SerialFormat format,
                                 std::chrono::milliseconds lockWait)
    : source_(std::move(source)), format_(format), lockWait_(lockWait) {}

std::string SerialAllocator::check() const {
    std::string error;
    if (source_.kind == SerialSource::Kind::Counter) {
        const auto next = readCounter(source_.path, error);
        if (!error.empty()) {
            return error;
        }
        return encodeSerial(format_, std::to_string(next.value_or(source_.start))).error;
    }
    const auto text = readText(source_.path, error);
    if (!text) {
        return error.empty() ? "the list file " + source_.path + " is missing" : error;
    }
    for (const std::string& line : valueLines(*text)) {
        if (std::string wrong = encodeSerial(format_, line).error; !wrong.empty()) {
            return wrong + " (in " + source_.path + ")";
        }
    }
    return {};
}

SerialTake SerialAllocator::take() {
    const std::lock_guard<std::mutex> guard(mutex_);
    std::string error;
    const FileLock lock = lockSource(source_.path, lockWait_, error);
    if (!lock.held()) {
        return {{}, error};
    }
    deleteLeftOverNewFiles(source_.path);
    return takeLocked();
}

SerialTake SerialAllocator::takeLocked() {
    if (source_.reuseFailed) {
        std::string error;
        if (auto freed = takeFreed(error)) {
            return {std::move(*freed), {}};
        }
        if (!error.empty()) {
            return {{}, error};
        }
    }
    return source_.kind == SerialSource::Kind::Counter ? takeFromCounter() : takeFromList();
}

std::optional<std::string> SerialAllocator::takeFreed(std::string& error) {
    const std::string path = source_.path + ".free";
    const auto text = readText(path, error);
    if (!text) {
        return std::nullopt;
    }
    std::vector<std::string> lines = valueLines(*text);
    if (lines.empty()) {
        return std::nullopt;
    }
    std::string rest;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        rest += lines[i] + "\n";
    }
    error = writeAnew(path, rest);
    if (!error.empty()) {
        return std::nullopt;
    }
    return lines.front();
}

SerialTake SerialAllocator::takeFromCounter() {
    std::string error;
    const auto stored = readCounter(source_.path, error);
    if (!error.empty()) {
        return {{}, error};
    }
    const std::uint64_t value = stored.value_or(source_.start);
    const std::string text = std::to_string(value);
    if (std::string wrong = encodeSerial(format_, text).error; !wrong.empty()) {
        return {{}, wrong + " (the next of " + source_.path + ")"};
    }
    if (value > UINT64_MAX - source_.step) {
        return {{}, "the counter " + source_.path + " has reached its end"};
    }
    // The next number is on the disk before this one is used: a crash now loses this one.
    error = writeAnew(source_.path, std::to_string(value + source_.step) + "\n");
    if (!error.empty()) {
        return {{}, error};
    }
    return {text, {}};
}

SerialTake SerialAllocator::takeFromList() {
    std::string error;
    const auto list = readText(source_.path, error);
    if (!list) {
        return {{}, error.empty() ? "the list file " + source_.path + " is missing" : error};
    }
    const std::string usedPath = source_.path + ".used";
    const auto usedText = readText(usedPath, error);
    if (!error.empty()) {
        return {{}, error};
    }
    const std::vector<std::string> used = valueLines(usedText.value_or(std::string()));
    const std::set<std::string> usedSet(used.begin(), used.end());
    const std::vector<std::string> lines = valueLines(*list);
    for (const std::string& line : lines) {
        if (usedSet.count(line) != 0) {
            continue;
        }
        if (std::string wrong = encodeSerial(format_, line).error; !wrong.empty()) {
            return {{}, wrong + " (in " + source_.path + ")"};
        }
        // FILE.used may end without a newline where someone edited it.
        const bool needsBreak = usedText && !usedText->empty() && usedText->back() != '\n';
        if (!appendToFile(usedPath, (needsBreak ? "\n" : "") + line + "\n")) {
            return {{}, "cannot write " + usedPath + ": " + systemReason()};
        }
        return {line, {}};
    }
    return {{},
            "the serial list " + source_.path + " has no value left (" +
                std::to_string(lines.size()) + " in it, all used: see " + usedPath + ")"};
}

std::string SerialAllocator::giveBack(const std::string& value) {
    if (!source_.reuseFailed || value.empty()) {
        return {};
    }
    const std::lock_guard<std::mutex> guard(mutex_);
    std::string error;
    const FileLock lock = lockSource(source_.path, lockWait_, error);
    if (!lock.held()) {
        return error;
    }
    const std::string path = source_.path + ".free";
    const auto text = readText(path, error);
    if (!error.empty()) {
        return error;
    }
    const bool needsBreak = text && !text->empty() && text->back() != '\n';
    if (!appendToFile(path, (needsBreak ? "\n" : "") + value + "\n")) {
        return "cannot write " + path + ": " + systemReason();
    }
    return {};
}

} // namespace zelvo
