#pragma once
// Strict reading of Intel HEX files, with the line rules of the S-record reader (LF or CR LF,
// blank lines, trailing blanks, one end-of-file mark 0x1A at the very end, a line limit).
//
// Records: 00 data, 01 end of file (length 0; must be the last record), 02 extended segment
// address (length 2: base = value * 16), 04 extended linear address (length 2: base = value <<
// 16), 03 and 05 start addresses (length 4; accepted and ignored). Every other type is refused.
// Each line is ':', then only hexadecimal digits (either case), an even number of them: length,
// offset (2 bytes), type, data, checksum (the two's complement of the low byte of the sum of the
// bytes before it). Under a linear base (04, or none given) a data record's bytes run on at the
// next addresses, also across a 64 KiB boundary, as srec_cat writes and reads them; under a
// segment base (02) they must stay in their 64 KiB segment (offset + length at most 0x10000: the
// 8086 wraps such a record round to the segment's start, other tools do not). Either way they
// stay at or below kLastAddress24; a record without data is accepted and gives no chunk. A file
// without records, or without 01 as its last record, is refused. A line is checked in this order:
// the ':', the digits, their number, the five fixed bytes, the length, the type, its length, the
// checksum, and for data the segment, then the address space.
//
// The Fault fields each kind fills where they differ from the S-record reader's (line always):
// - NoByteCount: value: the bytes on a line too short for length, offset, type and checksum (5).
// - CountMismatch: value: the length byte, other: the data bytes the line holds.
// - UnknownType: type and value: the type byte. OddDigitCount: value: the digits after ':'.
// - WrongRecordLength: type, value: the record's length, other: the length its type has.
// - BadChecksum: value: the checksum the line's bytes give, other: the one in the record.
// - PastAddressSpace: type 0, address: the first data byte's, value: the last's, other:
//   kLastAddress24. CrossesSegment: as its FaultKind says.
// - TextAfterTerminator: otherLine: the line of the 01 record. Every fault has format IntelHex.

#include "image/data_reader.h"
#include "image/text_lines.h"

#include <array>
#include <string_view>

namespace zelvo::srecord {

/// The longest record line: ':' and 5 + 255 bytes as digits.
inline constexpr std::size_t kIntelHexMaxLineLength = 1 + (5 + 255) * 2;

/// Streams the data records of an Intel HEX file as chunks at their absolute addresses. Holds one
/// buffer of TextLines::blockSize bytes; keeps a reference to `source`, which must outlive it.
class IntelHexReader final : public DataReader {
public:
    explicit IntelHexReader(ByteSource& source);
    Step next(DataChunk& chunk) override;
    const Fault& fault() const override { return fault_; }

private:
    /// Checks one trimmed line as a record by itself into bytes_; false once fault_ is set.
    bool parseLine(std::string_view text);
    Step fail(FaultKind kind);

    TextLines lines_;
    /// The record's bytes: length, offset (2), type, data, checksum.
    std::array<std::uint8_t, 5 + 255> bytes_{};
    std::uint64_t base_ = 0; ///< from the last 02 or 04 record
    bool segmented_ = false; ///< the last base came from an 02 record
    std::uint64_t records_ = 0;
    std::uint64_t endLine_ = 0; ///< the line of the 01 record, 0 before it
    bool failed_ = false;
    bool ended_ = false;
    Fault fault_;
};

} // namespace zelvo::srecord
