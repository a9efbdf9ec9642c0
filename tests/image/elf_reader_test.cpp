// The ELF reader, driven directly: files from a small builder in all four flavours (32/64-bit,
// either byte order), good and damaged, and files the binutils made, against objcopy's reading.

#include "image/elf_reader.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zelvo::srecord {
namespace {

// --- a small ELF builder ------------------------------------------------------------------------

struct Flavour {
    const char* name;
    bool is64;
    bool big;
};

constexpr Flavour kFlavours[] = {
    {"Le32", false, false}, {"Be32", false, true}, {"Le64", true, false}, {"Be64", true, true}};

void PrintTo(const Flavour& f, std::ostream* os) {
    *os << f.name;
}

struct Seg {
    std::uint64_t offset = 0;
    std::uint64_t filesz = 0;
    std::uint64_t paddr = 0;
    std::uint64_t vaddr = 0;
    std::uint64_t memsz = 0; ///< 0: as filesz
    std::uint32_t type = 1;  ///< PT_LOAD
};

/// Builds an ELF file of one flavour byte by byte: the file header at 0, the program headers
/// right after it, then `payload` bytes of a pattern that segments point into. Tests change
/// fields afterwards with put().
class ElfFile {
public:
    ElfFile(const Flavour& f, const std::vector<Seg>& segs, std::size_t payload = 0x200) : f_(f) {
        bytes.assign(dataStart(segs.size()) + payload, '\0');
        for (std::size_t i = dataStart(segs.size()); i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
        }
        bytes[0] = 0x7F;
        bytes[1] = 'E';
        bytes[2] = 'L';
        bytes[3] = 'F';
        bytes[4] = f.is64 ? 2 : 1;
        bytes[5] = f.big ? 2 : 1;
        bytes[6] = 1;
        put(16, 2, 2); // ET_EXEC
        put(20, 1, 4); // e_version
        put(phoffAt(), headerSize(), word());
        put(f.is64 ? 52 : 40, headerSize(), 2);
        put(phentsizeAt(), phentsize(), 2);
        put(phentsizeAt() + 2, segs.size(), 2);
        for (std::size_t i = 0; i < segs.size(); ++i) {
            setSegment(i, segs[i]);
        }
    }

    std::size_t headerSize() const { return f_.is64 ? 64 : 52; }
    std::size_t phentsize() const { return f_.is64 ? 56 : 32; }
    std::size_t word() const { return f_.is64 ? 8 : 4; }
    std::size_t phoffAt() const { return f_.is64 ? 32 : 28; }
    std::size_t shoffAt() const { return f_.is64 ? 40 : 32; }
    std::size_t phentsizeAt() const { return f_.is64 ? 54 : 42; }
    std::size_t shentsizeAt() const { return phentsizeAt() + 4; }
    /// Where the payload begins in a file with `count` program headers.
    std::size_t dataStart(std::size_t count) const { return headerSize() + count * phentsize(); }

    /// Writes `value` at `at` as `width` bytes in the file's byte order, growing the file.
    void put(std::size_t at, std::uint64_t value, std::size_t width) {
        if (bytes.size() < at + width) {
            bytes.resize(at + width, '\0');
        }
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t shift = 8 * (f_.big ? width - 1 - i : i);
            bytes[at + i] = static_cast<char>((value >> shift) & 0xFF);
        }
    }

    void setSegment(std::size_t index, const Seg& s) {
        const std::size_t at = headerSize() + index * phentsize();
        put(at, s.type, 4);
        const std::uint64_t memsz = s.memsz != 0 ? s.memsz : s.filesz;
        if (f_.is64) {
            put(at + 4, 5, 4); // p_flags R+X
            put(at + 8, s.offset, 8);
            put(at + 16, s.vaddr, 8);
            put(at + 24, s.paddr, 8);
            put(at + 32, s.filesz, 8);
            put(at + 40, memsz, 8);
            put(at + 48, 1, 8);
        } else {
            put(at + 4, s.offset, 4);
            put(at + 8, s.vaddr, 4);
            put(at + 12, s.paddr, 4);
            put(at + 16, s.filesz, 4);
            put(at + 20, memsz, 4);
            put(at + 24, 5, 4);
            put(at + 28, 1, 4);
        }
    }

    std::string bytes;

private:
    Flavour f_;
};

// --- reading ------------------------------------------------------------------------------------

struct Chunk {
    std::uint64_t address;
    std::string data;
    bool operator==(const Chunk&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Chunk& c) {
    return os << "{" << std::hex << "0x" << c.address << std::dec << ", " << c.data.size()
              << " bytes}";
}

struct Outcome {
    std::vector<Chunk> chunks;
    bool ended = false;
    Fault fault;
};

/// Reads the file to its end or fault; a fault must come before any chunk and stay.
Outcome readAll(const std::string& bytes) {
    MemorySource source(bytes);
    ElfReader reader(source);
    Outcome out;
    DataChunk chunk;
    for (;;) {
        const DataReader::Step step = reader.next(chunk);
        if (step == DataReader::Step::Data) {
            EXPECT_NE(chunk.length, 0u);
            EXPECT_EQ(chunk.line, 0u);
            out.chunks.push_back(
                {chunk.address,
                 std::string(reinterpret_cast<const char*>(chunk.data), chunk.length)});
            continue;
        }
        if (step == DataReader::Step::End) {
            out.ended = true;
            EXPECT_EQ(reader.next(chunk), DataReader::Step::End);
        } else {
            out.fault = reader.fault();
            EXPECT_TRUE(out.chunks.empty()) << "a fault after data";
            EXPECT_EQ(reader.next(chunk), DataReader::Step::Fault);
            EXPECT_EQ(reader.fault().kind, out.fault.kind);
            EXPECT_EQ(out.fault.format, FileFormat::Elf);
            EXPECT_EQ(out.fault.line, 0u);
        }
        return out;
    }
}

/// Chunks that follow on one another at consecutive addresses joined into one.
std::vector<Chunk> joined(const std::vector<Chunk>& chunks) {
    std::vector<Chunk> out;
    for (const Chunk& c : chunks) {
        if (!out.empty() && out.back().address + out.back().data.size() == c.address) {
            out.back().data += c.data;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// --- good files ---------------------------------------------------------------------------------

struct GoodCase {
    const char* name;
    std::vector<Seg> segs;
    /// The expected runs: address, and the file bytes at [offset, offset + size).
    std::vector<Seg> expect;
};

std::vector<GoodCase> goodCases() {
    // Offsets are relative to the payload; the test moves them behind the headers.
    return {
        {"OneSegmentAtPaddr", {{0, 0x40, 0xFF0000, 0x10000}}, {{0, 0x40, 0xFF0000}}},
        {"PaddrNotVaddr", {{0x10, 0x20, 0x001000, 0xFF1000}}, {{0x10, 0x20, 0x001000}}},
        {"ZeroFillIsNotData", {{0, 0x10, 0xFF0000, 0, 0x1000}}, {{0, 0x10, 0xFF0000}}},
        {"NonLoadAndEmptyLoadIgnored",
         {{0, 0x30, 0x100, 0, 0, 4 /* PT_NOTE */},
          {0x40, 0, 0x200, 0, 0x80},
          {0x50, 0x08, 0x300},
          {0x60, 0x10, 0x300, 0, 0, 6 /* PT_PHDR at the same address */}},
         {{0x50, 0x08, 0x300}}},
        {"OutOfOrderHandedOutByAddress",
         {{0x100, 0x10, 0xFF8000}, {0, 0x20, 0x10}, {0x80, 0x04, 0xFF0000}},
         {{0, 0x20, 0x10}, {0x80, 0x04, 0xFF0000}, {0x100, 0x10, 0xFF8000}}},
        {"TouchingSegmentsAndSharedFileBytes",
         {{0, 0x10, 0x1000}, {0, 0x10, 0x1010}},
         {{0, 0x10, 0x1000}, {0, 0x10, 0x1010}}},
        {"EndsAtLastAddress", {{0, 0x10, 0xFFFFF0}}, {{0, 0x10, 0xFFFFF0}}},
        {"FileBytesToTheVeryEnd", {{0x1F0, 0x10, 0x0}}, {{0x1F0, 0x10, 0x0}}},
    };
}

void PrintTo(const GoodCase& c, std::ostream* os) {
    *os << c.name;
}

class ElfGood : public ::testing::TestWithParam<std::tuple<Flavour, GoodCase>> {};

TEST_P(ElfGood, GivesTheLoadBytesAtTheirPhysicalAddresses) {
    const auto& [flavour, c] = GetParam();
    ElfFile probe(flavour, {});
    const std::size_t base = probe.dataStart(c.segs.size());
    std::vector<Seg> segs = c.segs;
    for (Seg& s : segs) {
        s.offset += base;
    }
    const ElfFile file(flavour, segs);
    std::vector<Chunk> expected;
    for (const Seg& e : c.expect) {
        expected.push_back({e.paddr, file.bytes.substr(base + e.offset, e.filesz)});
    }
    const Outcome out = readAll(file.bytes);
    ASSERT_TRUE(out.ended) << "fault kind " << static_cast<int>(out.fault.kind);
    EXPECT_EQ(out.chunks, expected);
}

INSTANTIATE_TEST_SUITE_P(AllFlavours, ElfGood,
                         ::testing::Combine(::testing::ValuesIn(kFlavours),
                                            ::testing::ValuesIn(goodCases())),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    std::get<1>(p.param).name;
                         });

class ElfHeaders : public ::testing::TestWithParam<Flavour> {};

// A linker's default script loads the file header and the program headers: in a segment of their
// own (below the flash, say), or at the start of the first segment. Neither is data.
TEST_P(ElfHeaders, AreNotDataWhereASegmentLoadsThem) {
    const Flavour& f = GetParam();
    const std::size_t base = ElfFile(f, {}).dataStart(2);
    const ElfFile file(f, {{0, base, 0xFDF000}, {0, base + 0x40, 0xFE0000}});
    const Outcome out = readAll(file.bytes);
    ASSERT_TRUE(out.ended) << "fault kind " << static_cast<int>(out.fault.kind);
    const std::vector<Chunk> expected = {{0xFE0000 + base, file.bytes.substr(base, 0x40)}};
    EXPECT_EQ(out.chunks, expected);

    // What follows the headers still has to lie in the address space.
    if (f.is64) {
        const ElfFile wraps(f, {{0, base + 0x10, ~std::uint64_t{0} - 8}});
        const Outcome past = readAll(wraps.bytes);
        EXPECT_FALSE(past.ended);
        EXPECT_EQ(past.fault.kind, FaultKind::PastAddressSpace);
    }
}

INSTANTIATE_TEST_SUITE_P(AllFlavours, ElfHeaders, ::testing::ValuesIn(kFlavours),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ElfReader, LargeSegmentComesInBoundedPiecesInOrder) {
    const Flavour f = kFlavours[2];
    const std::size_t size = kElfChunkBytes * 2 + 1234;
    ElfFile probe(f, {});
    const std::size_t base = probe.dataStart(1);
    const ElfFile file(f, {{base, size, 0x100000}}, size);
    const Outcome out = readAll(file.bytes);
    ASSERT_TRUE(out.ended);
    ASSERT_EQ(out.chunks.size(), 3u);
    for (const Chunk& c : out.chunks) {
        EXPECT_LE(c.data.size(), kElfChunkBytes);
    }
    EXPECT_EQ(joined(out.chunks), (std::vector<Chunk>{{0x100000, file.bytes.substr(base)}}));
}

TEST(ElfReader, RealProgramHeaderCountFromSectionHeaderZero) {
    // PN_XNUM in e_phnum: the count is sh_info of section header 0, here behind the payload.
    for (const Flavour& f : kFlavours) {
        SCOPED_TRACE(f.name);
        ElfFile probe(f, {});
        const std::size_t base = probe.dataStart(2);
        ElfFile file(f, {{base, 0x10, 0x2000}, {base + 0x10, 0x10, 0x1000}});
        const std::size_t sh = file.bytes.size();
        const std::size_t shSize = f.is64 ? 64 : 40;
        file.put(sh + shSize - 1, 0, 1);
        file.put(sh + (f.is64 ? 44 : 28), 2, 4); // sh_info
        file.put(file.shoffAt(), sh, file.word());
        file.put(file.shentsizeAt(), shSize, 2);
        file.put(file.phentsizeAt() + 2, 0xFFFF, 2);
        const Outcome out = readAll(file.bytes);
        ASSERT_TRUE(out.ended) << "fault kind " << static_cast<int>(out.fault.kind);
        EXPECT_EQ(out.chunks, (std::vector<Chunk>{{0x1000, file.bytes.substr(base + 0x10, 0x10)},
                                                  {0x2000, file.bytes.substr(base, 0x10)}}));
    }
}

TEST(ElfReader, EmptyFileIsCutShort) {
    MemorySource empty("");
    ElfReader reader(empty);
    DataChunk chunk;
    ASSERT_EQ(reader.next(chunk), DataReader::Step::Fault);
    EXPECT_EQ(reader.fault().kind, FaultKind::ElfCutShort);
    EXPECT_EQ(reader.fault().other, 0u);
}

// --- refusals -----------------------------------------------------------------------------------

/// A damaged file of one flavour and the fault it must give.
struct BadCase {
    const char* name;
    std::function<std::string(const Flavour&)> make;
    FaultKind kind;
    /// The fields the fault must have, for this flavour.
    std::function<void(const Flavour&, const Fault&)> check;
};

/// A good file of the flavour with two segments, changed by `change`.
std::string changed(const Flavour& f, const std::function<void(ElfFile&, std::size_t)>& change,
                    std::vector<Seg> segs = {{0, 0x10, 0xFF0000}, {0x10, 0x10, 0xFF0010}}) {
    ElfFile probe(f, {});
    const std::size_t base = probe.dataStart(segs.size());
    for (Seg& s : segs) {
        s.offset += base;
    }
    ElfFile file(f, segs);
    change(file, base);
    return file.bytes;
}

void expectHeader(const Fault& fault, ElfHeaderCheck check, std::uint64_t found) {
    EXPECT_EQ(fault.value, static_cast<std::uint64_t>(check));
    EXPECT_EQ(fault.other, found);
}

std::vector<BadCase> badCases() {
    using F = const Flavour&;
    const auto none = [](ElfFile&, std::size_t) {};
    return {
        {"NotElfMagic",
         [](F f) { return changed(f, [](ElfFile& e, std::size_t) { e.bytes[1] = 'X'; }); },
         FaultKind::ElfBadHeader,
         [](F, const Fault& x) { expectHeader(x, ElfHeaderCheck::Magic, 0x7F584C46); }},
        {"TwoBytes",
         [](F) {
             return std::string("\x7F"
                                "E");
         },
         FaultKind::ElfCutShort,
         [](F, const Fault& x) {
             EXPECT_EQ(x.value, 52u);
             EXPECT_EQ(x.other, 2u);
         }},
        {"BadClass",
         [](F f) { return changed(f, [](ElfFile& e, std::size_t) { e.bytes[4] = 3; }); },
         FaultKind::ElfBadHeader,
         [](F, const Fault& x) { expectHeader(x, ElfHeaderCheck::Class, 3); }},
        {"BadEncoding",
         [](F f) { return changed(f, [](ElfFile& e, std::size_t) { e.bytes[5] = 0; }); },
         FaultKind::ElfBadHeader,
         [](F, const Fault& x) { expectHeader(x, ElfHeaderCheck::Encoding, 0); }},
        {"BadIdentVersion",
         [](F f) { return changed(f, [](ElfFile& e, std::size_t) { e.bytes[6] = 2; }); },
         FaultKind::ElfBadHeader,
         [](F, const Fault& x) { expectHeader(x, ElfHeaderCheck::Version, 2); }},
        {"BadVersion",
         [](F f) { return changed(f, [](ElfFile& e, std::size_t) { e.put(20, 0x100, 4); }); },
         FaultKind::ElfBadHeader,
         [](F, const Fault& x) { expectHeader(x, ElfHeaderCheck::Version, 0x100); }},
        {"ProgramHeaderEntryTooSmall",
         [](F f) {
             return changed(
                 f, [](ElfFile& e, std::size_t) { e.put(e.phentsizeAt(), e.phentsize() - 1, 2); });
         },
         FaultKind::ElfBadHeader,
         [](F f, const Fault& x) {
             expectHeader(x, ElfHeaderCheck::HeaderSize, f.is64 ? 55u : 31u);
         }},
        {"CutInTheFileHeader",
         [](F f) {
             return changed(f, [](ElfFile& e, std::size_t) { e.bytes.resize(e.headerSize() - 1); });
         },
         FaultKind::ElfCutShort,
         [](F f, const Fault& x) {
             EXPECT_EQ(x.value, f.is64 ? 64u : 52u);
             EXPECT_EQ(x.other, f.is64 ? 63u : 51u);
         }},
        {"CutInTheProgramHeaders",
         [](F f) {
             return changed(f, [](ElfFile& e, std::size_t base) { e.bytes.resize(base - 1); });
         },
         FaultKind::ElfCutShort,
         [](F f, const Fault& x) {
             const std::uint64_t need = f.is64 ? 64 + 2 * 56 : 52 + 2 * 32;
             EXPECT_EQ(x.value, need);
             EXPECT_EQ(x.other, need - 1);
         }},
        {"ProgramHeadersFarOutside",
         [](F f) {
             return changed(f, [](ElfFile& e, std::size_t) {
                 e.put(e.phoffAt(), e.word() == 8 ? ~std::uint64_t{0} - 8 : 0xFFFFFFF0, e.word());
             });
         },
         FaultKind::ElfCutShort,
         [](F f, const Fault& x) {
             // The end overflows 64 bits in the 64-bit file: saturated.
             EXPECT_EQ(x.value, f.is64 ? ~std::uint64_t{0} : 0xFFFFFFF0ull + 2 * 32);
         }},
        {"NoProgramHeaders",
         [](F f) {
             return changed(f, [](ElfFile& e, std::size_t) { e.put(e.phentsizeAt() + 2, 0, 2); });
         },
         FaultKind::ElfNoLoadableData, nullptr},
        {"OnlyEmptyAndOtherSegments",
         [none](F f) {
             return changed(f, none, {{0, 0, 0x100, 0, 0x100}, {0, 0x10, 0x200, 0, 0, 2}});
         },
         FaultKind::ElfNoLoadableData, nullptr},
        {"SegmentPastTheFileEnd",
         [none](F f) {
             return changed(f, none, {{0, 0x10, 0x100}, {0x1F8, 0x10, 0x200}});
         },
         FaultKind::ElfSegmentOutsideFile,
         [](F f, const Fault& x) {
             const std::uint64_t base = f.is64 ? 64 + 2 * 56 : 52 + 2 * 32;
             EXPECT_EQ(x.value, 1u);
             EXPECT_EQ(x.address, base + 0x1F8);
             EXPECT_EQ(x.other, 0x10u);
             EXPECT_EQ(x.column, base + 0x200);
         }},
        {"SegmentOffsetPlusSizeOverflows",
         [](F f) {
             return changed(f, [](ElfFile& e, std::size_t) {
                 const std::uint64_t big = e.word() == 8 ? ~std::uint64_t{0} : 0xFFFFFFFF;
                 e.setSegment(0, {0x40, big, 0x100});
             });
         },
         FaultKind::ElfSegmentOutsideFile,
         [](F, const Fault& x) {
             EXPECT_EQ(x.value, 0u);
             EXPECT_EQ(x.address, 0x40u);
         }},
        {"SegmentsOverlap",
         [none](F f) {
             return changed(f, none,
                            {{0, 0x10, 0xFF0000},
                             {0, 0x10, 0xFF0200},
                             {0, 0x40, 0xFF01F0},
                             {0, 0x10, 0xFF0100}});
         },
         FaultKind::ElfSegmentsOverlap,
         [](F, const Fault& x) {
             EXPECT_EQ(x.value, 1u);
             EXPECT_EQ(x.other, 2u);
             EXPECT_EQ(x.address, 0xFF0200u);
         }},
        {"SegmentInsideAnother",
         [none](F f) {
             return changed(f, none, {{0, 0x100, 0x1000}, {0, 0x10, 0x1080}, {0, 0x10, 0x1090}});
         },
         FaultKind::ElfSegmentsOverlap,
         [](F, const Fault& x) {
             EXPECT_EQ(x.value, 0u);
             EXPECT_EQ(x.other, 1u);
             EXPECT_EQ(x.address, 0x1080u);
         }},
        {"SegmentsOverlapByOneByte",
         [none](F f) {
             return changed(f, none, {{0, 0x10, 0x2000}, {0, 0x10, 0x1FF1}});
         },
         FaultKind::ElfSegmentsOverlap,
         [](F, const Fault& x) {
             EXPECT_EQ(x.value, 0u);
             EXPECT_EQ(x.other, 1u);
             EXPECT_EQ(x.address, 0x2000u);
         }},
        {"DataPastAddressSpace",
         [none](F f) {
             return changed(f, none, {{0, 0x10, 0x100}, {0, 0x10, 0xFFFFF8}});
         },
         FaultKind::PastAddressSpace,
         [](F, const Fault& x) {
             EXPECT_EQ(x.address, 0xFFFFF8u);
             EXPECT_EQ(x.value, 0x1000007u);
             EXPECT_EQ(x.other, 0xFFFFFFu);
         }},
        {"DataFarPastAddressSpace",
         [none](F f) {
             return changed(f, none, {{0, 0x10, f.is64 ? ~std::uint64_t{0} - 4 : 0xFFFFFFFC}});
         },
         FaultKind::PastAddressSpace,
         [](F f, const Fault& x) {
             EXPECT_EQ(x.value, f.is64 ? ~std::uint64_t{0} : 0x10000000Bu);
         }},
        {"ManyHeadersWithoutSectionHeaders",
         [](F f) {
             return changed(f,
                            [](ElfFile& e, std::size_t) { e.put(e.phentsizeAt() + 2, 0xFFFF, 2); });
         },
         FaultKind::ElfBadHeader,
         [](F, const Fault& x) { expectHeader(x, ElfHeaderCheck::NoSectionHeader, 0); }},
        {"ManyHeadersSectionEntryTooSmall",
         [](F f) {
             return changed(f, [](ElfFile& e, std::size_t) {
                 e.put(e.phentsizeAt() + 2, 0xFFFF, 2);
                 e.put(e.shoffAt(), 0x40, e.word());
                 e.put(e.shentsizeAt(), 39, 2);
             });
         },
         FaultKind::ElfBadHeader,
         [](F, const Fault& x) { expectHeader(x, ElfHeaderCheck::SectionHeaderSize, 39); }},
        {"ManyHeadersSectionHeaderOutside",
         [](F f) {
             return changed(f, [](ElfFile& e, std::size_t) {
                 e.put(e.phentsizeAt() + 2, 0xFFFF, 2);
                 e.put(e.shoffAt(), e.bytes.size() - 8, e.word());
                 e.put(e.shentsizeAt(), 64, 2);
             });
         },
         FaultKind::ElfCutShort,
         [](F f, const Fault& x) { EXPECT_EQ(x.value, x.other - 8 + (f.is64 ? 64 : 40)); }},
        {"ManyHeadersCountPastTheFile",
         [](F f) {
             return changed(f, [](ElfFile& e, std::size_t) {
                 const std::size_t sh = e.bytes.size();
                 e.put(sh + 63, 0, 1);
                 e.put(sh + (e.word() == 8 ? 44 : 28), 0xFFFFFFFF, 4);
                 e.put(e.phentsizeAt() + 2, 0xFFFF, 2);
                 e.put(e.shoffAt(), sh, e.word());
                 e.put(e.shentsizeAt(), 64, 2);
             });
         },
         FaultKind::ElfCutShort,
         [](F f, const Fault& x) {
             EXPECT_EQ(x.value, (f.is64 ? 64 : 52) + 0xFFFFFFFFull * (f.is64 ? 56 : 32));
         }},
    };
}

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class ElfBad : public ::testing::TestWithParam<std::tuple<Flavour, BadCase>> {};

TEST_P(ElfBad, IsRefusedWithTheReason) {
    const auto& [flavour, c] = GetParam();
    const Outcome out = readAll(c.make(flavour));
    ASSERT_FALSE(out.ended);
    ASSERT_EQ(out.fault.kind, c.kind);
    if (c.check) {
        c.check(flavour, out.fault);
    }
}

INSTANTIATE_TEST_SUITE_P(AllFlavours, ElfBad,
                         ::testing::Combine(::testing::ValuesIn(kFlavours),
                                            ::testing::ValuesIn(badCases())),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) + "_" +
                                    std::get<1>(p.param).name;
                         });

TEST(ElfReader, RefusesAFileLargerThanItTakes) {
    // A source that gives more bytes than the limit without holding them.
    class Endless final : public ByteSource {
    public:
        std::ptrdiff_t read(char* buffer, std::size_t size) override {
            std::fill(buffer, buffer + size, '\x7F');
            return static_cast<std::ptrdiff_t>(size);
        }
    };
    Endless source;
    ElfReader reader(source);
    DataChunk chunk;
    ASSERT_EQ(reader.next(chunk), DataReader::Step::Fault);
    EXPECT_EQ(reader.fault().kind, FaultKind::ElfTooLarge);
    EXPECT_GT(reader.fault().value, kElfMaxFileSize);
    EXPECT_EQ(reader.fault().other, kElfMaxFileSize);
}

TEST(ElfReader, ReadErrorIsReported) {
    class Failing final : public ByteSource {
    public:
        std::ptrdiff_t read(char* buffer, std::size_t size) override {
            if (calls_++ == 0) {
                std::fill(buffer, buffer + std::min<std::size_t>(size, 8), '\x7F');
                return 8;
            }
            return -1;
        }

    private:
        int calls_ = 0;
    };
    Failing source;
    ElfReader reader(source);
    DataChunk chunk;
    ASSERT_EQ(reader.next(chunk), DataReader::Step::Fault);
    EXPECT_EQ(reader.fault().kind, FaultKind::ReadError);
    EXPECT_EQ(reader.fault().format, FileFormat::Elf);
}

// --- truth from the binutils --------------------------------------------------------------------

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Every byte the reader hands out, by address; the reader must end without a fault.
std::map<std::uint64_t, std::uint8_t> byteMap(DataReader& reader) {
    std::map<std::uint64_t, std::uint8_t> out;
    DataChunk chunk;
    DataReader::Step step;
    while ((step = reader.next(chunk)) == DataReader::Step::Data) {
        for (std::size_t i = 0; i < chunk.length; ++i) {
            out[chunk.address + i] = chunk.data[i];
        }
    }
    EXPECT_EQ(step, DataReader::Step::End)
        << "fault kind " << static_cast<int>(reader.fault().kind);
    return out;
}

struct ToolCase {
    const char* name;
    const char* objectFormat; // objcopy's output format for the pieces
    const char* emulation;    // ld -m
    const char* outputFormat; // ld --oformat, or nullptr
};

void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.name;
}

class ElfFromBinutils : public ::testing::TestWithParam<ToolCase> {
protected:
    void SetUp() override {
        objcopy_ = test::findOnSearchPath("objcopy");
        ld_ = test::findOnSearchPath("ld");
        if (objcopy_.empty() || ld_.empty()) {
            GTEST_SKIP() << "the binutils (objcopy, ld) are not on PATH";
        }
    }

    void run(const std::vector<std::string>& args) {
        const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        const auto result = test::runProgram(args, {"PATH=" + path, "LC_ALL=C"}, dir_.path(),
                                             dir_.path() / "out.txt", dir_.path() / "err.txt");
        ASSERT_TRUE(result.started) << args[0];
        ASSERT_EQ(result.exitCode, 0) << args[0] << ": " << dir_.read("err.txt");
    }

    test::TempDir dir_;
    fs::path objcopy_;
    fs::path ld_;
};

TEST_P(ElfFromBinutils, ReadsWhatObjcopyReads) {
    const ToolCase& c = GetParam();
    // Two pieces of odd length, one with a .bss after it (zero fill that is no data), linked at
    // run addresses (VMA) far from their flash addresses (LMA, p_paddr).
    std::string code(301, '\0');
    std::string table(77, '\0');
    for (std::size_t i = 0; i < code.size(); ++i) {
        code[i] = static_cast<char>((i * 13 + 7) & 0xFF);
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<char>((i * 29 + 3) & 0xFF);
    }
    dir_.write("code.bin", code);
    dir_.write("table.bin", table);
    dir_.write("flash.ld", "SECTIONS {\n"
                           "  .text 0x10000 : AT(0xFF0000) { code.o(.text) }\n"
                           "  .bss 0x10200 (NOLOAD) : { . += 0x100; }\n"
                           "  .rodata 0x20000 : AT(0xFF8001) { table.o(.rodata) }\n"
                           "  /DISCARD/ : { *(*) }\n"
                           "}\n");
    ASSERT_NO_FATAL_FAILURE(
        run({objcopy_.string(), "-I", "binary", "-O", c.objectFormat, "--rename-section",
             ".data=.text,alloc,load,readonly,code,contents", "code.bin", "code.o"}));
    ASSERT_NO_FATAL_FAILURE(
        run({objcopy_.string(), "-I", "binary", "-O", c.objectFormat, "--rename-section",
             ".data=.rodata,alloc,load,readonly,data,contents", "table.bin", "table.o"}));
    std::vector<std::string> link = {ld_.string(), "-m", c.emulation};
    if (c.outputFormat != nullptr) {
        link.insert(link.end(), {"--oformat", c.outputFormat});
    }
    link.insert(link.end(), {"-T", "flash.ld", "code.o", "table.o", "-o", "flash.elf"});
    ASSERT_NO_FATAL_FAILURE(run(link));
    ASSERT_NO_FATAL_FAILURE(run({objcopy_.string(), "-O", "srec", "flash.elf", "flash.srec"}));

    const std::string elf = readFile(dir_.path() / "flash.elf");
    MemorySource elfSource(elf);
    ElfReader ours(elfSource);
    const auto got = byteMap(ours);

    const std::string srec = readFile(dir_.path() / "flash.srec");
    MemorySource srecSource(srec);
    const auto theirs = makeDataReader(FileFormat::SRecord, srecSource);
    EXPECT_EQ(got, byteMap(*theirs)) << "differs from objcopy's S-records";

    std::map<std::uint64_t, std::uint8_t> input;
    for (std::size_t i = 0; i < code.size(); ++i) {
        input[0xFF0000 + i] = static_cast<std::uint8_t>(code[i]);
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        input[0xFF8001 + i] = static_cast<std::uint8_t>(table[i]);
    }
    EXPECT_EQ(got, input) << "differs from the pieces linked";
}

INSTANTIATE_TEST_SUITE_P(Flavours, ElfFromBinutils,
                         ::testing::Values(ToolCase{"Le32", "elf32-i386", "elf_i386", nullptr},
                                           ToolCase{"Le64", "elf64-x86-64", "elf_x86_64", nullptr},
                                           ToolCase{"Be32", "elf32-i386", "elf_i386", "elf32-big"},
                                           ToolCase{"Be64", "elf64-x86-64", "elf_x86_64",
                                                    "elf64-big"}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace zelvo::srecord
