#pragma once
// One way to read the data of a write file, whatever its format: the reader hands out runs of
// bytes with their addresses, or the fault that ends the file. The converter, the coverage of the
// flash and the raw-binary copy all read through it, so every format follows the same rules for
// what lies outside the flash. Standard library only, like the S-record reader.
//
// Rules every reader keeps: addresses are absolute; no run reaches past its format's address
// space (a PastAddressSpace fault instead); a fault ends the file (every later next() returns
// Fault again). Two runs may give one address different values: the converter's range image
// refuses that where it matters.

#include "image/file_format.h"
#include "image/srecord_reader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace zelvo::srecord {

/// Bytes of a write file at consecutive addresses. `data` stays valid until the reader's next
/// call.
struct DataChunk {
    std::uint64_t address = 0;
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    /// The line the run stands on in a text format; 0 in ELF and raw binary.
    std::uint64_t line = 0;
};

class DataReader {
public:
    enum class Step {
        Data,  ///< the chunk holds the next run of bytes (never empty)
        End,   ///< the file ended correctly
        Fault, ///< fault() tells what
    };

    virtual ~DataReader() = default;
    virtual Step next(DataChunk& chunk) = 0;
    virtual const Fault& fault() const = 0;
};

/// The last address Intel HEX, ELF and raw binary data may reach: the chips' 24-bit space.
inline constexpr std::uint64_t kLastAddress24 = 0xFFFFFF;

/// The format of a file that begins with `start` (its first bytes, as many as there are up to a
/// few KiB): ELF by its magic number, Intel HEX by a ':' as the first character after a UTF-8
/// byte order mark and any blank lines, anything else S-records (whose reader then says what is
/// wrong with it). Never Binary.
FileFormat formatOfContent(std::string_view start);

/// Whether `start` shows the mark of one of the formats formatOfContent tells: ELF's magic
/// number, or ':' or 'S' as the first character after any blank lines. A file without one is
/// most likely raw binary.
bool hasFormatMark(std::string_view start);

/// The bytes formatOfContent wants to see at most.
inline constexpr std::size_t kFormatSniffBytes = 4096;

/// A reader of `format` over `source`, which must outlive it. `binaryAddress` is where the first
/// byte of a raw binary goes; the other formats ignore it.
std::unique_ptr<DataReader> makeDataReader(FileFormat format, ByteSource& source,
                                           std::uint64_t binaryAddress = 0);

/// Looks at the beginning of `source` and reads it with the reader of its format (or as raw
/// binary from `binaryAddress` on, when that is given). `source` must outlive the reader; the
/// bytes looked at are handed to the reader, so nothing is read twice.
class AnyFormatReader final : public DataReader {
public:
    explicit AnyFormatReader(ByteSource& source,
                             std::optional<std::uint64_t> binaryAddress = std::nullopt);
    Step next(DataChunk& chunk) override { return inner_->next(chunk); }
    const Fault& fault() const override { return inner_->fault(); }
    FileFormat format() const { return format_; }

private:
    class ReplaySource;
    std::unique_ptr<ByteSource> replay_;
    std::unique_ptr<DataReader> inner_;
    FileFormat format_ = FileFormat::SRecord;
};

} // namespace zelvo::srecord
