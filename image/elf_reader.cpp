#include "image/elf_reader.h"

#include <algorithm>
#include <limits>

namespace zelvo::srecord {
namespace {

// The parts of the ELF format this reader uses, as the format defines them: offsets of the
// fields in the file header, a program header and a section header, for either width.

constexpr std::size_t kIdentBytes = 16; // e_ident
constexpr std::uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr std::size_t kIdentClass = 4;   // EI_CLASS: 1 32-bit, 2 64-bit
constexpr std::size_t kIdentData = 5;    // EI_DATA: 1 little-endian, 2 big-endian
constexpr std::size_t kIdentVersion = 6; // EI_VERSION: 1
constexpr std::uint32_t kCurrentVersion = 1;
constexpr std::uint32_t kLoadType = 1;         // PT_LOAD
constexpr std::uint64_t kManyHeaders = 0xFFFF; // PN_XNUM

/// Where the fields lie in one width of the format.
struct Layout {
    std::size_t headerBytes;  // the file header
    std::size_t version;      // e_version (4 bytes in both widths)
    std::size_t phoff;        // e_phoff (a word)
    std::size_t shoff;        // e_shoff (a word)
    std::size_t phentsize;    // e_phentsize (2 bytes), e_phnum and e_shentsize follow
    std::size_t programBytes; // a program header
    std::size_t pOffset;      // p_offset, p_paddr, p_filesz (words); p_type is at 0
    std::size_t pPaddr;
    std::size_t pFilesz;
    std::size_t sectionBytes; // a section header
    std::size_t shInfo;       // sh_info (4 bytes in both widths)
    std::size_t wordBytes;    // 4 or 8
};

constexpr Layout kLayout32{52, 20, 28, 32, 42, 32, 4, 12, 16, 40, 28, 4};
constexpr Layout kLayout64{64, 20, 32, 40, 54, 56, 8, 24, 32, 64, 44, 8};

/// Reads unsigned fields of the file in its byte order. Every read is inside the bytes given;
/// the caller checks the range first.
class FieldReader {
public:
    FieldReader(const std::vector<std::uint8_t>& bytes, bool bigEndian, std::size_t wordBytes)
        : bytes_(bytes), bigEndian_(bigEndian), wordBytes_(wordBytes) {}

    std::uint64_t get(std::uint64_t at, std::size_t width) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t byte = bigEndian_ ? i : width - 1 - i;
            value = (value << 8) | bytes_[static_cast<std::size_t>(at) + byte];
        }
        return value;
    }
    std::uint64_t half(std::uint64_t at) const { return get(at, 2); }
    std::uint64_t u32(std::uint64_t at) const { return get(at, 4); }
    std::uint64_t word(std::uint64_t at) const { return get(at, wordBytes_); }

private:
    const std::vector<std::uint8_t>& bytes_;
    bool bigEndian_;
    std::size_t wordBytes_;
};

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

/// a + b, or the largest value when that overflows.
std::uint64_t saturatedSum(std::uint64_t a, std::uint64_t b) {
    return a > kMax64 - b ? kMax64 : a + b;
}

} // namespace

ElfReader::ElfReader(ByteSource& source) : source_(source) {
    fault_.format = FileFormat::Elf;
    fault_.kind = FaultKind::ElfNoLoadableData;
}

DataReader::Step ElfReader::next(DataChunk& chunk) {
    if (failed_) {
        return Step::Fault;
    }
    if (!loaded_) {
        loaded_ = true;
        if (!load()) {
            return Step::Fault;
        }
    }
    while (segment_ < segments_.size()) {
        const Segment& s = segments_[segment_];
        if (done_ == s.size) {
            ++segment_;
            done_ = 0;
            continue;
        }
        const std::uint64_t length = std::min<std::uint64_t>(s.size - done_, kElfChunkBytes);
        chunk = {s.address + done_, file_.data() + s.offset + done_,
                 static_cast<std::size_t>(length), 0};
        done_ += length;
        return Step::Data;
    }
    return Step::End;
}

bool ElfReader::fail(FaultKind kind) {
    fault_.kind = kind;
    failed_ = true;
    file_.clear();
    file_.shrink_to_fit();
    segments_.clear();
    return false;
}

bool ElfReader::load() {
    return readAll() && readSegments() && checkOverlap();
}

bool ElfReader::readAll() {
    constexpr std::size_t block = 64 * 1024;
    std::uint64_t have = 0;
    for (;;) {
        file_.resize(static_cast<std::size_t>(have) + block);
        const std::ptrdiff_t got =
            source_.read(reinterpret_cast<char*>(file_.data() + have), block);
        if (got < 0) {
            return fail(FaultKind::ReadError);
        }
        if (got == 0) {
            break;
        }
        have += static_cast<std::uint64_t>(got);
        if (have > kElfMaxFileSize) {
            fault_.value = have;
            fault_.other = kElfMaxFileSize;
            return fail(FaultKind::ElfTooLarge);
        }
    }
    file_.resize(static_cast<std::size_t>(have));
    return true;
}

bool ElfReader::readSegments() {
    const std::uint64_t size = file_.size();
    const auto cutShort = [&](std::uint64_t need) {
        fault_.value = need;
        fault_.other = size;
        return fail(FaultKind::ElfCutShort);
    };
    const auto badHeader = [&](ElfHeaderCheck check, std::uint64_t found) {
        fault_.value = static_cast<std::uint64_t>(check);
        fault_.other = found;
        return fail(FaultKind::ElfBadHeader);
    };

    // The mark first, on as much of it as there is: a file that is not ELF at all says so even
    // when it is short.
    std::uint64_t mark = 0;
    for (std::size_t i = 0; i < 4 && i < file_.size(); ++i) {
        mark = (mark << 8) | file_[i];
        if (file_[i] != kMagic[i]) {
            for (std::size_t j = i + 1; j < 4 && j < file_.size(); ++j) {
                mark = (mark << 8) | file_[j];
            }
            return badHeader(ElfHeaderCheck::Magic, mark);
        }
    }
    if (size <= kIdentClass) {
        return cutShort(kLayout32.headerBytes);
    }
    const std::uint8_t elfClass = file_[kIdentClass];
    if (elfClass != 1 && elfClass != 2) {
        return badHeader(ElfHeaderCheck::Class, elfClass);
    }
    const Layout& layout = elfClass == 1 ? kLayout32 : kLayout64;
    if (size < layout.headerBytes) {
        return cutShort(layout.headerBytes);
    }
    const std::uint8_t encoding = file_[kIdentData];
    if (encoding != 1 && encoding != 2) {
        return badHeader(ElfHeaderCheck::Encoding, encoding);
    }
    if (file_[kIdentVersion] != kCurrentVersion) {
        return badHeader(ElfHeaderCheck::Version, file_[kIdentVersion]);
    }
    static_assert(kIdentBytes <= kLayout32.headerBytes);
    const FieldReader field(file_, encoding == 2, layout.wordBytes);
    if (field.u32(layout.version) != kCurrentVersion) {
        return badHeader(ElfHeaderCheck::Version, field.u32(layout.version));
    }
    const std::uint64_t phoff = field.word(layout.phoff);
    const std::uint64_t entrySize = field.half(layout.phentsize);
    std::uint64_t count = field.half(layout.phentsize + 2);
    if (count == kManyHeaders) {
        // The real count is in section header 0.
        const std::uint64_t shoff = field.word(layout.shoff);
        const std::uint64_t shentsize = field.half(layout.phentsize + 4);
        if (shoff == 0) {
            return badHeader(ElfHeaderCheck::NoSectionHeader, 0);
        }
        if (shentsize < layout.sectionBytes) {
            return badHeader(ElfHeaderCheck::SectionHeaderSize, shentsize);
        }
        const std::uint64_t end = saturatedSum(shoff, layout.sectionBytes);
        if (end > size) {
            return cutShort(end);
        }
        count = field.u32(shoff + layout.shInfo);
    }
    if (count == 0) {
        return fail(FaultKind::ElfNoLoadableData);
    }
    if (entrySize < layout.programBytes) {
        return badHeader(ElfHeaderCheck::HeaderSize, entrySize);
    }
    // count < 2^32 and entrySize < 2^16: the table's size cannot overflow.
    const std::uint64_t tableEnd = saturatedSum(phoff, count * entrySize);
    if (tableEnd > size) {
        return cutShort(tableEnd);
    }

    // The file header and the program header table right after it are no section's bytes, and
    // objcopy writes none of them; a linker's default script still loads them, in a segment of
    // their own or at the start of the first one. They are not data for the flash.
    const std::uint64_t headersEnd = phoff <= layout.headerBytes
                                         ? std::max<std::uint64_t>(layout.headerBytes, tableEnd)
                                         : layout.headerBytes;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = phoff + i * entrySize;
        if (field.u32(at) != kLoadType) {
            continue;
        }
        Segment s;
        s.index = i;
        s.offset = field.word(at + layout.pOffset);
        s.size = field.word(at + layout.pFilesz);
        s.address = field.word(at + layout.pPaddr);
        if (s.size == 0) {
            continue;
        }
        if (s.offset > size || s.size > size - s.offset) {
            fault_.value = i;
            fault_.address = s.offset;
            fault_.other = s.size;
            fault_.column = size;
            return fail(FaultKind::ElfSegmentOutsideFile);
        }
        if (s.offset < headersEnd) {
            const std::uint64_t headers = headersEnd - s.offset;
            if (headers >= s.size) {
                continue;
            }
            s.offset += headers;
            s.size -= headers;
            s.address = s.address > UINT64_MAX - headers ? UINT64_MAX : s.address + headers;
        }
        if (s.address > kLastAddress24 || s.size - 1 > kLastAddress24 - s.address) {
            fault_.address = s.address;
            fault_.value = saturatedSum(s.address, s.size - 1);
            fault_.other = kLastAddress24;
            return fail(FaultKind::PastAddressSpace);
        }
        segments_.push_back(s);
    }
    if (segments_.empty()) {
        return fail(FaultKind::ElfNoLoadableData);
    }
    return true;
}

bool ElfReader::checkOverlap() {
    std::sort(segments_.begin(), segments_.end(), [](const Segment& a, const Segment& b) {
        return a.address != b.address ? a.address < b.address : a.index < b.index;
    });
    // Sorted by first address, the first segment that begins at or below the end of one before
    // it begins the lowest shared address.
    std::size_t reach = 0; // the segment before that ends last
    for (std::size_t i = 1; i < segments_.size(); ++i) {
        const Segment& before = segments_[reach];
        const Segment& s = segments_[i];
        if (s.address <= before.address + before.size - 1) {
            fault_.value = std::min(before.index, s.index);
            fault_.other = std::max(before.index, s.index);
            fault_.address = s.address;
            return fail(FaultKind::ElfSegmentsOverlap);
        }
        if (s.address + s.size > before.address + before.size) {
            reach = i;
        }
    }
    return true;
}

} // namespace zelvo::srecord
