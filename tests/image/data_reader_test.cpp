// The readers behind one interface: the format told by content, the bytes looked at handed on,
// raw binary placed at an address, and the coverage of the flash for every format.

#include "image/data_reader.h"
#include "image/write_file_coverage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zelvo::srecord {
namespace {

TEST(FormatOfContent, TellsTheFormatByTheFirstBytesAlone) {
    struct Case {
        const char* name;
        std::string start;
        FileFormat format;
    };
    const Case cases[] = {
        {"ElfMagic",
         std::string("\x7F"
                     "ELF\x01\x01\x01",
                     7),
         FileFormat::Elf},
        {"IntelHexRecord", ":10000000000102030405060708090A0B0C0D0E0F78", FileFormat::IntelHex},
        {"IntelHexAfterBlankLines", "\r\n \t\n:00000001FF\r\n", FileFormat::IntelHex},
        {"SRecord", "S00600004844521B\r\n", FileFormat::SRecord},
        {"IntelHexAfterAByteOrderMark", "\xEF\xBB\xBF:00000001FF\r\n", FileFormat::IntelHex},
        // Anything else goes to the S-record reader, which says what is wrong with it.
        {"Text", "hello\n:00000001FF\n", FileFormat::SRecord},
        {"Empty", "", FileFormat::SRecord},
        {"ElfCutInItsMagic",
         std::string("\x7F"
                     "EL",
                     3),
         FileFormat::SRecord},
        {"ElfMagicNotAtTheStart",
         std::string(" \x7F"
                     "ELF",
                     5),
         FileFormat::SRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatOfContent(c.start), c.format);
    }
}

/// An S2 record of `length` bytes at `address`, the bytes counting up from `seed`.
std::string s2(std::uint32_t address, unsigned length, unsigned seed) {
    char text[16];
    unsigned sum = length + 4 + (address >> 16 & 0xFF) + (address >> 8 & 0xFF) + (address & 0xFF);
    std::snprintf(text, sizeof text, "S2%02X%06X", length + 4, address);
    std::string line = text;
    for (unsigned i = 0; i < length; ++i) {
        const unsigned byte = (seed + i) & 0xFF;
        std::snprintf(text, sizeof text, "%02X", byte);
        line += text;
        sum += byte;
    }
    std::snprintf(text, sizeof text, "%02X\r\n", ~sum & 0xFF);
    return line + text;
}

/// Every byte a reader gives, by address; the reader's last step.
struct ReadOut {
    std::vector<std::pair<std::uint64_t, std::uint8_t>> bytes;
    DataReader::Step last = DataReader::Step::Fault;
    std::vector<std::uint64_t> lines;
};

ReadOut readAll(DataReader& reader) {
    ReadOut out;
    DataChunk chunk;
    while ((out.last = reader.next(chunk)) == DataReader::Step::Data) {
        EXPECT_GT(chunk.length, 0u);
        out.lines.push_back(chunk.line);
        for (std::size_t i = 0; i < chunk.length; ++i) {
            out.bytes.emplace_back(chunk.address + i, chunk.data[i]);
        }
    }
    return out;
}

// The reader sees the bytes the format was told by: a file longer than what is looked at reads
// whole, with its line numbers, and none of its start is lost or read twice.
TEST(AnyFormatReader, HandsTheBytesLookedAtOnToTheReader) {
    std::string text = "S00600004844521B\r\n";
    const unsigned records = 400; // about 30 KiB, many times what is looked at
    for (unsigned i = 0; i < records; ++i) {
        text += s2(0xFE0000 + i * 32, 32, i);
    }
    text += "S804000000FB\r\n";
    ASSERT_GT(text.size(), 4 * kFormatSniffBytes);
    MemorySource source(text);
    AnyFormatReader reader(source);
    EXPECT_EQ(reader.format(), FileFormat::SRecord);
    const ReadOut out = readAll(reader);
    EXPECT_EQ(out.last, DataReader::Step::End);
    ASSERT_EQ(out.bytes.size(), records * 32);
    for (std::size_t i = 0; i < out.bytes.size(); ++i) {
        ASSERT_EQ(out.bytes[i].first, 0xFE0000 + i);
        ASSERT_EQ(out.bytes[i].second, static_cast<std::uint8_t>(i / 32 + i % 32));
    }
    ASSERT_EQ(out.lines.size(), records);
    EXPECT_EQ(out.lines.front(), 2u);
    EXPECT_EQ(out.lines.back(), records + 1);
}

// An editor that saves UTF-8 may put a byte order mark first: the file reads as without it, in
// both text formats; the mark anywhere else is a byte like any other.
TEST(AnyFormatReader, TakesAByteOrderMarkAtTheStartOfATextFile) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    const Case cases[] = {
        {"SRecords", bom + "S00600004844521B\r\n" + s2(0xFE0000, 4, 9) + "S804000000FB\r\n", true},
        {"IntelHex",
         bom + ":0200000400FEFC\r\n:0400000009"
               "0A0B0CD2\r\n:00000001FF\r\n",
         true},
        {"SecondLine", "S00600004844521B\r\n" + bom + s2(0xFE0000, 4, 9) + "S804000000FB\r\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource source(c.text);
        AnyFormatReader reader(source);
        const ReadOut out = readAll(reader);
        if (!c.reads) {
            ASSERT_EQ(out.last, DataReader::Step::Fault);
            EXPECT_EQ(reader.fault().kind, FaultKind::NoRecordMark);
            EXPECT_EQ(reader.fault().line, 2u);
            continue;
        }
        ASSERT_EQ(out.last, DataReader::Step::End) << static_cast<int>(reader.fault().kind);
        ASSERT_EQ(out.bytes.size(), 4u);
        EXPECT_EQ(out.bytes[0], (std::pair<std::uint64_t, std::uint8_t>{0xFE0000, 9}));
        EXPECT_EQ(out.bytes[3], (std::pair<std::uint64_t, std::uint8_t>{0xFE0003, 12}));
    }
    EXPECT_TRUE(hasFormatMark(bom + "S0"));
    EXPECT_FALSE(hasFormatMark(bom + "\x01\x02"));
}

class FailingSource final : public ByteSource {
public:
    std::ptrdiff_t read(char*, std::size_t) override { return -1; }
};

TEST(AnyFormatReader, AReadErrorWhileLookingIsTheReadersFault) {
    FailingSource source;
    AnyFormatReader reader(source);
    DataChunk chunk;
    EXPECT_EQ(reader.next(chunk), DataReader::Step::Fault);
    EXPECT_EQ(reader.fault().kind, FaultKind::ReadError);
}

TEST(BinaryReader, PlacesEveryByteFromTheAddressOnWhateverTheContent) {
    // Bytes that would pass for S-records or an ELF header: raw binary is never told by content.
    std::string bytes = std::string("\x7F"
                                    "ELFS0:",
                                    7);
    for (int i = 0; bytes.size() < 150 * 1024; ++i) {
        bytes += static_cast<char>(i * 13 + (i >> 9));
    }
    MemorySource source(bytes);
    AnyFormatReader reader(source, 0xFC0000);
    EXPECT_EQ(reader.format(), FileFormat::Binary);
    const ReadOut out = readAll(reader);
    EXPECT_EQ(out.last, DataReader::Step::End);
    ASSERT_EQ(out.bytes.size(), bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(out.bytes[i].first, 0xFC0000 + i);
        ASSERT_EQ(out.bytes[i].second, static_cast<std::uint8_t>(bytes[i]));
    }
    for (const std::uint64_t line : out.lines) {
        EXPECT_EQ(line, 0u);
    }
}

TEST(BinaryReader, RefusesAnEmptyFileAndDataPastTheAddressSpace) {
    struct Case {
        const char* name;
        std::size_t size;
        std::uint64_t address;
        bool fits;
        FaultKind kind;
    };
    const Case cases[] = {
        {"UpToTheLastAddress", 256, 0xFFFF00, true, FaultKind::ReadError},
        {"OneBytePast", 257, 0xFFFF00, false, FaultKind::PastAddressSpace},
        {"Empty", 0, 0xFF0000, false, FaultKind::EmptyFile},
        {"StartsPast", 1, 0x1000000, false, FaultKind::PastAddressSpace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes(c.size, '\x5A');
        MemorySource source(bytes);
        AnyFormatReader reader(source, c.address);
        const ReadOut out = readAll(reader);
        if (c.fits) {
            EXPECT_EQ(out.last, DataReader::Step::End);
            EXPECT_EQ(out.bytes.size(), c.size);
            continue;
        }
        ASSERT_EQ(out.last, DataReader::Step::Fault);
        EXPECT_EQ(reader.fault().kind, c.kind);
        EXPECT_EQ(reader.fault().format, FileFormat::Binary);
        if (c.kind == FaultKind::PastAddressSpace) {
            EXPECT_EQ(reader.fault().address, c.address);
            EXPECT_EQ(reader.fault().value, c.address + c.size - 1);
            EXPECT_EQ(reader.fault().other, kLastAddress24);
        }
        DataChunk chunk;
        EXPECT_EQ(reader.next(chunk), DataReader::Step::Fault) << "a fault ends the file";
    }
}

TEST(WriteFileCoverage, MeasuresARawBinaryAtItsAddress) {
    const std::vector<AddressSpan> flash = flashSpans(0xFE0000, "EXAMPLE16");
    const std::string bytes(0x3000, '\x00');
    const WriteFileCoverage coverage = coverageOf(bytes, flash, 0xFDF000);
    ASSERT_TRUE(coverage.readable);
    EXPECT_EQ(coverage.format, FileFormat::Binary);
    EXPECT_EQ(coverage.bytesOutside, 0x1000u);
    EXPECT_EQ(coverage.bytesInFlash, 0x2000u);
    EXPECT_EQ(coverage.outside, (std::vector<AddressSpan>{{0xFDF000, 0xFE0000}}));

    const WriteFileCoverage empty = coverageOf(std::string(), flash, 0xFE0000);
    EXPECT_FALSE(empty.readable);
    EXPECT_EQ(empty.fault.kind, FaultKind::EmptyFile);
}

} // namespace
} // namespace zelvo::srecord
