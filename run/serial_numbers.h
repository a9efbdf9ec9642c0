#pragma once
// Serial numbers for the boards of a production line: each board takes the next one from a
// counter file or a list file shared by every process on the line, and its image gets the
// number's bytes at one address.
//
// Sharing: the counter and the list are read and changed only under the exclusive lock of
// FILE.lock, a file that is never replaced or deleted. The counter is written anew by rename
// after its bytes reached the disk, so a number is never given twice, not by two processes at
// once and not after a crash (a crash may lose a number, never repeat one). A list's used values
// go to FILE.used, one a line; with reuse, a failed board's value goes to FILE.free and the
// next boards take those first.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

/// How a serial number lies in the flash.
struct SerialFormat {
    enum class Kind { Binary, AsciiDecimal, AsciiHex };
    Kind kind = Kind::Binary;
    /// Binary: 2, 4 or 8 bytes; ASCII: the characters, 1 to 64.
    std::size_t bytes = 4;
    bool bigEndian = false; ///< Binary only
};

/// "u16le", "u16be", "u32le", "u32be", "u64le", "u64be", "ascii-dec:N", "ascii-hex:N"; nullopt
/// for anything else.
std::optional<SerialFormat> parseSerialFormat(std::string_view text);

/// A number as the counter and the list write one: decimal digits, or "0x" and hexadecimal
/// digits; nullopt for anything else and for one beyond 64 bits.
std::optional<std::uint64_t> parseSerialNumber(std::string_view text);

/// The bytes of `value` in `format`, or why it does not fit.
struct SerialBytes {
    std::string bytes;
    std::string error; ///< empty when it fits
};
/// A binary format takes a number; ascii-hex a number, written in upper-case hexadecimal;
/// ascii-dec a number in decimal or any other text of printable characters as it stands. The
/// ASCII formats fill the field with zeros in front.
SerialBytes encodeSerial(const SerialFormat& format, std::string_view value);

/// Where the `count` bytes from flash address `address` lie in the image (block k of the block
/// walk is block k of the image); nullopt when one of them is not in the chip's flash.
std::optional<std::vector<std::size_t>> imageOffsetsOf(std::uint32_t address, std::size_t count,
                                                       std::int32_t startAddress,
                                                       std::string_view chipName);

/// Writes `image` with `bytes` put at `offsets` to `to` (replacing it); empty, or why not.
std::string writePatchedImage(const std::string& image, const std::string& to,
                              const std::vector<std::size_t>& offsets, const std::string& bytes);

/// Where the numbers come from.
struct SerialSource {
    enum class Kind { Counter, List };
    Kind kind = Kind::Counter;
    std::string path;        ///< absolute
    std::uint64_t start = 1; ///< a counter file made now begins with it
    std::uint64_t step = 1;
    bool reuseFailed = false; ///< a failed board gives its value back (FILE.free)
};

/// A value taken: what the board writes (the counter's number in decimal, the list's line) or
/// why there is none.
struct SerialTake {
    std::string value;
    std::string error; ///< empty when a value was taken
};

/// The values of one source, for every board of a run. Thread-safe.
class SerialAllocator {
public:
    /// `lockWait`: how long a take waits for another process's lock before it gives up.
    SerialAllocator(SerialSource source, SerialFormat format,
                    std::chrono::milliseconds lockWait = std::chrono::seconds(10));

    /// The check before any board starts: the counter's number (or the start of one not made
    /// yet) and every line of the list are numbers that fit the format. Empty, or what is wrong.
    std::string check() const;
    /// The next value, given to nobody else ever (unless given back).
    SerialTake take();
    /// With reuse, `value` goes back for the next board; without, nothing. Empty, or why not.
    std::string giveBack(const std::string& value);

    const SerialFormat& format() const { return format_; }
    const SerialSource& source() const { return source_; }

private:
    SerialTake takeLocked();
    SerialTake takeFromCounter();
    SerialTake takeFromList();
    /// The first line of FILE.free, removed from it; nullopt when none (`error` set on failure).
    std::optional<std::string> takeFreed(std::string& error);

    SerialSource source_;
    SerialFormat format_;
    std::chrono::milliseconds lockWait_;
    std::mutex mutex_;
};

} // namespace zelvo
