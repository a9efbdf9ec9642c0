// What decides whether an image is the write file's: the digest of the write file, and which of
// its bytes the chip's flash can hold.

#include "image/sha256.h"
#include "image/write_file_coverage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo {
namespace {

TEST(Sha256, GivesTheKnownDigestsAcrossBlockEdgesAndInPieces) {
    struct Case {
        std::string text;
        const char* digest; ///< as sha256sum prints it
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'y'), "fb66d40c3bfff05b0d5af8612d0abfbfacc6f5f26c330bc7ad634f1f44bc20ad"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(sha256Hex(c.text), c.digest);
        // The same bytes handed over in uneven pieces.
        Sha256 hash;
        for (std::size_t at = 0, piece = 1; at < c.text.size();
             at += piece, piece = piece * 3 + 1) {
            hash.update(std::string_view(c.text).substr(at, piece));
        }
        EXPECT_EQ(hash.hex(), c.digest);
    }
}

/// An S2 record of `length` bytes 0x11 at `address`, with its checksum.
std::string record(std::uint32_t address, unsigned length) {
    char text[16];
    unsigned sum = length + 4 + (address >> 16 & 0xFF) + (address >> 8 & 0xFF) + (address & 0xFF);
    std::snprintf(text, sizeof text, "S2%02X%06X", length + 4, address);
    std::string line = text;
    for (unsigned i = 0; i < length; ++i) {
        line += "11";
        sum += 0x11;
    }
    std::snprintf(text, sizeof text, "%02X\r\n", ~sum & 0xFF);
    return line + text;
}

TEST(WriteFileCoverage, CountsTheBytesInsideAndOutsideTheFlash) {
    const std::vector<AddressSpan> flash = flashSpans(0xFE0000, "EXAMPLE16");
    ASSERT_EQ(flash, (std::vector<AddressSpan>{{0xFE0000, 0x1000000}}));
    struct Case {
        const char* name;
        std::string records;
        std::uint64_t inside;
        std::uint64_t outside;
        std::vector<AddressSpan> outsideSpans;
    };
    const Case cases[] = {
        {"AllInside", record(0xFE0000, 16) + record(0xFFFFF0, 16), 32, 0, {}},
        {"AllOutside", record(0x010000, 16) + record(0x010010, 16), 0, 32, {{0x010000, 0x010020}}},
        {"AcrossTheLowerEdge", record(0xFDFFF8, 16), 8, 8, {{0xFDFFF8, 0xFE0000}}},
        {"OverlappingRecordsCountOnce",
         record(0xFD0000, 16) + record(0xFD0008, 16),
         0,
         24,
         {{0xFD0000, 0xFD0018}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WriteFileCoverage coverage =
            coverageOf("S00600004844521B\r\n" + c.records + "S804000000FB\r\n", flash);
        ASSERT_TRUE(coverage.readable);
        EXPECT_EQ(coverage.bytesInFlash, c.inside);
        EXPECT_EQ(coverage.bytesOutside, c.outside);
        EXPECT_EQ(coverage.outside, c.outsideSpans);
    }
}

TEST(WriteFileCoverage, TheHolesOfAChipAreOutsideItsFlash) {
    // QK7020 has no bank FC: data there is data the chip cannot hold.
    const std::vector<AddressSpan> flash = flashSpans(0xF90000, "QK7020");
    ASSERT_EQ(flash, (std::vector<AddressSpan>{{0xF90000, 0xFC0000}, {0xFD0000, 0x1000000}}));
    const WriteFileCoverage coverage =
        coverageOf(record(0xFBFFF8, 16) + record(0xFCFFF8, 16) + "S804000000FB\r\n", flash);
    ASSERT_TRUE(coverage.readable);
    EXPECT_EQ(coverage.bytesInFlash, 16U);
    EXPECT_EQ(coverage.bytesOutside, 16U);
    EXPECT_EQ(spanListText(coverage.outside), "FC0000H-FC0007H, FCFFF8H-FCFFFFH");
}

TEST(WriteFileCoverage, AFileTheReaderRefusesIsLeftToTheConverter) {
    const WriteFileCoverage coverage = coverageOf("S2 not a record\r\n", {{0xFE0000, 0x1000000}});
    EXPECT_FALSE(coverage.readable);
    EXPECT_EQ(coverage.bytesOutside, 0U);
}

} // namespace
} // namespace zelvo
