// The S-record line parser and the streaming reader, driven directly.

#include "image/srecord_reader.h"
#include "tests/support/srecord_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace zelvo::srecord {
namespace {

using test::record;
using test::recordLine;

// Takes ints so that number and character literals can stand in one list without narrowing errors.
// The cast keeps the low eight bits, so 'H' becomes 0x48.
std::vector<std::uint8_t> bytesOf(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (const int v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

// --- parseRecordLine: correct lines -------------------------------------------------------------

struct GoodLine {
    const char* name;
    std::string text;
    int type;
    std::uint32_t address;
    std::vector<std::uint8_t> data;
};

// GoogleTest finds this overload by argument lookup, so it has to stay in the namespace of the
// struct. With it a failing case is shown by its name instead of as a dump of raw bytes.
void PrintTo(const GoodLine& c, std::ostream* os) {
    *os << c.name;
}

class ParseGoodLine : public ::testing::TestWithParam<GoodLine> {};

TEST_P(ParseGoodLine, GivesTypeAddressAndData) {
    const GoodLine& c = GetParam();
    SRecord r;
    // The 7 is an arbitrary line number. It plays no part in a correct parse, and ParseBadLine
    // checks that such a number reaches the fault.
    const auto fault = parseRecordLine(c.text, 7, r);
    // The streamed text is evaluated only when the assertion fails, which is just when the
    // optional holds a fault, so the dereference is valid.
    ASSERT_FALSE(fault.has_value()) << "fault kind " << static_cast<int>(fault->kind);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.address, c.address);
    // The lengths have to match before the bytes are compared, because std::equal takes its length
    // from the expected data alone and would not notice extra bytes in the record.
    ASSERT_EQ(r.dataLength, c.data.size());
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), r.data.begin()));
}

// Covers types 0 to 3 and 5 to 9, and the last address of each address width. A data record may
// end exactly on the top address: two bytes at 0xFFFE fill 0xFFFE and 0xFFFF. With no data it may
// even start at 0xFFFF, since it then covers no address at all.
std::vector<GoodLine> goodLines() {
    std::vector<std::uint8_t> longest(maxDataLength);
    for (std::size_t i = 0; i < longest.size(); ++i) {
        // Multiplying by the odd number 7 modulo 256 gives no value twice within a run of up to
        // 256 bytes, so a shifted or swapped byte shows up. For example, i = 37 gives 259, stored
        // as 3.
        longest[i] = static_cast<std::uint8_t>(i * 7);
    }
    // Only the hexadecimal digits may be lowercase. The leading S stays a capital because a small
    // s is refused with NoRecordMark, as the LowercaseS case in badLines shows.
    std::string lower = recordLine(2, 0xFCABCD, bytesOf({0xDE, 0xAD}));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c == 'S' ? c : static_cast<char>(std::tolower(c)); });
    return {
        // A header as compilers write it: "HDR" at address 0.
        {"Header", "S00600004844521B", 0, 0, bytesOf({'H', 'D', 'R'})},
        {"S1", recordLine(1, 0x1234, bytesOf({1, 2, 3})), 1, 0x1234, bytesOf({1, 2, 3})},
        {"S2", recordLine(2, 0xFC8000, bytesOf({0xFF, 0})), 2, 0xFC8000, bytesOf({0xFF, 0})},
        {"S3", recordLine(3, 0x12345678, bytesOf({9})), 3, 0x12345678, bytesOf({9})},
        {"LowercaseDigits", lower, 2, 0xFCABCD, bytesOf({0xDE, 0xAD})},
        {"S1EndingAtFFFF", recordLine(1, 0xFFFE, bytesOf({1, 2})), 1, 0xFFFE, bytesOf({1, 2})},
        {"S2EndingAtFFFFFF", recordLine(2, 0xFFFFFF, bytesOf({5})), 2, 0xFFFFFF, bytesOf({5})},
        {"S3EndingAtFFFFFFFF", recordLine(3, 0xFFFFFFFE, bytesOf({5, 6})), 3, 0xFFFFFFFE,
         bytesOf({5, 6})},
        {"DataRecordWithoutData", recordLine(1, 0xFFFF, {}), 1, 0xFFFF, {}},
        {"LongestLine", recordLine(1, 0x0100, longest), 1, 0x0100, longest},
        {"S5", recordLine(5, 3, {}), 5, 3, {}},
        {"S6", recordLine(6, 0x012345, {}), 6, 0x012345, {}},
        {"S7", recordLine(7, 0xFC000000, {}), 7, 0xFC000000, {}},
        {"S8", recordLine(8, 0xFC0000, {}), 8, 0xFC0000, {}},
        {"S9", "S9030000FC", 9, 0, {}},
    };
}

// The last argument turns the case name into part of the test name. GoogleTest accepts only
// letters, digits and underscores there, and the names must differ within a suite.
INSTANTIATE_TEST_SUITE_P(Lines, ParseGoodLine, ::testing::ValuesIn(goodLines()),
                         [](const auto& c) { return std::string(c.param.name); });

// --- parseRecordLine: faults ---------------------------------------------------------------------

struct BadLine {
    const char* name;
    std::string text;
    FaultKind kind;
    std::uint64_t value; ///< the Fault's value field
    std::uint64_t other; ///< the Fault's other field (or column for NotHexDigit)
};

void PrintTo(const BadLine& c, std::ostream* os) {
    *os << c.name;
}

class ParseBadLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(ParseBadLine, NamesTheFault) {
    const BadLine& c = GetParam();
    SRecord r;
    // The 42 must come back in the fault, which shows that the parser copies the line number it
    // was given rather than counting by itself.
    const auto fault = parseRecordLine(c.text, 42, r);
    // Stops the test here when the line parsed after all, as the checks below dereference the
    // optional.
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->kind, c.kind);
    EXPECT_EQ(fault->line, 42u);
    EXPECT_EQ(fault->value, c.value);
    // A wrong character is located by its column, so for that kind the expected number is compared
    // with column and not with other.
    EXPECT_EQ(c.kind == FaultKind::NotHexDigit ? fault->column : fault->other, c.other);
}

// Some lines break two rules, which fixes the order of the checks: length comes before content,
// and a wrong character before an odd digit count. CountMismatch gives the stated count, then the
// real one: 3 address + 3 data + 1 checksum bytes = 7. CountTooSmall gives the least count for the
// type, 3 + 1 = 4 for S2. BadChecksum gives the computed value first: 07 + FC + 01 + 02 + 03 =
// 0x109, and the complement of 09 is F6. PastAddressSpace gives the last address reached: 0xFFFE +
// 3 - 1 = 0x10000.
std::vector<BadLine> badLines() {
    const std::string good = recordLine(2, 0xFC0000, bytesOf({0x11, 0x22, 0x33}));
    // good is "S2 07 FC0000 112233 F6": 18 characters.
    std::string nonHex = good;
    // Index 11 is the second digit of the first data byte. Columns count from 1, so the fault
    // names column 12.
    nonHex[11] = 'G';
    // The CR becomes the last character, so its column equals the length of the string. It also
    // makes the number of digits odd, yet the wrong character is what gets reported.
    std::string crKept = good + "\r";
    return {
        {"Empty", "", FaultKind::NoRecordMark, 0, 0},
        {"LowercaseS", "s9030000FC", FaultKind::NoRecordMark, 's', 0},
        {"LeadingSpace", " S9030000FC", FaultKind::NoRecordMark, ' ', 0},
        {"S4", recordLine(4, 0x1234, bytesOf({1})), FaultKind::UnknownType, '4', 0},
        {"SX", "SX030000FC", FaultKind::UnknownType, 'X', 0},
        {"OnlyS", "S", FaultKind::NoByteCount, 0, 0},
        {"HalfCount", "S90", FaultKind::NoByteCount, 0, 0},
        {"NonHexInData", nonHex, FaultKind::NotHexDigit, 'G', 12},
        {"NonHexInCount", "S9G30000FC", FaultKind::NotHexDigit, 'G', 3},
        // The line splitter takes CR LF off; a CR left inside is just a wrong character.
        {"CarriageReturn", crKept, FaultKind::NotHexDigit, '\r', crKept.size()},
        {"OddDigits", good.substr(0, good.size() - 1), FaultKind::OddDigitCount, 15, 0},
        {"CountTooLong", recordLine(2, 0xFC0000, bytesOf({1, 2, 3}), 8), FaultKind::CountMismatch,
         8, 7},
        {"CountTooShort", recordLine(2, 0xFC0000, bytesOf({1, 2, 3}), 6), FaultKind::CountMismatch,
         6, 7},
        {"CountTooSmallForType", "S2030000FC", FaultKind::CountTooSmall, 3, 4},
        {"CountZero", "S100", FaultKind::CountTooSmall, 0, 3},
        {"TerminatorWithData", recordLine(9, 0, bytesOf({1, 2})), FaultKind::DataNotAllowed, 2, 0},
        {"CountRecordWithData", recordLine(5, 1, bytesOf({1})), FaultKind::DataNotAllowed, 1, 0},
        {"Checksum", recordLine(2, 0xFC0000, bytesOf({1, 2, 3}), -1, 1), FaultKind::BadChecksum,
         0xF6, 0xF7},
        {"S1PastFFFF", recordLine(1, 0xFFFE, bytesOf({1, 2, 3})), FaultKind::PastAddressSpace,
         0x10000, 0xFFFF},
        {"S2PastFFFFFF", recordLine(2, 0xFFFFF0, std::vector<std::uint8_t>(17)),
         FaultKind::PastAddressSpace, 0x1000000, 0xFFFFFF},
        {"S3PastFFFFFFFF", recordLine(3, 0xFFFFFFFF, bytesOf({1, 2})), FaultKind::PastAddressSpace,
         0x100000000, 0xFFFFFFFF},
        {"LongerThanAnyRecord", "S1" + std::string(maxLineLength - 1, '0'), FaultKind::LineTooLong,
         maxLineLength, 0},
    };
}

INSTANTIATE_TEST_SUITE_P(Lines, ParseBadLine, ::testing::ValuesIn(badLines()),
                         [](const auto& c) { return std::string(c.param.name); });

// --- SRecordReader: rules between lines
// -----------------------------------------------------------

struct ReadOutcome {
    std::vector<SRecord> records;
    std::vector<std::uint64_t> lines;
    bool ended = false;
    Fault fault;
};

// Calls next() until it gives something other than a record, then once more to check that the
// result repeats. Each test that goes through here therefore also checks that End and faults are
// final. Terminators and count records are collected like data records.
ReadOutcome readAll(ByteSource& source) {
    SRecordReader reader(source);
    ReadOutcome out;
    SRecord r;
    for (;;) {
        const auto step = reader.next(r);
        if (step == SRecordReader::Step::Record) {
            // r is filled anew by each call, so a copy is kept. The line number is taken at once
            // too, before the next call moves the reader on.
            out.records.push_back(r);
            out.lines.push_back(reader.lineNumber());
            continue;
        }
        out.ended = step == SRecordReader::Step::End;
        if (!out.ended) {
            out.fault = reader.fault();
        }
        // The reader stays where it stopped.
        EXPECT_EQ(reader.next(r), step);
        return out;
    }
}

// The source is a local that outlives the reader, which exists only inside the inner call.
ReadOutcome readAll(const std::string& text) {
    MemorySource source(text);
    return readAll(source);
}

// Building blocks for the file tests, each a whole line with its LF. s1 and s2 are data records
// and s9 is not, so a count record after s1 + s2 must say 2.
const std::string s1 = record(1, 0x0010, bytesOf({1, 2}));
const std::string s2 = record(2, 0xFC0000, bytesOf({3}));
const std::string s9 = record(9, 0);

TEST(SRecordReader, AcceptsLfAndCrLfAndCountsLines) {
    std::string crlf = s2;
    // Puts the CR just before the final LF. The text then mixes both kinds of line end, and the
    // blank lines after the terminator must do no harm.
    crlf.insert(crlf.size() - 1, "\r");
    const auto out = readAll(s1 + crlf + record(5, 2) + s9 + "\n\r\n");
    ASSERT_TRUE(out.ended) << static_cast<int>(out.fault.kind);
    // Four and not two: the count record and the terminator are handed to the caller as well.
    ASSERT_EQ(out.records.size(), 4u);
    EXPECT_EQ(out.lines, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(out.records[1].address, 0xFC0000u);
}

// A text the reader must refuse, and where. otherLine is the earlier line that the fault refers
// to, that of the terminator or of the end-of-file mark, and stays 0 for faults that concern one
// line only.
struct FileRule {
    const char* name;
    std::string text;
    FaultKind kind;
    std::uint64_t line;
    std::uint64_t otherLine = 0;
};

void PrintTo(const FileRule& c, std::ostream* os) {
    *os << c.name;
}

class ReaderRule : public ::testing::TestWithParam<FileRule> {};

TEST_P(ReaderRule, RefusesTheFileOnItsLine) {
    const FileRule& c = GetParam();
    const auto out = readAll(c.text);
    ASSERT_FALSE(out.ended);
    EXPECT_EQ(out.fault.kind, c.kind);
    EXPECT_EQ(out.fault.line, c.line);
    EXPECT_EQ(out.fault.otherLine, c.otherLine);
}

// Works on a copy, so the shared constants keep their LF. The text must not be empty, since
// pop_back on an empty string is undefined.
std::string withoutLastLineEnd(std::string text) {
    text.pop_back();
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReaderRule,
    ::testing::Values(
        FileRule{"Empty", "", FaultKind::NoRecords, 1},
        FileRule{"OnlyBlankLines", "\n \t\r\n\n", FaultKind::NoRecords, 1},
        FileRule{"OnlyAnEofMark", "\x1A", FaultKind::NoRecords, 1},
        // Blank lines count as lines, so that a fault names the line an editor shows.
        FileRule{"BlankLinesCountInLineNumbers",
                 "\n" + s1 + " \t\n" + recordLine(2, 0xFC0000, bytesOf({3}), -1, 1) + "\n" + s9,
                 FaultKind::BadChecksum, 4},
        FileRule{"NoTerminator", s1 + s2, FaultKind::NoTerminator, 2},
        FileRule{"CutAfterADataRecord", s1 + withoutLastLineEnd(s2), FaultKind::NoTerminator, 2},
        FileRule{"CutAfterADataRecordThenBlankLines", s1 + s2 + "\n\n", FaultKind::NoTerminator, 4},
        FileRule{"CutInTheTerminator", s1 + s9.substr(0, 6), FaultKind::CountMismatch, 2},
        FileRule{"CutInTheCountRecord", s1 + record(5, 1).substr(0, 7), FaultKind::OddDigitCount,
                 2},
        FileRule{"CountRecordNotLast", s1 + record(5, 1) + s2, FaultKind::NoTerminator, 3},
        FileRule{"LastRecordAHeader", s1 + record(5, 1) + record(0, 0), FaultKind::NoTerminator, 3},
        FileRule{"FinalCountRecordCountsTooFew", s1 + s2 + record(5, 1),
                 FaultKind::RecordCountMismatch, 3},
        FileRule{"FinalCountRecordCountsTooMany", s1 + withoutLastLineEnd(record(6, 2)),
                 FaultKind::RecordCountMismatch, 2},
        FileRule{"RecordAfterTerminator", s1 + s9 + s2, FaultKind::TextAfterTerminator, 3, 2},
        FileRule{"SecondTerminator", s1 + s9 + "\n" + s9, FaultKind::TextAfterTerminator, 4, 2},
        FileRule{"S5CountsTooFew", s1 + s2 + record(5, 1) + s9, FaultKind::RecordCountMismatch, 3},
        FileRule{"S6CountsTooMany", s1 + record(6, 2) + s9, FaultKind::RecordCountMismatch, 2},
        FileRule{"S5NotCountingHeader", record(0, 0, bytesOf({'H'})) + s1 + record(5, 2) + s9,
                 FaultKind::RecordCountMismatch, 3},
        // The end-of-file mark ends the file: after it come line ends at most.
        FileRule{"RecordAfterEofMark", s1 + "\x1A\n" + s9, FaultKind::TextAfterEofMark, 3, 2},
        FileRule{"BlanksAfterEofMark", s1 + s9 + "\x1A\n \n", FaultKind::TextAfterEofMark, 4, 3},
        FileRule{"TwoEofMarks", s1 + s9 + "\x1A\x1A", FaultKind::TextAfterTerminator, 3, 2},
        FileRule{"EofMarkBeforeBlanks", s1 + s9 + "\x1A ", FaultKind::TextAfterTerminator, 3, 2},
        FileRule{"EofMarkStartingARecord", s1 + "\x1A" + s9, FaultKind::NoRecordMark, 2},
        FileRule{"EofMarkWithoutTerminator", s1 + s2 + "\x1A", FaultKind::NoTerminator, 3},
        // A CR is a line end only right before the LF (or at the very end).
        FileRule{"CrBeforeTrailingBlank", s1 + recordLine(9, 0, {}) + "\r \n",
                 FaultKind::NotHexDigit, 2},
        FileRule{"LineLongerThanAnyRecord", s1 + "S1" + std::string(maxLineLength, '0') + "\n" + s9,
                 FaultKind::LineTooLong, 2},
        FileRule{"LongLineAtTheEndWithoutLineEnd", s1 + std::string(maxLineLength + 2, 'S'),
                 FaultKind::LineTooLong, 2}),
    [](const auto& c) { return std::string(c.param.name); });

// Forms of one sound file; each gives the same records, on the lines named.
struct SoundFile {
    const char* name;
    std::string text;
    std::vector<std::uint64_t> lines; ///< of the records s1, s2 and, when there, the last one
    int lastType;                     ///< 9 for the terminator, 5 or 6 for a final count record
};

void PrintTo(const SoundFile& c, std::ostream* os) {
    *os << c.name;
}

class ReaderAccepts : public ::testing::TestWithParam<SoundFile> {};

TEST_P(ReaderAccepts, TheSameRecords) {
    const SoundFile& c = GetParam();
    const auto out = readAll(c.text);
    ASSERT_TRUE(out.ended) << "line " << out.fault.line << " kind "
                           << static_cast<int>(out.fault.kind);
    ASSERT_EQ(out.records.size(), 3u);
    EXPECT_EQ(out.records[0].address, 0x0010u);
    EXPECT_EQ(out.records[0].dataLength, 2u);
    EXPECT_EQ(out.records[1].address, 0xFC0000u);
    EXPECT_EQ(out.records[2].type, c.lastType);
    EXPECT_EQ(out.lines, c.lines);
}

// Puts blanks between the record and its LF. With "\t\r" the line ends in tab, CR, LF, so the CR
// still belongs to the line end.
std::string tail(std::string line, const std::string& blanks) {
    return withoutLastLineEnd(std::move(line)) + blanks + "\n";
}

std::vector<SoundFile> soundFiles() {
    // 14 characters of record and 600 blanks make 614. The longest possible record has 2 + 2 + 255
    // * 2 = 514, so this line passes only if the blanks are left out of the length.
    const std::string longLine = recordLine(1, 0x0010, bytesOf({1, 2})) + std::string(600, ' ');
    const std::string s5 = record(5, 2);
    return {
        {"NoLineEndAfterTerminator", s1 + s2 + withoutLastLineEnd(s9), {1, 2, 3}, 9},
        {"CrWithoutLfAtTheEnd", s1 + s2 + withoutLastLineEnd(s9) + "\r", {1, 2, 3}, 9},
        {"LoneCrAfterTerminator", s1 + s2 + s9 + "\r", {1, 2, 3}, 9},
        {"BlankLinesEverywhere",
         "\n \n" + s1 + "\t\n\r\n" + s2 + " \t \r\n" + s9 + "\n\t\n",
         {3, 6, 8},
         9},
        {"BlanksAndTabsAfterRecords",
         tail(s1, " ") + tail(s2, "\t\r") + tail(s9, " \t "),
         {1, 2, 3},
         9},
        // Trailing blanks do not count towards the longest line.
        {"LongLineOfTrailingBlanks", longLine + "\n" + s2 + s9, {1, 2, 3}, 9},
        {"EofMark", s1 + s2 + s9 + "\x1A", {1, 2, 3}, 9},
        {"EofMarkThenLineEnds", s1 + s2 + s9 + "\x1A\r\n\n", {1, 2, 3}, 9},
        {"EofMarkOnTheLastRecordsLine", s1 + s2 + withoutLastLineEnd(s9) + "\x1A", {1, 2, 3}, 9},
        {"EofMarkOnItsLineAfterBlanks", s1 + s2 + s9 + "\n\x1A\r\n", {1, 2, 3}, 9},
        {"EndsWithS5", s1 + s2 + s5, {1, 2, 3}, 5},
        {"EndsWithS6WithoutLineEnd", s1 + s2 + withoutLastLineEnd(record(6, 2)), {1, 2, 3}, 6},
        {"EndsWithS5ThenBlankLinesAndEofMark", s1 + s2 + s5 + " \n\x1A\n", {1, 2, 3}, 5},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, ReaderAccepts, ::testing::ValuesIn(soundFiles()),
                         [](const auto& c) { return std::string(c.param.name); });

// The count is a running total that an earlier count record does not reset: S5 says 2, and after
// one more data record S6 says 3. Neither the header nor the S5 itself is counted. The second s1
// repeats an address, which the reader accepts.
TEST(SRecordReader, S5CountsOnlyDataRecords) {
    const auto out =
        readAll(record(0, 0, bytesOf({'H'})) + s1 + s2 + record(5, 2) + s1 + record(6, 3) + s9);
    EXPECT_TRUE(out.ended) << static_cast<int>(out.fault.kind);
}

// Gives the bytes of a text in pieces of at most `piece` bytes, so lines cross every read.
class PieceSource : public ByteSource {
public:
    PieceSource(std::string_view text, std::size_t piece) : text_(text), piece_(piece) {}
    std::ptrdiff_t read(char* buffer, std::size_t size) override {
        // Once the text is used up n is 0, which tells the reader that the input has ended. A
        // piece size of 0 would therefore look like an empty input.
        const std::size_t n = std::min({size, piece_, text_.size()});
        std::copy_n(text_.data(), n, buffer);
        text_.remove_prefix(n);
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    // Only a view that shrinks from the front with each read, so the string passed in must outlive
    // the source.
    std::string_view text_;
    std::size_t piece_;
};

TEST(SRecordReader, LinesAcrossBufferRefillsAreReadWhole) {
    // Several blocks of S2 records of every length (up to 251 data bytes), some with CR LF.
    std::string text;
    std::vector<std::uint32_t> addresses;
    // Goes on until there are at least three blocks of text, whatever the block size. Records
    // start 256 bytes apart and hold at most 251, so each has its own address and none overlap.
    for (std::uint32_t i = 0; text.size() < 3 * SRecordReader::blockSize; ++i) {
        // 251 is the most an S2 record can carry: with 3 address bytes and the checksum, its count
        // byte is then 255.
        const std::size_t length = i % maxDataLength;
        std::string line = record(2, i * 256, std::vector<std::uint8_t>(length, 0xA5));
        if (i % 3 == 0) {
            // Records 0, 3, 6 and so on end in CR LF. With pieces of one byte, the CR and its LF
            // arrive in separate reads.
            line.insert(line.size() - 1, "\r");
        }
        text += line;
        addresses.push_back(i * 256);
    }
    text += s9;

    for (const std::size_t piece : {std::size_t{1}, std::size_t{517}, SRecordReader::blockSize}) {
        SCOPED_TRACE(piece);
        PieceSource source(text, piece);
        const auto out = readAll(source);
        ASSERT_TRUE(out.ended) << "line " << out.fault.line << " kind "
                               << static_cast<int>(out.fault.kind);
        // The one extra record is the terminator.
        ASSERT_EQ(out.records.size(), addresses.size() + 1);
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            ASSERT_EQ(out.records[i].address, addresses[i]) << "record " << i;
            ASSERT_EQ(out.records[i].dataLength, i % maxDataLength) << "record " << i;
            ASSERT_EQ(out.lines[i], i + 1);
        }
    }
}

// A valid first line, then hexadecimal digits without end; counts what the reader asks for.
class EndlessLineSource : public ByteSource {
public:
    std::ptrdiff_t read(char* buffer, std::size_t size) override {
        std::size_t n = 0;
        // Copies what is left of the valid beginning, which may be spread over several reads. Once
        // served_ has passed its end the loop does nothing and the whole buffer becomes zeros.
        for (; n < size && served_ + n < first_.size(); ++n) {
            buffer[n] = first_[served_ + n];
        }
        std::fill(buffer + n, buffer + size, '0');
        // Each read fills the buffer completely and never returns 0, so a reader that waited for
        // the line end would not stop.
        served_ += size;
        return static_cast<std::ptrdiff_t>(size);
    }
    std::size_t served() const { return served_; }

private:
    std::string first_ = s1 + "S1";
    std::size_t served_ = 0;
};

TEST(SRecordReader, RefusesAnEndlessLineWithoutReadingItAll) {
    EndlessLineSource source;
    const auto out = readAll(source);
    EXPECT_EQ(out.fault.kind, FaultKind::LineTooLong);
    EXPECT_EQ(out.fault.line, 2u);
    // The reader must give up once the line is too long, within two blocks of input. The total
    // includes the repeated next() in readAll, so reading on after the fault would count against
    // it as well.
    EXPECT_LE(source.served(), 2 * SRecordReader::blockSize);
}

// Succeeds once, with two whole records and the start of a third, and fails on every later read.
class FailingSource : public ByteSource {
public:
    std::ptrdiff_t read(char* buffer, std::size_t size) override {
        if (done_) {
            return -1;
        }
        done_ = true;
        const std::string text = s1 + s2 + "S2";
        // Anything that does not fit is lost, because the next call fails. The test needs a buffer
        // of at least 32 bytes: two lines of 15 characters each and the two of "S2".
        const std::size_t n = std::min(size, text.size());
        std::copy_n(text.data(), n, buffer);
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    bool done_ = false;
};

TEST(SRecordReader, ReportsAReadErrorOnTheLineBeingRead) {
    FailingSource source;
    const auto out = readAll(source);
    // The records completed before the failure must still be delivered. The cut "S2" must not be
    // parsed as a short line, which would give NoByteCount and hide the read error.
    ASSERT_EQ(out.records.size(), 2u);
    EXPECT_EQ(out.fault.kind, FaultKind::ReadError);
    EXPECT_EQ(out.fault.line, 3u);
}

} // namespace
} // namespace zelvo::srecord
