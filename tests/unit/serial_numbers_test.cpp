// The serial numbers: their bytes in every format, the counter, list, used and free files, and
// where a number's bytes lie in the image.

#include "run/serial_numbers.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace zelvo {
namespace {

std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

std::string bytesOf(const std::string& format, const std::string& value) {
    const auto parsed = parseSerialFormat(format);
    EXPECT_TRUE(parsed) << format;
    const SerialBytes out = parsed ? encodeSerial(*parsed, value) : SerialBytes{};
    EXPECT_EQ(out.error, "") << format << " " << value;
    return out.bytes;
}

TEST(SerialFormat, EveryFormatLaysOutItsBytes) {
    struct Case {
        const char* format;
        const char* value;
        const char* hex; ///< the bytes in flash order
    };
    const Case cases[] = {
        {"u16le", "4660", "3412"},
        {"u16be", "0x1234", "1234"},
        {"u16le", "65535", "ffff"},
        {"u32le", "0x12345678", "78563412"},
        {"u32be", "305419896", "12345678"},
        {"u64le", "0x0102030405060708", "0807060504030201"},
        {"u64be", "18446744073709551615", "ffffffffffffffff"},
        {"u64be", "1", "0000000000000001"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hexOf(bytesOf(c.format, c.value)), c.hex) << c.format << " " << c.value;
    }
    EXPECT_EQ(bytesOf("ascii-dec:6", "1234"), "001234");
    EXPECT_EQ(bytesOf("ascii-dec:4", "0x10"), "0016");
    EXPECT_EQ(bytesOf("ascii-dec:8", "AB-12"), "000AB-12"); // text as it stands
    EXPECT_EQ(bytesOf("ascii-dec:1", "7"), "7");
    EXPECT_EQ(bytesOf("ascii-hex:6", "0xbeef"), "00BEEF");
    EXPECT_EQ(bytesOf("ascii-hex:4", "255"), "00FF");
    EXPECT_EQ(bytesOf("ascii-dec:64", "1").size(), 64U);
}

TEST(SerialFormat, RefusesFormatsItDoesNotKnow) {
    for (const char* text :
         {"", "u8", "u16", "U16LE", "u32le ", "ascii-dec", "ascii-dec:", "ascii-dec:0",
          "ascii-dec:65", "ascii-hex:x", "ascii-hex:-1", "ascii-dec:100", "ascii:4"}) {
        EXPECT_FALSE(parseSerialFormat(text)) << '"' << text << '"';
    }
}

TEST(SerialFormat, RefusesValuesThatDoNotFit) {
    struct Case {
        const char* format;
        const char* value;
    };
    const Case cases[] = {
        {"u16le", "65536"},        {"u16be", "0x10000"},
        {"u32le", "4294967296"},   {"u64le", "18446744073709551616"}, // beyond 64 bits
        {"u32le", "12ab"},         {"u32le", "-1"},
        {"u16le", "0x"},           {"ascii-dec:3", "1000"},
        {"ascii-dec:3", "ABCD"},   {"ascii-dec:8", "tab\there"},
        {"ascii-hex:3", "0x1000"}, {"ascii-hex:8", "SN-1"},
    };
    for (const Case& c : cases) {
        const SerialBytes out = encodeSerial(*parseSerialFormat(c.format), c.value);
        EXPECT_NE(out.error, "") << c.format << " " << c.value;
        EXPECT_EQ(out.bytes, "") << c.format << " " << c.value;
    }
}

TEST(SerialImage, OffsetsFollowTheBlockWalk) {
    // A chip from FE0000H: its image starts there.
    const auto inside = imageOffsetsOf(0xFE0010, 4, 0xFE0000, "EXAMPLE16");
    ASSERT_TRUE(inside);
    EXPECT_EQ(*inside, (std::vector<std::size_t>{0x10, 0x11, 0x12, 0x13}));
    const auto last = imageOffsetsOf(0xFFFFFE, 2, 0xFE0000, "EXAMPLE16");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->back(), 0x1FFFFU);
    EXPECT_FALSE(imageOffsetsOf(0xFFFFFE, 4, 0xFE0000, "EXAMPLE16")); // past the end
    EXPECT_FALSE(imageOffsetsOf(0xFDFFFF, 2, 0xFE0000, "EXAMPLE16")); // begins before
    // QK7010's banks FC and FE begin at 8000H: FE7FFFH is a hole, FE8000H follows FCFFFFH.
    EXPECT_FALSE(imageOffsetsOf(0xFE7FFF, 1, 0xFC8000, "QK7010"));
    const auto afterHole = imageOffsetsOf(0xFE8000, 1, 0xFC8000, "QK7010");
    ASSERT_TRUE(afterHole);
    EXPECT_EQ(afterHole->front(), 0x18000U); // after FC8000H-FDFFFFH
}

TEST(SerialImage, PatchesOnlyTheNumbersBytes) {
    test::TempDir dir;
    const std::string image = dir.write("image.bin", std::string(1024, '\xFF'));
    const std::string board = dir.dir() + "board.bin";
    EXPECT_EQ(writePatchedImage(image, board, {2, 3, 512}, "ABC"), "");
    std::string expected(1024, '\xFF');
    expected[2] = 'A';
    expected[3] = 'B';
    expected[512] = 'C';
    EXPECT_EQ(dir.read("board.bin"), expected);
    EXPECT_EQ(dir.read("image.bin"), std::string(1024, '\xFF'));
    EXPECT_NE(writePatchedImage(image, board, {1024}, "X"), ""); // beyond the image
}

class SerialSourceTest : public ::testing::Test {
protected:
    SerialAllocator allocator(SerialSource::Kind kind, const std::string& name,
                              const std::string& format = "u32le", std::uint64_t start = 1,
                              std::uint64_t step = 1, bool reuse = false) {
        SerialSource source;
        source.kind = kind;
        source.path = dir.dir() + name;
        source.start = start;
        source.step = step;
        source.reuseFailed = reuse;
        return SerialAllocator(source, *parseSerialFormat(format));
    }
    std::string file(const std::string& name) const { return dir.read(name); }
    bool exists(const std::string& name) const {
        return std::filesystem::exists(dir.path() / name);
    }

    test::TempDir dir;
};

TEST_F(SerialSourceTest, CounterIsMadeWithItsStartAndMovesByItsStep) {
    SerialAllocator counter =
        allocator(SerialSource::Kind::Counter, "serial.txt", "u32le", 1000, 5);
    EXPECT_EQ(counter.check(), "");
    EXPECT_FALSE(exists("serial.txt")); // the check changes nothing
    EXPECT_EQ(counter.take().value, "1000");
    EXPECT_EQ(file("serial.txt"), "1005\n");
    EXPECT_EQ(counter.take().value, "1005");
    EXPECT_EQ(counter.take().value, "1010");
    EXPECT_TRUE(exists("serial.txt.lock"));
    // Nothing is given back without reuse: the number is used up.
    EXPECT_EQ(counter.giveBack("1010"), "");
    EXPECT_FALSE(exists("serial.txt.free"));
    EXPECT_EQ(counter.take().value, "1015");
    // A file that is there wins over the start; no ".new" left beside it.
    dir.write("serial.txt", "  42 \r\n");
    EXPECT_EQ(counter.take().value, "42");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().extension(),
                  entry.path().filename() == "serial.txt" ? ".txt" : ".lock");
    }
}

TEST_F(SerialSourceTest, CounterWithGarbageIsAClearErrorAndStaysAsItIs) {
    for (const char* garbage :
         {"", "abc\n", "12 34\n", "0x10\n", "-5\n", "99999999999999999999999\n"}) {
        dir.write("serial.txt", garbage);
        SerialAllocator counter = allocator(SerialSource::Kind::Counter, "serial.txt");
        EXPECT_NE(counter.check().find("does not hold a decimal number"), std::string::npos)
            << '"' << garbage << '"';
        const SerialTake taken = counter.take();
        EXPECT_EQ(taken.value, "");
        EXPECT_NE(taken.error.find("serial.txt"), std::string::npos);
        EXPECT_EQ(file("serial.txt"), garbage);
    }
}

TEST_F(SerialSourceTest, CounterPastItsFormatTakesNothing) {
    dir.write("serial.txt", "65535\n");
    SerialAllocator counter = allocator(SerialSource::Kind::Counter, "serial.txt", "u16be");
    EXPECT_EQ(counter.check(), "");
    EXPECT_EQ(counter.take().value, "65535");
    EXPECT_NE(counter.check(), "");
    EXPECT_NE(counter.take().error.find("does not fit"), std::string::npos);
    EXPECT_EQ(file("serial.txt"), "65536\n");
}

TEST_F(SerialSourceTest, ListGivesItsLinesInOrderAndKeepsTheUsedOnes) {
    dir.write("serials.txt", "0x100\n\n  257 \r\n\n258");
    dir.write("serials.txt.used", "257"); // an earlier run's, without its newline
    SerialAllocator list = allocator(SerialSource::Kind::List, "serials.txt", "u16le");
    EXPECT_EQ(list.check(), "");
    EXPECT_EQ(list.take().value, "0x100");
    EXPECT_EQ(list.take().value, "258");
    EXPECT_EQ(file("serials.txt.used"), "257\n0x100\n258\n");
    const SerialTake none = list.take();
    EXPECT_EQ(none.value, "");
    EXPECT_NE(none.error.find("no value left"), std::string::npos);
    EXPECT_EQ(file("serials.txt.used"), "257\n0x100\n258\n");
}

TEST_F(SerialSourceTest, ListCheckNamesAValueThatDoesNotFit) {
    dir.write("serials.txt", "1\n70000\n");
    EXPECT_NE(allocator(SerialSource::Kind::List, "serials.txt", "u16le").check().find("70000"),
              std::string::npos);
    EXPECT_EQ(allocator(SerialSource::Kind::List, "serials.txt", "u32le").check(), "");
    EXPECT_NE(allocator(SerialSource::Kind::List, "missing.txt").check().find("missing"),
              std::string::npos);
    dir.write("names.txt", "SN-0001\nSN-0002\n");
    EXPECT_EQ(allocator(SerialSource::Kind::List, "names.txt", "ascii-dec:8").check(), "");
    EXPECT_NE(allocator(SerialSource::Kind::List, "names.txt", "ascii-hex:8").check(), "");
}

TEST_F(SerialSourceTest, ReuseTakesTheFailedBoardsNumbersFirst) {
    SerialAllocator counter =
        allocator(SerialSource::Kind::Counter, "serial.txt", "u32le", 1, 1, true);
    EXPECT_EQ(counter.take().value, "1");
    EXPECT_EQ(counter.take().value, "2");
    EXPECT_EQ(counter.giveBack("2"), "");
    EXPECT_EQ(counter.giveBack("1"), "");
    EXPECT_EQ(file("serial.txt.free"), "2\n1\n");
    EXPECT_EQ(counter.take().value, "2");
    EXPECT_EQ(file("serial.txt.free"), "1\n");
    EXPECT_EQ(counter.take().value, "1");
    EXPECT_EQ(counter.take().value, "3");
    EXPECT_EQ(file("serial.txt"), "4\n");

    dir.write("serials.txt", "A1\nA2\n");
    SerialAllocator list =
        allocator(SerialSource::Kind::List, "serials.txt", "ascii-dec:2", 1, 1, true);
    EXPECT_EQ(list.take().value, "A1");
    EXPECT_EQ(list.giveBack("A1"), "");
    EXPECT_EQ(list.take().value, "A1");
    EXPECT_EQ(list.take().value, "A2");
    EXPECT_EQ(file("serials.txt.used"), "A1\nA2\n");
    EXPECT_NE(list.take().error, "");
}

} // namespace
} // namespace zelvo
