#pragma once
// Strict reading of Intel HEX files, with the line rules of the S-record reader (LF or CR LF,
// blank lines, trailing blanks, one end-of-file mark 0x1A at the very end, a line limit).
//
// Records: 00 data, 01 end of file (length 0; must be the last record), 02 extended segment
// address (length 2: base = value * 16), 04 extended linear address (length 2: base = value <<
// 16), 03 and 05 start addresses (length 4; accepted and ignored). Every other type is refused.
// Each line is ':', then only hexadecimal digits (either case), an even number of them: length,
// offset (2 bytes), type, data, checksum (the two's complement of the low byte of the sum of the
// bytes before it). A data record's bytes must stay in their 64 KiB segment (offset + length at
// most 0x10000: where the data would go after the wrap is not agreed on) and at or below
// kLastAddress24. A file without records, or without 01 as its last record, is refused.

#include "image/data_reader.h"

#include <array>
#include <vector>

namespace zelvo::srecord {

/// The longest record line: ':' and 5 + 255 bytes as digits.
inline constexpr std::size_t kIntelHexMaxLineLength = 1 + (5 + 255) * 2;

class IntelHexReader final : public DataReader {
public:
    explicit IntelHexReader(ByteSource& source);
    Step next(DataChunk& chunk) override;
    const Fault& fault() const override { return fault_; }

private:
    ByteSource& source_;
    Fault fault_;
    // The helper that builds this reader adds its state here.
};

} // namespace zelvo::srecord
