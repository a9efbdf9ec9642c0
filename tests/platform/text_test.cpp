// The text helpers every layer uses: blanks, letter case, hexadecimal, and the width of UTF-8
// text on a terminal.

#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvo::test {
namespace {

const std::string kJapanese = "\u6D88\u53BB\u4E2D"; // three wide characters, three bytes each

struct TrimCase {
    std::string text;
    std::string_view blanks;
    std::string both;
    std::string left;
};

TEST(TextTest, TrimmedTakesTheBlanksOffTheEnds) {
    const TrimCase cases[] = {
        {"", kBlanks, "", ""},
        {"  \t\r\n", kBlanks, "", ""},
        {"word", kBlanks, "word", "word"},
        {" \t two words \r\n", kBlanks, "two words", "two words \r\n"},
        {"\n\nline\n", kBlanks, "line", "line\n"},
        {" a\tb ", kBlanks, "a\tb", "a\tb "},
        // Only the blanks asked for.
        {" \tCOM2\r ", " ", "\tCOM2\r", "\tCOM2\r "},
        {"\t x \r", " \t", "x \r", "x \r"},
        {"xxabcxx", "x", "abc", "abcxx"},
        {" " + kJapanese + " ", kBlanks, kJapanese, kJapanese + " "},
    };
    for (const TrimCase& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(trimmed(c.text, c.blanks), c.both);
        EXPECT_EQ(trimmedLeft(c.text, c.blanks), c.left);
    }
}

TEST(TextTest, TrimmedGivesAViewIntoTheText) {
    const std::string text = "  inner  ";
    const std::string_view view = trimmed(text);
    EXPECT_EQ(view.data(), text.data() + 2);
    EXPECT_EQ(view.size(), 5U);
}

struct CaseCase {
    std::string text;
    std::string upper;
    std::string lower;
};

TEST(TextTest, UpperAndLowerCaseChangeTheAsciiLettersOnly) {
    const CaseCase cases[] = {
        {"", "", ""},
        {"ok", "OK", "ok"},
        {"Failed 2x", "FAILED 2X", "failed 2x"},
        {"ZELVO_com3=/dev/ttyUSB0", "ZELVO_COM3=/DEV/TTYUSB0", "zelvo_com3=/dev/ttyusb0"},
        {"@[`{", "@[`{", "@[`{"},                            // the neighbours of the letters
        {"\u00E9t\u00C9", "\u00E9T\u00C9", "\u00E9t\u00C9"}, // bytes above 127 stay
        {kJapanese, kJapanese, kJapanese},
    };
    for (const CaseCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(upperCase(c.text), c.upper);
        EXPECT_EQ(lowerCase(c.text), c.lower);
    }
}

TEST(TextTest, EqualsIgnoreCaseComparesTheAsciiLettersWithoutCase) {
    EXPECT_TRUE(equalsIgnoreCase("Clock", "CLOCK"));
    EXPECT_TRUE(equalsIgnoreCase("", ""));
    EXPECT_FALSE(equalsIgnoreCase("Clock", "Clocks"));
    EXPECT_FALSE(equalsIgnoreCase("@", "`")) << "the bytes next to the letters are no letters";
    EXPECT_FALSE(equalsIgnoreCase("\u00E9", "\u00C9"));
}

TEST(TextTest, SplitSkippingEmptyLeavesOutEmptyPieces) {
    EXPECT_EQ(splitSkippingEmpty("a,,b, c,", ','), (std::vector<std::string>{"a", "b", " c"}));
    EXPECT_TRUE(splitSkippingEmpty(",,,", ',').empty());
    EXPECT_TRUE(splitSkippingEmpty("", ',').empty());
}

struct HexCase {
    std::uint64_t value;
    std::size_t digits;
    std::string_view upper;
    std::string_view lower;
};

TEST(TextTest, HexTextWritesAsPrintfDoes) {
    const HexCase cases[] = {
        {0, 1, "0", "0"},
        {0, 2, "00", "00"},
        {0, 0, "0", "0"}, // one digit however few are asked for
        {0x2A, 2, "2A", "2a"},
        {0x5, 2, "05", "05"},
        {0x1234, 2, "1234", "1234"}, // more digits when the value needs them
        {0xFF0000, 6, "FF0000", "ff0000"},
        {0x1000000, 6, "1000000", "1000000"},
        {0xABCDEF, 8, "00ABCDEF", "00abcdef"},
        {0xFFFFFFFF, 6, "FFFFFFFF", "ffffffff"},
        {0xFEDCBA9876543210, 1, "FEDCBA9876543210", "fedcba9876543210"},
        {0x1, 20, "00000000000000000001", "00000000000000000001"},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(std::string(c.upper));
        EXPECT_EQ(hexText(c.value, c.digits), c.upper);
        EXPECT_EQ(lowerHexText(c.value, c.digits), c.lower);
    }
}

struct WidthCase {
    std::string text;
    std::size_t width;
};

TEST(TextTest, DisplayWidthCountsWideCharactersTwice) {
    const WidthCase cases[] = {
        {"", 0},
        {"Erasing", 7},
        {kJapanese, 6},
        {"A" + kJapanese, 7},
        {"\u00E9t\u00E9", 3},    // two-byte characters, one column each
        {"\uFF21\uFF22", 4},     // full-width Latin letters
        {"\uD55C\uAE00", 4},     // Hangul
        {"\U00020000", 2},       // a four-byte wide character
        {"\U0001F600", 1},       // a four-byte character outside the wide blocks
        {"a\tb\r", 2},           // control characters take none
        {"\xFF", 1},             // a stray byte: one replacement character
        {"ab\xE6\xB6", 3},       // a character cut short at the end: one column
        {"\xE6\xB6\x88\xE5", 3}, // a wide one, then a lead byte alone
    };
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(displayWidth(c.text), c.width);
    }
}

struct FitCase {
    std::string text;
    std::size_t columns;
    std::string fitted;
};

TEST(TextTest, FitToColumnsCutsOnACharacterBoundary) {
    const FitCase cases[] = {
        {"Erasing", 3, "Era"},
        {"Erasing", 7, "Erasing"},
        {"Erasing", 0, ""},
        {"Erasing", 100, "Erasing"},
        {kJapanese, 5, "\u6D88\u53BB"}, // never half a wide character
        {kJapanese, 6, kJapanese},
        {kJapanese, 1, ""},
        {"A" + kJapanese, 2, "A"},
        {"\u00E9t\u00E9", 2, "\u00E9t"}, // never half a two-byte character
        {"\U00020000x", 2, "\U00020000"},
        {"", 4, ""},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.columns));
        EXPECT_EQ(fitToColumns(c.text, c.columns), c.fitted);
    }
}

struct CutCase {
    std::string text;
    std::size_t maxBytes;
    std::string cut;
};

TEST(TextTest, CutAtCharacterNeverSplitsAUtf8Character) {
    const CutCase cases[] = {
        {"abcdef", 3, "abc"},
        {"abcdef", 6, "abcdef"},
        {"abcdef", 10, "abcdef"},
        {"ab\xE8\xA8\xAD", 4, "ab"}, // in the middle of a three-byte character: before it
        {"ab\xE8\xA8\xAD", 3, "ab"},
        {"ab\xE8\xA8\xAD", 2, "ab"},
        {"ab\xE8\xA8\xAD", 5, "ab\xE8\xA8\xAD"},
        {"\u00E9\u00E9", 3, "\u00E9"},
        {"\U00020000", 3, ""},
        {"\U00020000", 0, ""},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.text + " to " + std::to_string(c.maxBytes));
        EXPECT_EQ(cutAtCharacter(c.text, c.maxBytes), c.cut);
    }
}

} // namespace
} // namespace zelvo::test
