#pragma once
// Strict reading of Motorola S-record files: the reader that hxcv converts with and that image
// preparation looks at the write file with (where its data lies). Standard library only.
//
// parseRecordLine() turns one line into one record or a fault; SRecordReader streams a whole file
// line by line through a fixed buffer and adds the rules that span lines (line ends, blank lines,
// record counts, the end of the file). Neither prints nor throws: faults are values that name the
// line. Nothing here holds more than one buffer of the file. Not thread-safe: one reader per file.
//
// What this reader accepts, exactly:
// - records S0 (header), S1/S2/S3 (data with 16/24/32-bit addresses), S5/S6 (16/24-bit count of
//   the data records before it), S7/S8/S9 (terminator with a 32/24/16-bit start address). S4 and
//   anything else is an unknown type.
// - after "S" and the type digit only hexadecimal digits (either case), an even number of them;
//   the byte count equals the bytes that follow it; the checksum is the ones' complement of the
//   low byte of the sum of count, address and data bytes.
// - S5..S9 carry no data; S1/S2/S3 data lies inside the type's address space (an S1 record whose
//   data would run past 0xFFFF is refused). An S5/S6 count must equal the number of S1/S2/S3
//   records before it. S0 may have any address and data; its content is not used.
// - lines end with LF or CR LF; the last line may have no line end, or a lone CR. A record cut
//   short that way still fails its own checks, as its byte count gives its length.
// - blanks and tabs after a record, before the line end. Nothing may come before the "S".
// - blank lines (empty or only blanks and tabs) anywhere; they count as lines in line numbers.
// - one end-of-file mark 0x1A as the very last byte of the file or followed by line ends only; it
//   may stand on a line of its own or right after the last record. A 0x1A anywhere else is refused.
// - the file ends with exactly one terminator record as its last record, or, without any
//   terminator, with an S5/S6 count record as its last record (as srec_cat writes a file whose
//   start address it cropped away). A file with neither is refused as cut short.
// - a line longer than maxLineLength characters (line end and trailing blanks not counted) is
//   refused; so is a line with no line end within blockSize bytes, as soon as the reader has seen
//   that much of it.

#include "image/file_format.h"
#include "image/text_lines.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

namespace zelvo::srecord {

/// The longest record line without its line end: "S", the type, and 256 bytes (count + 255) as
/// digits.
inline constexpr std::size_t maxLineLength = 2 + 2 + 255 * 2;
/// The most data bytes a record can carry: a count of 255 less two address bytes and the checksum.
inline constexpr std::size_t maxDataLength = 255 - 3;

struct SRecord {
    int type = 0;              ///< 0..9, never 4
    std::uint32_t address = 0; ///< the address field; for S5/S6 the record count it gives
    std::size_t dataLength = 0;
    std::array<std::uint8_t, maxDataLength> data{};

    bool isData() const { return type >= 1 && type <= 3; }
    bool isTerminator() const { return type >= 7; }
};

/// What went wrong. The comment names the Fault fields each kind fills besides `line`.
enum class FaultKind {
    LineTooLong,         ///< value: the limit (maxLineLength)
    NoRecordMark,        ///< value: the first byte of the line
    UnknownType,         ///< value: the byte after 'S'
    NoByteCount,         ///< (the line ends before the two digits of the byte count)
    NotHexDigit,         ///< value: the byte, column: its 1-based position in the line
    OddDigitCount,       ///< value: the number of digits after the type
    CountMismatch,       ///< value: the byte count, other: the bytes that follow it on the line
    CountTooSmall,       ///< type, value: the byte count, other: the least the type needs
    DataNotAllowed,      ///< type, value: the data bytes the record carries
    BadChecksum,         ///< value: the checksum computed, other: the one in the record
    PastAddressSpace,    ///< type, address: the first data byte's, value: the last data byte's,
                         ///< other: the last address of the type
    RecordCountMismatch, ///< type, value: the count in the record, other: data records before it
    TextAfterTerminator, ///< otherLine: the terminator's line
    TextAfterEofMark,    ///< otherLine: the line that ends in the end-of-file mark 0x1A
    NoTerminator,        ///< nor a final count record (line: the last line of the file)
    NoRecords,           ///< (line: 1)
    ConflictingByte,     ///< address, value: this record's byte, other: the byte held before,
                         ///< otherLine: the earlier record's line (0 when not known)
    CannotOpen,          ///< systemError (line 0: the file as a whole)
    ReadError,           ///< (line: the line being read)

    // Intel HEX only (format IntelHex; `type` is the record type byte where known).
    WrongRecordLength, ///< type, value: the record's data length, other: the length it must have
    CrossesSegment,    ///< address: the first data byte's, value: the record's offset, other:
                       ///< its data length (the data runs past the end of its 64 KiB segment)

    // ELF only (format Elf; line 0, `value` often a segment's index in the program headers,
    // counted from 0). PastAddressSpace as above, without `type`: other is kLastAddress24.
    ElfBadHeader,          ///< value: which check failed (ElfHeaderCheck), other: the value found
    ElfCutShort,           ///< value: the bytes the headers need (saturated at 2^64 - 1), other:
                           ///< the file's size
    ElfNoLoadableData,     ///< (no PT_LOAD segment with file data)
    ElfSegmentOutsideFile, ///< value: the segment, address: its offset, other: its file size,
                           ///< column: the file's size
    ElfSegmentsOverlap,    ///< value, other: the two segments (the lower index first), address:
                           ///< the first shared address
    ElfTooLarge,           ///< value: the bytes read when the reader stopped (more than other),
                           ///< other: the largest the reader takes

    // Raw binary only (format Binary).
    EmptyFile, ///< (the file has no bytes)
};

/// What an ElfBadHeader fault found wrong.
enum class ElfHeaderCheck {
    Class = 1,  ///< EI_CLASS neither 32- nor 64-bit; other: the byte
    Encoding,   ///< EI_DATA neither little- nor big-endian; other: the byte
    Version,    ///< EI_VERSION or e_version not 1; other: the value
    HeaderSize, ///< e_phentsize smaller than a program header; other: the value
    Magic,      ///< the file does not begin with 0x7F 'E' 'L' 'F'; other: its first bytes, up to
                ///< four, as a big-endian number
    SectionHeaderSize, ///< e_phnum is PN_XNUM, but e_shentsize is smaller than a section header,
                       ///< so the real count cannot be read; other: the value
    NoSectionHeader,   ///< e_phnum is PN_XNUM, but there is no section header 0 (e_shoff 0) to
                       ///< hold the real count
};

struct Fault {
    FaultKind kind = FaultKind::ReadError;
    /// The format of the file the fault was found in; the same kind reads differently in each.
    FileFormat format = FileFormat::SRecord;
    std::uint64_t line = 0; ///< 1-based; 0 when the fault concerns the file as a whole
    int type = -1;          ///< the record type, when the kind uses it
    std::uint64_t value = 0;
    std::uint64_t other = 0;
    std::uint64_t address = 0;
    std::uint64_t column = 0;
    std::uint64_t otherLine = 0;
    int systemError = 0; ///< an errno value, for CannotOpen
};

/// Parses one line, given without its line end and trailing blanks, into `record`. Returns the
/// fault when the line is not a correct record by itself; `record` may then hold parts of it.
/// Checks nothing that spans lines.
std::optional<Fault> parseRecordLine(std::string_view text, std::uint64_t lineNumber,
                                     SRecord& record);

/// Where the reader gets its bytes from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    /// Reads up to `size` bytes into `buffer`: returns how many, 0 at the end, -1 on a read error.
    virtual std::ptrdiff_t read(char* buffer, std::size_t size) = 0;
};

/// Bytes from memory (tests, fuzzing). Does not own the text.
class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string_view text) : text_(text) {}
    std::ptrdiff_t read(char* buffer, std::size_t size) override;

private:
    std::string_view text_;
};

/// Bytes from a file, read in large blocks.
class FileSource : public ByteSource {
public:
    /// Opens `path`; check isOpen(). systemError() then tells why it failed.
    explicit FileSource(const std::filesystem::path& path);
    bool isOpen() const { return stream_.is_open(); }
    int systemError() const { return openError_; }
    std::ptrdiff_t read(char* buffer, std::size_t size) override;

private:
    std::ifstream stream_;
    int openError_ = 0;
};

/// Streams records out of a source, checking each line and the rules between lines. Holds one
/// buffer of blockSize bytes; keeps a reference to `source`, which must outlive the reader.
class SRecordReader {
public:
    enum class Step {
        Record, ///< `record` holds the next record
        End,    ///< the file ended correctly after its terminator
        Fault,  ///< fault() tells what; every later call returns Fault again
    };

    static constexpr std::size_t blockSize = TextLines::blockSize;

    explicit SRecordReader(ByteSource& source);

    Step next(SRecord& record);
    const Fault& fault() const { return fault_; }
    /// The line number of the record next() returned last.
    std::uint64_t lineNumber() const { return lines_.line(); }

private:
    Step finish();
    Step fail(FaultKind kind);
    Step fail(const Fault& fault);

    TextLines lines_;
    std::uint64_t records_ = 0;
    std::uint64_t dataRecords_ = 0;
    std::uint64_t terminatorLine_ = 0;
    bool lastIsCount_ = false; ///< whether the last record so far is an S5/S6 count
    bool failed_ = false;
    bool ended_ = false;
    Fault fault_;
};

} // namespace zelvo::srecord
