#pragma once
// The flat image of one address range of a write file (S-records, Intel HEX or ELF): the
// range's bytes in address order, 0xFF where the file defines nothing.
//
// Only the range is held in memory (its bytes and one bit per address telling whether a record has
// defined it), so two records that give one address different values are found inside the range
// only; outside it the file is still checked record by record. No printing; faults are values.

#include "image/data_reader.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace zelvo::hxcv {

// The records, faults and sources of the reader that hxcv converts with.
using srecord::AnyFormatReader;
using srecord::ByteSource;
using srecord::DataChunk;
using srecord::DataReader;
using srecord::Fault;
using srecord::FaultKind;
using srecord::FileFormat;
using srecord::FileSource;
using srecord::MemorySource;
using srecord::SRecord;
using srecord::SRecordReader;

/// The bytes a one-address range covers: one 64 KiB bank.
inline constexpr std::uint64_t bankSize = 0x10000;
/// The largest range hxcv converts.
inline constexpr std::uint64_t maxRangeSize = 16 * 1024 * 1024;

/// The addresses first..last, both included.
struct AddressRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;

    std::uint64_t size() const { return std::uint64_t{last} - first + 1; }
    friend bool operator==(const AddressRange&, const AddressRange&) = default;
};

enum class RangeError {
    Syntax,        ///< not "0xADDR" or "0xFIRST,0xLAST" (hexadecimal, either case, 0x or 0X)
    Reversed,      ///< the second address lies below the first
    TooLarge,      ///< more than maxRangeSize bytes
    PastAddresses, ///< the bank of a single address runs past 0xFFFFFFFF
};

/// Reads a range as the batch lines write it: "0xfc0000" is the 64 KiB from there,
/// "0xfc8000,0xfcffff" the addresses from the first to the second, both included.
std::variant<AddressRange, RangeError> parseAddressRange(std::string_view text);

class RangeImage {
public:
    /// All bytes 0xFF, none defined. `range` must be at most maxRangeSize bytes.
    explicit RangeImage(AddressRange range);

    /// Stores the part of a run of data that lies inside the range. A byte defined before with
    /// another value gives a ConflictingByte fault on the chunk's line (otherLine left 0), of the
    /// file format `format`; the same value again is fine.
    std::optional<Fault> add(const DataChunk& chunk, FileFormat format);

    AddressRange range() const { return range_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    AddressRange range_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint64_t> defined_; ///< one bit per byte of the range
};

/// Reads the whole source strictly into `image`, in the format its content shows; returns the
/// first fault.
std::optional<Fault> readIntoImage(ByteSource& source, RangeImage& image);

/// The line of the first data record in `source` that defines `address`; 0 when none does before
/// the source ends or turns out faulty.
std::uint64_t firstLineDefining(ByteSource& source, std::uint64_t address);

/// Reads the file at `path` into `image`. For a conflict it reads the file a second time to name
/// the line of the earlier record. A file that cannot be opened gives CannotOpen on line 0.
std::optional<Fault> convertFile(const std::filesystem::path& path, RangeImage& image);

} // namespace zelvo::hxcv
