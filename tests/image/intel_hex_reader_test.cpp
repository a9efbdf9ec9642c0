// The Intel HEX reader, driven directly: good and bad files, its fault texts, and the files
// srec_cat (package srecord, on PATH) writes from S-records.

#include "image/intel_hex_reader.h"
#include "platform/child_process.h"
#include "tests/support/program_run.h"
#include "tests/support/srecord_text.h"
#include "tests/support/temp_dir.h"
#include "tools/hxcv/fault_text.h"
#include "tools/hxcv/format_fault_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace zelvo::srecord {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// --- building records, apart from the reader -----------------------------------------------------

/// One record line without line end: ':', length, offset, type, data, checksum. `length` < 0
/// means the data's length; `checksumDelta` is added to the correct checksum.
std::string hexLine(int type, unsigned offset, const Bytes& data, int length = -1,
                    unsigned checksumDelta = 0) {
    Bytes bytes{static_cast<std::uint8_t>(length >= 0 ? length : static_cast<int>(data.size())),
                static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset),
                static_cast<std::uint8_t>(type)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string text = ":";
    for (const std::uint8_t b : bytes) {
        sum += b;
        text += test::hexByte(b);
    }
    return text + test::hexByte((0x100 - (sum & 0xFF) + checksumDelta) & 0xFF);
}

/// A correct record line ending with LF.
std::string hexRecord(int type, unsigned offset, const Bytes& data = {}) {
    return hexLine(type, offset, data) + "\n";
}

std::string linearBase(unsigned upper) {
    return hexRecord(4, 0,
                     {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
}

std::string segmentBase(unsigned segment) {
    return hexRecord(2, 0,
                     {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)});
}

const std::string endRecord = ":00000001FF\n";

Bytes counting(std::size_t length, unsigned from = 0) {
    Bytes out(length);
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = static_cast<std::uint8_t>(from + i);
    }
    return out;
}

std::string withoutLastLineEnd(std::string text) {
    text.pop_back();
    return text;
}

// --- reading a whole file ------------------------------------------------------------------------

struct Chunk {
    std::uint64_t address = 0;
    Bytes bytes;
    std::uint64_t line = 0;
    bool operator==(const Chunk&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Chunk& c) {
    return os << "{0x" << std::hex << c.address << std::dec << ", " << c.bytes.size()
              << " bytes, line " << c.line << "}";
}

struct Outcome {
    std::vector<Chunk> chunks;
    bool ended = false;
    Fault fault;
};

Outcome readAll(ByteSource& source) {
    IntelHexReader reader(source);
    Outcome out;
    DataChunk chunk;
    for (;;) {
        const auto step = reader.next(chunk);
        if (step == DataReader::Step::Data) {
            EXPECT_NE(chunk.length, 0u);
            out.chunks.push_back(
                {chunk.address, Bytes(chunk.data, chunk.data + chunk.length), chunk.line});
            continue;
        }
        out.ended = step == DataReader::Step::End;
        out.fault = reader.fault();
        // The reader stays where it stopped.
        EXPECT_EQ(reader.next(chunk), step);
        EXPECT_EQ(reader.fault().kind, out.fault.kind);
        return out;
    }
}

Outcome readAll(const std::string& text) {
    MemorySource source(text);
    return readAll(source);
}

std::string describe(const Fault& f) {
    return "fault " + std::to_string(static_cast<int>(f.kind)) + " on line " +
           std::to_string(f.line) + ": " + hxcv::faultText(f, hxcv::Language::English);
}

// --- good files ----------------------------------------------------------------------------------

struct GoodFile {
    const char* name;
    std::string text;
    std::vector<Chunk> chunks;
};

void PrintTo(const GoodFile& c, std::ostream* os) {
    *os << c.name;
}

class IntelHexAccepts : public ::testing::TestWithParam<GoodFile> {};

TEST_P(IntelHexAccepts, GivesEachDataRecordAtItsAddress) {
    const GoodFile& c = GetParam();
    const auto out = readAll(c.text);
    ASSERT_TRUE(out.ended) << describe(out.fault);
    EXPECT_EQ(out.chunks, c.chunks);
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string crLf(const std::string& line) {
    return withoutLastLineEnd(line) + "\r\n";
}

std::vector<GoodFile> goodFiles() {
    const std::string data = hexRecord(0, 0x0010, {1, 2});
    const Chunk chunk{0x10, {1, 2}, 1};
    return {
        // As srec_cat writes them: upper half FF, then a record; segment F000, then a record.
        {"LinearBaseAsWritten",
         ":0200000400FFFB\n:10FFF00001020301020301020301020301020301E2\n:00000001FF\n",
         {{0xFFFFF0, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1}, 2}}},
        {"SegmentBaseAsWritten",
         ":02000002F0000C\n:10FFF00001020301020301020301020301020301E2\n:00000001FF\n",
         {{0xFFFF0, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1}, 2}}},
        {"LinearBases",
         data + linearBase(0x00FC) + hexRecord(0, 0x1234, {3}) + linearBase(0x00FF) +
             hexRecord(0, 0xFFFE, {4, 5}) + endRecord,
         {chunk, {0xFC1234, {3}, 3}, {0xFFFFFE, {4, 5}, 5}}},
        {"SegmentBases",
         segmentBase(0xF000) + hexRecord(0, 0xFFF0, counting(16)) + segmentBase(0x1000) +
             hexRecord(0, 0x0005, {9}) + endRecord,
         {{0xFFFF0, counting(16), 2}, {0x10005, {9}, 4}}},
        // Each base record replaces the one before, whichever kind it is.
        {"SegmentThenLinearThenSegment",
         segmentBase(0xF900) + hexRecord(0, 0, {1}) + linearBase(0x00F9) + hexRecord(0, 0, {2}) +
             segmentBase(0) + hexRecord(0, 0x10, {3}) + endRecord,
         {{0xF9000, {1}, 2}, {0xF90000, {2}, 4}, {0x10, {3}, 6}}},
        {"BaseAboveTheSpaceWithoutDataThere",
         linearBase(0x0100) + linearBase(0x00FE) + data + endRecord,
         {{0xFE0010, {1, 2}, 3}}},
        {"LongestRecordEndingAtTheSegmentEnd",
         linearBase(0x00FE) + hexRecord(0, 0xFF01, counting(255, 7)) + endRecord,
         {{0xFEFF01, counting(255, 7), 2}}},
        {"LowercaseDigits",
         lowerCase(linearBase(0x00FC) + hexRecord(0, 0xABCD, {0xDE, 0xAD}) + endRecord),
         {{0xFCABCD, {0xDE, 0xAD}, 2}}},
        {"StartAddressesIgnored",
         hexRecord(3, 0, {0x12, 0x34, 0x56, 0x78}) + data + hexRecord(5, 0, {0, 0xFC, 0, 0}) +
             endRecord,
         {{0x10, {1, 2}, 2}}},
        {"EmptyDataRecordGivesNoChunk",
         hexRecord(0, 0xFFFF, {}) + data + endRecord,
         {{0x10, {1, 2}, 2}}},
        {"EndRecordWithAnOffset", data + hexRecord(1, 0x1234), {chunk}},
        {"NoLineEndAfterTheEnd", data + withoutLastLineEnd(endRecord), {chunk}},
        {"LoneCrAtTheEnd", data + withoutLastLineEnd(endRecord) + "\r", {chunk}},
        {"CrLfBlankLinesAndBlanks",
         "\r\n \t\n" + crLf(data) + "\n" + withoutLastLineEnd(hexRecord(0, 0x20, {3})) + " \t\r\n" +
             crLf(endRecord) + "\t\n\r\n",
         {{0x10, {1, 2}, 3}, {0x20, {3}, 5}}},
        {"EofMarkAfterTheEndRecord", data + withoutLastLineEnd(endRecord) + "\x1A", {chunk}},
        {"EofMarkOnItsOwnLine", data + endRecord + "\n\x1A\r\n\n", {chunk}},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, IntelHexAccepts, ::testing::ValuesIn(goodFiles()),
                         [](const auto& c) { return std::string(c.param.name); });

// --- bad files -----------------------------------------------------------------------------------

/// The Fault fields besides kind and line; the reader leaves the others as they are.
struct Fields {
    int type = -1;
    std::uint64_t value = 0;
    std::uint64_t other = 0;
    std::uint64_t address = 0;
    std::uint64_t column = 0;
    std::uint64_t otherLine = 0;
};

struct BadFile {
    const char* name;
    std::string text;
    FaultKind kind;
    std::uint64_t line;
    Fields fields;
};

BadFile bad(const char* name, std::string text, FaultKind kind, std::uint64_t line,
            Fields fields = {}) {
    return {name, std::move(text), kind, line, fields};
}

void PrintTo(const BadFile& c, std::ostream* os) {
    *os << c.name;
}

class IntelHexRefuses : public ::testing::TestWithParam<BadFile> {};

// The texts of the S-record reader that would mislead about an Intel HEX file.
const std::vector<std::string> srecordWords = {"S-record", "Sレコード", "'S' ", "(S", "S7", "S9"};

TEST_P(IntelHexRefuses, NamesTheFaultOnItsLineInItsOwnWords) {
    const BadFile& c = GetParam();
    const auto out = readAll(c.text);
    ASSERT_FALSE(out.ended);
    const Fault& f = out.fault;
    EXPECT_EQ(f.format, FileFormat::IntelHex);
    EXPECT_EQ(f.kind, c.kind) << describe(f);
    EXPECT_EQ(f.line, c.line);
    EXPECT_EQ(f.type, c.fields.type);
    EXPECT_EQ(f.value, c.fields.value);
    EXPECT_EQ(f.other, c.fields.other);
    EXPECT_EQ(f.address, c.fields.address);
    EXPECT_EQ(f.column, c.fields.column);
    EXPECT_EQ(f.otherLine, c.fields.otherLine);
    for (const auto language : {hxcv::Language::English, hxcv::Language::Japanese}) {
        const std::string text = hxcv::faultText(f, language);
        for (const std::string& word : srecordWords) {
            EXPECT_EQ(text.find(word), std::string::npos) << text;
        }
    }
}

std::vector<BadFile> badFiles() {
    const Bytes three{0x11, 0x22, 0x33};
    const std::string good = hexLine(0, 0x1000, three); // ":03100000112233" and 87
    std::string nonHex = good;
    nonHex[11] = 'G';
    const std::string data = hexRecord(0, 0x0010, {1, 2});
    return {
        bad("SRecord", "S00600004844521B\n", FaultKind::NoRecordMark, 1, {.value = 'S'}),
        bad("LeadingBlank", data + " " + endRecord, FaultKind::NoRecordMark, 2, {.value = ' '}),
        bad("EofMarkBeforeARecord", data + "\x1A" + endRecord, FaultKind::NoRecordMark, 2,
            {.value = 0x1A}),
        bad("OnlyTheMark", ":\n" + endRecord, FaultKind::NoByteCount, 1),
        bad("TwoBytes", ":0000\n", FaultKind::NoByteCount, 1, {.value = 2}),
        bad("NoChecksum", data + ":00000001\n", FaultKind::NoByteCount, 2, {.value = 4}),
        bad("NonHexInData", nonHex + "\n" + endRecord, FaultKind::NotHexDigit, 1,
            {.value = 'G', .column = 12}),
        bad("NonHexInLength", ":g0000001FF\n", FaultKind::NotHexDigit, 1,
            {.value = 'g', .column = 2}),
        bad("OddNonHexAtTheEnd", good + "X\n", FaultKind::NotHexDigit, 1,
            {.value = 'X', .column = good.size() + 1}),
        // A CR is a line end only right before the LF.
        bad("CrBeforeTrailingBlank", data + ":00000001FF\r \n", FaultKind::NotHexDigit, 2,
            {.value = '\r', .column = 12}),
        bad("OddDigits", good.substr(0, good.size() - 1) + "\n", FaultKind::OddDigitCount, 1,
            {.value = 15}),
        bad("LengthTooLarge", hexLine(0, 0x1000, three, 4) + "\n", FaultKind::CountMismatch, 1,
            {.value = 4, .other = 3}),
        bad("LengthTooSmall", hexLine(0, 0x1000, three, 2) + "\n", FaultKind::CountMismatch, 1,
            {.value = 2, .other = 3}),
        bad("Type06", ":00000006FA\n" + endRecord, FaultKind::UnknownType, 1,
            {.type = 6, .value = 6}),
        bad("TypeFFWithData", hexRecord(0xFF, 0, {1}), FaultKind::UnknownType, 1,
            {.type = 0xFF, .value = 0xFF}),
        bad("EndRecordWithData", data + hexRecord(1, 0, {0, 0}), FaultKind::WrongRecordLength, 2,
            {.type = 1, .value = 2}),
        bad("SegmentRecordShort", hexRecord(2, 0, {0x10}), FaultKind::WrongRecordLength, 1,
            {.type = 2, .value = 1, .other = 2}),
        bad("LinearRecordLong", hexRecord(4, 0, {0, 0xFC, 0}), FaultKind::WrongRecordLength, 1,
            {.type = 4, .value = 3, .other = 2}),
        bad("StartSegmentEmpty", hexRecord(3, 0), FaultKind::WrongRecordLength, 1,
            {.type = 3, .value = 0, .other = 4}),
        bad("StartLinearShort", hexRecord(5, 0, {1, 2}), FaultKind::WrongRecordLength, 1,
            {.type = 5, .value = 2, .other = 4}),
        bad("Checksum", hexLine(0, 0x1000, three, -1, 1) + "\n" + endRecord, FaultKind::BadChecksum,
            1, {.type = 0, .value = 0x87, .other = 0x88}),
        bad("ChecksumOfTheEndRecord", data + ":00000001FE\n", FaultKind::BadChecksum, 2,
            {.type = 1, .value = 0xFF, .other = 0xFE}),
        // Blank lines count as lines, so that a fault names the line an editor shows.
        bad("BlankLinesCountInLineNumbers",
            "\n" + data + " \t\r\n" + hexLine(0, 0x1000, three, -1, 1) + "\n" + endRecord,
            FaultKind::BadChecksum, 4, {.type = 0, .value = 0x87, .other = 0x88}),
        bad("PastTheEndOfASegmentOf02", segmentBase(0xF000) + hexRecord(0, 0xFFFF, {1, 2}),
            FaultKind::CrossesSegment, 2,
            {.type = 0, .value = 0xFFFF, .other = 2, .address = 0xFFFFF}),
        bad("PastTheAddressSpace", linearBase(0x0100) + hexRecord(0, 0, {1, 2}) + endRecord,
            FaultKind::PastAddressSpace, 2,
            {.type = 0, .value = 0x1000001, .other = 0xFFFFFF, .address = 0x1000000}),
        bad("LongerThanAnyRecord", ":" + std::string(kIntelHexMaxLineLength, '0') + "\n",
            FaultKind::LineTooLong, 1, {.value = kIntelHexMaxLineLength}),
        bad("LongLineAtTheEndWithoutLineEnd", data + std::string(kIntelHexMaxLineLength + 2, ':'),
            FaultKind::LineTooLong, 2, {.value = kIntelHexMaxLineLength}),
        bad("Empty", "", FaultKind::NoRecords, 1),
        bad("OnlyBlankLines", "\n \t\r\n\n", FaultKind::NoRecords, 1),
        bad("OnlyAnEofMark", "\x1A", FaultKind::NoRecords, 1),
        bad("NoEndRecord", data + hexRecord(0, 0x20, {3}), FaultKind::NoTerminator, 2),
        bad("CutAfterADataRecordThenBlankLines", data + "\n\n", FaultKind::NoTerminator, 3),
        bad("OnlyABaseRecord", linearBase(0x00FC), FaultKind::NoTerminator, 1),
        bad("EofMarkWithoutEndRecord", data + "\x1A", FaultKind::NoTerminator, 2),
        bad("RecordAfterTheEnd", data + endRecord + data, FaultKind::TextAfterTerminator, 3,
            {.otherLine = 2}),
        bad("SecondEndRecord", data + endRecord + "\n" + endRecord, FaultKind::TextAfterTerminator,
            4, {.otherLine = 2}),
        bad("TwoEofMarks", data + endRecord + "\x1A\x1A", FaultKind::TextAfterTerminator, 3,
            {.otherLine = 2}),
        // The end-of-file mark ends the file: after it come line ends at most.
        bad("RecordAfterEofMark", data + "\x1A\n" + endRecord, FaultKind::TextAfterEofMark, 3,
            {.otherLine = 2}),
        bad("BlanksAfterEofMark", data + endRecord + "\x1A\n \n", FaultKind::TextAfterEofMark, 4,
            {.otherLine = 3}),
    };
}

INSTANTIATE_TEST_SUITE_P(Files, IntelHexRefuses, ::testing::ValuesIn(badFiles()),
                         [](const auto& c) { return std::string(c.param.name); });

// Gives the bytes of a text, then fails.
class FailingSource : public ByteSource {
public:
    explicit FailingSource(std::string text) : text_(std::move(text)) {}
    std::ptrdiff_t read(char* buffer, std::size_t size) override {
        if (done_) {
            return -1;
        }
        done_ = true;
        const std::size_t n = std::min(size, text_.size());
        std::copy_n(text_.data(), n, buffer);
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    std::string text_;
    bool done_ = false;
};

TEST(IntelHexReader, ReportsAReadErrorOnTheLineBeingRead) {
    FailingSource source(hexRecord(0, 0, {1}) + ":0100");
    const auto out = readAll(source);
    ASSERT_EQ(out.chunks.size(), 1u);
    EXPECT_EQ(out.fault.kind, FaultKind::ReadError);
    EXPECT_EQ(out.fault.format, FileFormat::IntelHex);
    EXPECT_EQ(out.fault.line, 2u);
}

// Gives the bytes of a text in pieces of at most `piece` bytes, so lines cross every read.
class PieceSource : public ByteSource {
public:
    PieceSource(std::string_view text, std::size_t piece) : text_(text), piece_(piece) {}
    std::ptrdiff_t read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min({size, piece_, text_.size()});
        std::copy_n(text_.data(), n, buffer);
        text_.remove_prefix(n);
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    std::string_view text_;
    std::size_t piece_;
};

// --- fault texts ---------------------------------------------------------------------------------

Fault faultOf(const std::string& text) {
    return readAll(text).fault;
}

TEST(IntelHexFaultText, NamesRecordsAndBytesAsTheFileWritesThem) {
    using hxcv::Language;
    // Bytes that sum to E6: their checksum would be 1A, the record says 3C.
    const Fault checksum = faultOf("\n\n\n\n:01000000E53C\n" + endRecord);
    ASSERT_EQ(checksum.line, 5u);
    EXPECT_EQ(hxcv::faultText(checksum, Language::English),
              "checksum 3C, the line's bytes give 1A");
    EXPECT_EQ(hxcv::faultText(checksum, Language::Japanese),
              "チェックサムは3Cですが、行のバイトからは1Aになります");

    const Fault type = faultOf(":00000006FA\n");
    EXPECT_EQ(hxcv::faultText(type, Language::English), "unknown record type 06");
    EXPECT_EQ(hxcv::faultText(type, Language::Japanese), "不明なレコードタイプ06です");

    const Fault length = faultOf(hexRecord(4, 0, {0, 0xFC, 0}));
    EXPECT_EQ(hxcv::faultText(length, Language::English),
              "an 04 record has 2 data bytes, this one has 3");
    EXPECT_EQ(hxcv::faultText(length, Language::Japanese),
              "04レコードのデータは2バイトのはずですが、このレコードには3バイトあります");
    const Fault end = faultOf(hexRecord(1, 0, {7}));
    EXPECT_EQ(hxcv::faultText(end, Language::English),
              "an 01 record has no data bytes, this one has 1");

    const Fault mark = faultOf("S9030000FC\n");
    EXPECT_EQ(hxcv::faultText(mark, Language::English), "line begins with 'S', not with ':'");
    EXPECT_EQ(hxcv::faultText(mark, Language::Japanese), "行が ':' ではなく'S'で始まっています");

    const Fault segment = faultOf(segmentBase(0xF000) + hexRecord(0, 0xFFF0, counting(17)));
    EXPECT_EQ(hxcv::faultText(segment, Language::English),
              "17 data bytes from offset 0xFFF0 (address 0xFFFF0) run past the end of their "
              "64 KiB segment");
}

TEST(IntelHexFaultText, LeavesTheSharedLineRulesToTheSRecordTexts) {
    const Fault afterMark = faultOf(hexRecord(0, 0, {1}) + "\x1A\n" + endRecord);
    ASSERT_EQ(afterMark.kind, FaultKind::TextAfterEofMark);
    EXPECT_FALSE(hxcv::intelHexFaultText(afterMark, hxcv::Language::English).has_value());
    EXPECT_EQ(hxcv::faultText(afterMark, hxcv::Language::English),
              "text after the end-of-file mark (byte 0x1A) of line 2");
    const Fault digit = faultOf(":0G0000001FF\n");
    ASSERT_EQ(digit.kind, FaultKind::NotHexDigit);
    EXPECT_EQ(hxcv::faultText(digit, hxcv::Language::English),
              "'G' in column 3 is not a hexadecimal digit");
}

// --- against srec_cat ----------------------------------------------------------------------------

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Memory = std::map<std::uint64_t, std::uint8_t>;

/// Random bytes at a few places of the flash: its first bytes, a run across a 64 KiB boundary, an
/// odd run in the middle, single bytes, and the last bytes of the address space.
Memory randomFlash() {
    std::mt19937 random(20240611);
    Memory memory;
    const auto fill = [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t a = first; a <= last; ++a) {
            memory[a] = static_cast<std::uint8_t>(random());
        }
    };
    fill(0xF90000, 0xF900FF);
    fill(0xF9FF80, 0xFA00A0);
    fill(0xFC1234, 0xFC1234 + 999);
    fill(0xFE0001, 0xFE0001);
    fill(0xFEFFFF, 0xFEFFFF);
    fill(0xFFF000, 0xFFFFFF);
    return memory;
}

/// The memory as S2 records of at most 32 bytes, each within one run, and an S8 terminator.
std::string asSRecords(const Memory& memory) {
    std::string text;
    Bytes run;
    std::uint64_t start = 0;
    const auto flush = [&] {
        if (!run.empty()) {
            text += test::record(2, start, run);
            run.clear();
        }
    };
    std::uint64_t next = 0;
    for (const auto& [address, byte] : memory) {
        if (address != next || run.size() == 32) {
            flush();
            start = address;
        }
        run.push_back(byte);
        next = address + 1;
    }
    flush();
    return text + test::record(8, 0xF90000);
}

struct SrecCatForm {
    const char* name;
    std::vector<std::string> options;
    std::int64_t offset;               ///< what srec_cat adds to every address
    std::vector<std::string> mustHave; ///< records the output must have for the form to mean much
};

void PrintTo(const SrecCatForm& c, std::ostream* os) {
    *os << c.name;
}

class IntelHexAgainstSrecCat : public ::testing::TestWithParam<SrecCatForm> {
protected:
    void SetUp() override {
        srecCat_ = zelvo::test::findOnSearchPath("srec_cat");
        ASSERT_FALSE(srecCat_.empty())
            << "srec_cat is not on PATH: run scripts/install-deps.sh (package srecord)";
    }

    /// Converts the S-records `text` with srec_cat and `arguments` after the input file; returns
    /// the output file's path, empty when srec_cat failed.
    fs::path convert(const std::string& text, const std::vector<std::string>& arguments) {
        const fs::path input = dir_.write("in.s28", text);
        std::vector<std::string> args{srecCat_.string(), input.string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const auto ran = zelvo::test::runProgram(args, processEnvironment(), dir_.path(),
                                                 dir_.path() / "out.txt", dir_.path() / "err.txt");
        EXPECT_EQ(ran.exitCode, 0) << dir_.read("err.txt");
        return ran.exitCode == 0 ? dir_.path() / "out.hex" : fs::path();
    }

    zelvo::test::TempDir dir_;
    fs::path srecCat_;
};

TEST_P(IntelHexAgainstSrecCat, ReadsBackTheBytesItWasGiven) {
    const SrecCatForm& c = GetParam();
    const Memory input = randomFlash();
    std::vector<std::string> arguments;
    if (c.offset != 0) {
        arguments = {"-offset", std::to_string(c.offset)};
    }
    arguments.insert(arguments.end(), {"-o", "out.hex", "-intel"});
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const fs::path output = convert(asSRecords(input), arguments);
    ASSERT_FALSE(output.empty());

    Memory expected;
    for (const auto& [address, byte] : input) {
        expected[static_cast<std::uint64_t>(static_cast<std::int64_t>(address) + c.offset)] = byte;
    }
    const std::string text = readFile(output);
    for (const std::string& record : c.mustHave) {
        EXPECT_NE(text.find("\n" + record), std::string::npos) << record;
    }
    FileSource source(output);
    ASSERT_TRUE(source.isOpen());
    const auto out = readAll(source);
    ASSERT_TRUE(out.ended) << describe(out.fault);
    Memory read;
    for (const Chunk& chunk : out.chunks) {
        for (std::size_t i = 0; i < chunk.bytes.size(); ++i) {
            ASSERT_TRUE(read.emplace(chunk.address + i, chunk.bytes[i]).second)
                << "address " << std::hex << chunk.address + i << " given twice";
        }
    }
    ASSERT_EQ(read.size(), expected.size());
    const auto [mine, theirs] = std::mismatch(read.begin(), read.end(), expected.begin());
    EXPECT_TRUE(mine == read.end()) << "first difference at 0x" << std::hex << mine->first;

    // The file is read the same in pieces that cut every line.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{97}}) {
        PieceSource pieces(text, piece);
        const auto again = readAll(pieces);
        EXPECT_TRUE(again.ended) << describe(again.fault);
        EXPECT_EQ(again.chunks, out.chunks) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, IntelHexAgainstSrecCat,
    ::testing::Values(
        SrecCatForm{"Default", {}, 0, {":02000004", ":04000005"}},
        SrecCatForm{"BlocksOf32", {"-Output_Block_Size", "32"}, 0, {":20"}},
        SrecCatForm{"Linear", {"-address-length=4"}, 0, {":02000004", ":04000005"}},
        // Segment addresses reach 1 MiB only: the same data lower down.
        SrecCatForm{"Segmented", {"-address-length=3"}, -0xF00000, {":02000002", ":04000003"}}),
    [](const auto& c) { return std::string(c.param.name); });

// srec_cat writes a run that crosses a 64 KiB boundary off its block grid as one record across
// the boundary, unless it is told to keep records on the grid; under a linear base both read as
// the same bytes at the same addresses.
TEST_F(IntelHexAgainstSrecCat, RecordsAcrossA64KiBBoundaryRunOnUnderALinearBase) {
    const Memory input = [] {
        Memory m;
        for (std::uint64_t a = 0xF9FFF8; a < 0xFA0008; ++a) {
            m[a] = static_cast<std::uint8_t>(a);
        }
        return m;
    }();
    const std::string text = asSRecords(input);

    const fs::path crossing = convert(text, {"-o", "out.hex", "-intel"});
    ASSERT_FALSE(crossing.empty());
    ASSERT_NE(readFile(crossing).find(":10FFF800"), std::string::npos) << "one record across";
    const auto across = readAll(readFile(crossing));
    ASSERT_TRUE(across.ended) << describe(across.fault);
    ASSERT_EQ(across.chunks.size(), 1u);
    EXPECT_EQ(across.chunks[0].address, 0xF9FFF8u);
    EXPECT_EQ(across.chunks[0].bytes.size(), 16u);
    EXPECT_EQ(across.chunks[0].bytes[8], 0u) << "0xFA0000 holds its own low byte";

    const fs::path aligned = convert(text, {"-o", "out.hex", "-intel", "-Output_Block_Alignment"});
    ASSERT_FALSE(aligned.empty());
    const auto out = readAll(readFile(aligned));
    ASSERT_TRUE(out.ended) << describe(out.fault);
    ASSERT_EQ(out.chunks.size(), 2u);
    EXPECT_EQ(out.chunks[0].address, 0xF9FFF8u);
    EXPECT_EQ(out.chunks[1].address, 0xFA0000u);
    EXPECT_EQ(out.chunks[1].bytes, (Bytes{0, 1, 2, 3, 4, 5, 6, 7}));
}

} // namespace
} // namespace zelvo::srecord
