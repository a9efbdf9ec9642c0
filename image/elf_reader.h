#pragma once
// Reading the loadable data of an ELF file (32- or 64-bit, either byte order): every PT_LOAD
// segment with file data, at its physical address (p_paddr), p_filesz bytes from p_offset; the
// zero fill up to p_memsz is not data. Refused with the reason: a header that is not ELF's, a
// file cut short before its program headers, no PT_LOAD segment with file data, a segment whose
// bytes lie outside the file, two segments that share an address, data past kLastAddress24.
// Everything is checked before the first chunk is handed out. The file is held in memory, up to
// kElfMaxFileSize.

#include "image/data_reader.h"

#include <vector>

namespace zelvo::srecord {

inline constexpr std::uint64_t kElfMaxFileSize = 256ULL * 1024 * 1024;

class ElfReader final : public DataReader {
public:
    explicit ElfReader(ByteSource& source);
    Step next(DataChunk& chunk) override;
    const Fault& fault() const override { return fault_; }

private:
    ByteSource& source_;
    Fault fault_;
    // The helper that builds this reader adds its state here.
};

} // namespace zelvo::srecord
