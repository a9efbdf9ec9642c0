// The text of a chip's BootSequence and RunSequence: what each way of writing a sequence reads
// as, and what is refused with which reason and item.

#include "chipdef/line_sequence.h"
#include "chipdef/profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo {
namespace {

struct GoodCase {
    const char* name;
    std::string text;
    std::string reads; ///< lineSequenceText of the result
};

void PrintTo(const GoodCase& c, std::ostream* os) {
    *os << c.name;
}

class GoodSequences : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodSequences, ReadAsWritten) {
    const ParsedLineSequence parsed = parseLineSequence(GetParam().text);
    ASSERT_FALSE(parsed.error) << parsed.error->item;
    EXPECT_EQ(lineSequenceText(parsed.steps), GetParam().reads);
    // What the text form writes reads back the same.
    EXPECT_EQ(parseLineSequence(lineSequenceText(parsed.steps)).steps, parsed.steps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoodSequences,
    ::testing::Values(GoodCase{"TypicalBootEntry", "RTS=1,DTR=1,wait 10,RTS=0,wait 50,DTR=0",
                               "RTS=1, DTR=1, wait 10, RTS=0, wait 50, DTR=0"},
                      GoodCase{"BlanksAnywhereBetween", "  DTR = 1 ,\tRTS= 0 , wait   20 ",
                               "DTR=1, RTS=0, wait 20"},
                      GoodCase{"AnyLetterCaseAndOnOff", "dtr=ON, Rts=off, WAIT 5, rTs=On",
                               "DTR=1, RTS=0, wait 5, RTS=1"},
                      GoodCase{"MillisecondsWrittenOut", "wait 10ms, wait 7 MS", "wait 10, wait 7"},
                      GoodCase{"EmptyItemsSkipped", ",DTR=1,,wait 1,", "DTR=1, wait 1"},
                      GoodCase{"TheLongestAndShortestWaits", "wait 10000, wait 0, wait 00007",
                               "wait 10000, wait 0, wait 7"},
                      GoodCase{"EmptyTextIsNoSequence", "", ""},
                      GoodCase{"OnlyCommasAndBlanksIsNoSequence", " , ,", ""}),
    [](const auto& c) { return std::string(c.param.name); });

struct BadCase {
    const char* name;
    std::string text;
    LineSequenceError::Kind kind;
    std::string item;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class BadSequences : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadSequences, AreRefusedWholeNamingTheItem) {
    const ParsedLineSequence parsed = parseLineSequence(GetParam().text);
    ASSERT_TRUE(parsed.error);
    EXPECT_EQ(parsed.error->kind, GetParam().kind);
    EXPECT_EQ(parsed.error->item, GetParam().item);
    EXPECT_TRUE(parsed.steps.empty()) << "no part of a wrong sequence is ever run";
}

using Kind = LineSequenceError::Kind;

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSequences,
    ::testing::Values(
        BadCase{"LevelTwo", "DTR=1, RTS=2", Kind::BadLevel, "RTS=2"},
        BadCase{"NoLevel", "DTR=1, RTS, wait 5", Kind::BadLevel, "RTS"},
        BadCase{"EmptyLevel", "DTR=", Kind::BadLevel, "DTR="},
        BadCase{"LevelWord", "DTR=high", Kind::BadLevel, "DTR=high"},
        BadCase{"OtherLine", "DTR=1, CTS=1", Kind::UnknownItem, "CTS=1"},
        BadCase{"ResetPinByName", "RESET=0", Kind::UnknownItem, "RESET=0"},
        BadCase{"SemicolonsForCommas", "DTR=1; wait 10", Kind::BadLevel, "DTR=1; wait 10"},
        BadCase{"BareNumber", "DTR=1, 10", Kind::UnknownItem, "10"},
        BadCase{"WaitTooLong", "wait 10001", Kind::BadWait, "wait 10001"},
        BadCase{"WaitFarTooLong", "wait 99999999999", Kind::BadWait, "wait 99999999999"},
        BadCase{"WaitWithoutTime", "DTR=1, wait", Kind::BadWait, "wait"},
        BadCase{"WaitInSeconds", "wait 1s", Kind::BadWait, "wait 1s"},
        BadCase{"WaitNegative", "wait -5", Kind::BadWait, "wait -5"},
        BadCase{"WaitFraction", "wait 2.5", Kind::BadWait, "wait 2.5"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(LineSequenceKeys, ComeFromTheChipSectionWithTheirEqualsSigns) {
    // The value starts after the key's own "=": the items' "=" stay in it.
    const Profile chipDef =
        Profile::parse("[ZV1064]\r\nbootsequence = DTR=1, wait 10, DTR=0\r\n"
                       "; RunSequence=RTS=1\r\nRUNSEQUENCE=RTS=1,wait 100,RTS=0\r\n");
    const auto boot = chipDef.value("ZV1064", kBootSequenceKey);
    ASSERT_TRUE(boot);
    EXPECT_EQ(lineSequenceText(parseLineSequence(*boot).steps), "DTR=1, wait 10, DTR=0");
    const auto run = chipDef.value("ZV1064", kRunSequenceKey);
    ASSERT_TRUE(run);
    EXPECT_EQ(lineSequenceText(parseLineSequence(*run).steps), "RTS=1, wait 100, RTS=0")
        << "a commented line is no key";
}

} // namespace
} // namespace zelvo
