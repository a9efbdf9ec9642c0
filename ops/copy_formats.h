#pragma once
// The formats Copy writes, told by the output file's name: Intel HEX, raw binary, or the
// Motorola S-records of srecord_builder.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

enum class CopyFormat { SRecords, IntelHex, Binary };

/// The format of an output named `path`: IntelHex for a name ending in ".hex" or ".ihx", Binary
/// for ".bin" (any letter case), SRecords for every other name.
CopyFormat copyFormatOf(std::string_view path);

/// One Intel HEX record: ":", count, the 16-bit `address`, `type`, `length` (0 to 255) data
/// bytes and the checksum, upper-case hexadecimal, ending in "\n".
std::string BuildIntelHexRecord(std::uint8_t type, std::uint16_t address, const std::uint8_t* data,
                                std::size_t length);

/// The bytes of a copy of start..end in one format, given piece by piece: what header(), each
/// data() and end() return goes into the file in that order. Text formats end their lines with
/// CR LF. Not thread-safe; one writer per copy.
class CopyRecordWriter {
public:
    CopyRecordWriter(CopyFormat format, std::uint32_t start, std::uint32_t end);

    /// What the file begins with: the S0 record, nothing for the others.
    std::string header() const;
    /// The records of `length` (at most 16) bytes read at `address`, an address above those of
    /// earlier calls. Raw binary keeps only what lies in start..end and fills what the walk
    /// skipped with 0xFF, so each byte stays at its address's offset from start.
    std::string data(std::uint32_t address, const std::uint8_t* bytes, std::size_t length);
    /// What the file ends with: the S8 record, the Intel HEX end record, or for raw binary the
    /// 0xFF up to end that no data() gave.
    std::string end();

private:
    CopyFormat format_;
    std::uint32_t end_;
    std::uint32_t next_;                        ///< raw binary: the address of its next byte
    std::optional<std::uint16_t> upperAddress_; ///< Intel HEX: the last extended linear address
};

} // namespace zelvo
