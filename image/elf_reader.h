#pragma once
// Reading the loadable data of an ELF file (32- or 64-bit, either byte order): every PT_LOAD
// segment with file data, at its physical address (p_paddr), p_filesz bytes from p_offset; the
// zero fill up to p_memsz is not data. Refused with the reason: a header that is not ELF's, a
// file cut short before its program headers, no PT_LOAD segment with file data, a segment whose
// bytes lie outside the file, two segments that share an address, data past kLastAddress24.
// Everything is checked before the first chunk is handed out. The file is held in memory, up to
// kElfMaxFileSize.
//
// The bytes of the file header and of a program header table right after it are not data even
// where a PT_LOAD segment covers them (a linker's default script loads them): the segment's data
// begins after them, and a segment of nothing else has none. objcopy, writing sections, leaves
// them out too.
//
// A program header count of PN_XNUM (0xFFFF) is taken as ELF means it: the real count is the
// sh_info of section header 0. The segments come out in address order, in chunks of at most
// kElfChunkBytes. Not thread-safe: one reader per file.

#include "image/data_reader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelvo::srecord {

/// The largest ELF file the reader takes (ElfTooLarge beyond it).
inline constexpr std::uint64_t kElfMaxFileSize = 256ULL * 1024 * 1024;
/// The most bytes one chunk of a segment holds.
inline constexpr std::size_t kElfChunkBytes = 256 * 1024;

class ElfReader final : public DataReader {
public:
    /// Keeps a reference to `source`, which must outlive the reader; reads it on the first next().
    explicit ElfReader(ByteSource& source);
    Step next(DataChunk& chunk) override;
    const Fault& fault() const override { return fault_; }

private:
    /// A PT_LOAD segment with file data: its index in the program headers, where its bytes lie
    /// in the file and the physical address of the first.
    struct Segment {
        std::uint64_t index = 0;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::uint64_t address = 0;
    };

    /// Reads the file and checks all of it; false with fault_ set when it is refused.
    bool load();
    bool readAll();
    bool readSegments();
    bool checkOverlap();
    bool fail(FaultKind kind);

    ByteSource& source_;
    Fault fault_;
    std::vector<std::uint8_t> file_;
    std::vector<Segment> segments_; ///< in address order once loaded
    std::size_t segment_ = 0;       ///< the segment being handed out
    std::uint64_t done_ = 0;        ///< its bytes handed out so far
    bool loaded_ = false;
    bool failed_ = false;
};

} // namespace zelvo::srecord
