// The -ran syntax and the image builder of hxcv, driven directly.

#include "tests/support/srecord_text.h"
#include "tools/hxcv/range_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo::hxcv {
namespace {

using srecord::test::record;

// --- parseAddressRange ---------------------------------------------------------------------------

struct GoodRange {
    const char* text;
    std::uint32_t first;
    std::uint32_t last;
};

class ParseGoodRange : public ::testing::TestWithParam<GoodRange> {};

TEST_P(ParseGoodRange, GivesFirstAndLastAddress) {
    const auto parsed = parseAddressRange(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<AddressRange>(parsed));
    EXPECT_EQ(std::get<AddressRange>(parsed), (AddressRange{GetParam().first, GetParam().last}));
}

INSTANTIATE_TEST_SUITE_P(Ranges, ParseGoodRange,
                         ::testing::Values(GoodRange{"0xfc0000", 0xFC0000, 0xFCFFFF},
                                           GoodRange{"0xfc8000,0xfcffff", 0xFC8000, 0xFCFFFF},
                                           GoodRange{"0XFE8000,0XFEFFFF", 0xFE8000, 0xFEFFFF},
                                           GoodRange{"0xAbC,0xaBc", 0xABC, 0xABC},
                                           GoodRange{"0x0", 0, 0xFFFF},
                                           GoodRange{"0x1234", 0x1234, 0x11233},
                                           GoodRange{"0x00000000ff0000", 0xFF0000, 0xFFFFFF},
                                           GoodRange{"0xffff0000", 0xFFFF0000, 0xFFFFFFFF},
                                           GoodRange{"0x0,0xffffff", 0, 0xFFFFFF}));

struct BadRange {
    const char* text;
    RangeError error;
};

class ParseBadRange : public ::testing::TestWithParam<BadRange> {};

TEST_P(ParseBadRange, IsRefused) {
    const auto parsed = parseAddressRange(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<RangeError>(parsed));
    EXPECT_EQ(std::get<RangeError>(parsed), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ParseBadRange,
    ::testing::Values(
        BadRange{"", RangeError::Syntax}, BadRange{"fc0000", RangeError::Syntax},
        BadRange{"0x", RangeError::Syntax}, BadRange{"0xfc000g", RangeError::Syntax},
        BadRange{" 0xfc0000", RangeError::Syntax}, BadRange{"0xfc0000 ", RangeError::Syntax},
        BadRange{"0xfc0000,", RangeError::Syntax}, BadRange{",0xfc0000", RangeError::Syntax},
        BadRange{"0xfc8000,0xfcffff,0xfd0000", RangeError::Syntax},
        BadRange{"0xfc8000;0xfcffff", RangeError::Syntax},
        BadRange{"0x100000000", RangeError::Syntax}, BadRange{"-0x10", RangeError::Syntax},
        BadRange{"0xfcffff,0xfc8000", RangeError::Reversed},
        BadRange{"0x0,0x1000000", RangeError::TooLarge},
        BadRange{"0xffff0001", RangeError::PastAddresses}));

// --- RangeImage ----------------------------------------------------------------------------------

/// Adds `data` at `address` as a run read from line `line` of an S-record file.
std::optional<Fault> addData(RangeImage& image, std::uint64_t address,
                             const std::vector<std::uint8_t>& data, std::uint64_t line) {
    return image.add(DataChunk{address, data.data(), data.size(), line}, FileFormat::SRecord);
}

TEST(RangeImage, KeepsOnlyThePartOfARecordInsideTheRange) {
    RangeImage image({0x100, 0x103});
    EXPECT_FALSE(addData(image, 0xFE, {1, 2, 3}, 1));  // ends inside
    EXPECT_FALSE(addData(image, 0x103, {4, 5, 6}, 2)); // starts at the last
    EXPECT_FALSE(addData(image, 0x104, {7}, 3));       // just past it
    EXPECT_FALSE(addData(image, 0xFFFFFFFF, {8}, 4));  // top of the address space
    EXPECT_FALSE(addData(image, 0x101, {}, 5));        // an empty run sets nothing
    EXPECT_EQ(image.bytes(), (std::vector<std::uint8_t>{3, 0xFF, 0xFF, 4}));
}

TEST(RangeImage, AcceptsTheSameValueTwiceButNotAnother) {
    RangeImage image({0x1000, 0x1FFF});
    EXPECT_FALSE(addData(image, 0x1000, {0xFF, 0x22}, 1));
    EXPECT_FALSE(addData(image, 0x1001, {0x22, 0x33}, 2));
    // 0x1000 was defined as 0xFF: that is a value, not a hole.
    const auto fault = addData(image, 0x0FFF, {0x00, 0x00}, 3);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->kind, FaultKind::ConflictingByte);
    EXPECT_EQ(fault->line, 3u);
    EXPECT_EQ(fault->address, 0x1000u);
    EXPECT_EQ(fault->value, 0x00u);
    EXPECT_EQ(fault->other, 0xFFu);
}

// Only the range is held, so a conflict outside it is not seen (and need not be: it does not
// reach the output).
TEST(RangeImage, ConflictsOutsideTheRangeDoNotMatter) {
    RangeImage image({0x1000, 0x1FFF});
    EXPECT_FALSE(addData(image, 0x0FF0, {1}, 1));
    EXPECT_FALSE(addData(image, 0x0FF0, {2}, 2));
}

TEST(ReadIntoImage, NamesTheEarlierRecordOfAConflict) {
    const std::string text = record(2, 0xFC0000, {1, 2, 3, 4}) + record(2, 0xFC0010, {9}) +
                             record(2, 0xFC0002, {3, 5}) + record(8, 0);
    RangeImage image({0xFC0000, 0xFCFFFF});
    MemorySource source(text);
    const auto fault = readIntoImage(source, image);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->kind, FaultKind::ConflictingByte);
    EXPECT_EQ(fault->line, 3u);
    EXPECT_EQ(fault->address, 0xFC0003u);

    MemorySource again(text);
    EXPECT_EQ(firstLineDefining(again, fault->address), 1u);
}

TEST(ReadIntoImage, ChecksRecordsOutsideTheRangeToo) {
    const std::string text = record(2, 0xFC0000, {1}) +
                             srecord::test::recordLine(2, 0x010000, {7}, -1, 1) + "\n" +
                             record(8, 0);
    RangeImage image({0xFC0000, 0xFCFFFF});
    MemorySource source(text);
    const auto fault = readIntoImage(source, image);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->kind, FaultKind::BadChecksum);
    EXPECT_EQ(fault->line, 2u);
}

} // namespace
} // namespace zelvo::hxcv
