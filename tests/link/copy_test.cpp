// Copy to an S-record file against the scripted loader: records, the chunk walk with its progress,
// Copy's own status wait, the failures, and the checks of the range and the hex texts; the
// Intel HEX and raw binary formats that the output's name picks.

#include "ops/copy_formats.h"
#include "ops/srecord_builder.h"
#include "platform/child_process.h"
#include "tests/link/dialog_fixture.h"
#include "tests/support/file_modes.h"
#include "tests/support/program_run.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace zelvo::test {
namespace {

using test::operator<<;

using Bytes = std::vector<std::uint8_t>;

// ---- Records and hex texts ------------------------------------------------------------------

struct RecordCase {
    const char* name;
    int type;
    std::uint32_t address;
    Bytes data;
    std::string expected;
};

class SRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(SRecordTest, BuildsTheRecordWithItsChecksum) {
    const RecordCase& c = GetParam();
    EXPECT_EQ(BuildSRecord(c.type, c.address, c.data.data(), c.data.size()), c.expected);
}

Bytes zeroToFifteen() {
    Bytes b(16);
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<std::uint8_t>(i);
    }
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, SRecordTest,
    ::testing::Values(
        RecordCase{"Header", 0, 0, {'Z', 'L', '4', '7'}, "S00700005A4C3437E7\n"},
        RecordCase{
            "HeaderIgnoresTheAddress", 0, 0xABCDEF, {'Z', 'L', '4', '7'}, "S00700005A4C3437E7\n"},
        RecordCase{"SixteenFF", 2, 0xFF0000, Bytes(16, 0xFF),
                   "S214FF0000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC\n"},
        RecordCase{"Counting", 2, 0xFE8010, zeroToFifteen(),
                   "S214FE8010000102030405060708090A0B0C0D0E0FE5\n"},
        RecordCase{"OnlyTheLow24AddressBits", 2, 0x01FE8010, zeroToFifteen(),
                   "S214FE8010000102030405060708090A0B0C0D0E0FE5\n"},
        // count 05 + address 00 01 00 + AB = 0xB1, complement 0x4E
        RecordCase{"ShortData", 2, 0x000100, {0xAB}, "S205000100AB4E\n"},
        RecordCase{"Terminator", 8, 0, {}, "S804000000FB\n"}),
    CaseName());

// ---- Intel HEX and raw binary -----------------------------------------------------------------

struct FormatCase {
    const char* name;
    std::string path;
    CopyFormat format;
};

class CopyFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CopyFormatTest, IsToldByTheNamesEnding) {
    EXPECT_EQ(copyFormatOf(GetParam().path), GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(
    Names, CopyFormatTest,
    ::testing::Values(FormatCase{"Hex", "dir/out.hex", CopyFormat::IntelHex},
                      FormatCase{"IhxInCapitals", "OUT.IHX", CopyFormat::IntelHex},
                      FormatCase{"MixedCaseBin", "out.Bin", CopyFormat::Binary},
                      FormatCase{"Mhx", "out.mhx", CopyFormat::SRecords},
                      FormatCase{"NoExtension", "out", CopyFormat::SRecords},
                      FormatCase{"HexOnlyInTheFolder", "out.hex/copy", CopyFormat::SRecords},
                      FormatCase{"HexWithoutTheDot", "outhex", CopyFormat::SRecords},
                      FormatCase{"BinThenMore", "out.bin.txt", CopyFormat::SRecords}),
    CaseName());

struct HexRecordCase {
    const char* name;
    std::uint8_t type;
    std::uint16_t address;
    Bytes data;
    std::string expected;
};

class IntelHexRecordTest : public ::testing::TestWithParam<HexRecordCase> {};

TEST_P(IntelHexRecordTest, BuildsTheRecordWithItsChecksum) {
    const HexRecordCase& c = GetParam();
    EXPECT_EQ(BuildIntelHexRecord(c.type, c.address, c.data.data(), c.data.size()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    KnownRecords, IntelHexRecordTest,
    ::testing::Values(HexRecordCase{"Data",
                                    0x00,
                                    0x0100,
                                    {0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01, 0x36, 0x00,
                                     0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01},
                                    ":10010000214601360121470136007EFE09D2190140\n"},
                      // 0x10 + 0xFF + 0xF0 + 16 * 0xFF = 0x11EF; 0x100 - 0xEF is the checksum 0x11.
                      HexRecordCase{"SixteenFFAtTheTop", 0x00, 0xFFF0, Bytes(16, 0xFF),
                                    ":10FFF000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF11\n"},
                      HexRecordCase{
                          "ExtendedLinearAddress", 0x04, 0, {0x08, 0x00}, ":020000040800F2\n"},
                      HexRecordCase{"End", 0x01, 0, {}, ":00000001FF\n"}),
    CaseName());

TEST(IntelHexCopy, SaysTheUpperAddressBeforeTheFirstRecordAndAtEach64KiBChange) {
    CopyRecordWriter hex(CopyFormat::IntelHex, 0xFEFF00, 0xFF0100);
    const Bytes data = zeroToFifteen();
    std::string file = hex.header();
    for (const std::uint32_t address : {0xFEFFE0U, 0xFEFFF0U, 0xFF0000U, 0xFF0010U}) {
        file += hex.data(address, data.data(), data.size());
    }
    file += hex.end();
    EXPECT_EQ(file, ":0200000400FEFC\r\n"
                    ":10FFE000000102030405060708090A0B0C0D0E0F99\r\n"
                    ":10FFF000000102030405060708090A0B0C0D0E0F89\r\n"
                    ":0200000400FFFB\r\n"
                    ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
                    ":10001000000102030405060708090A0B0C0D0E0F68\r\n"
                    ":00000001FF\r\n");
}

TEST(IntelHexCopy, AnEmptyRangeHoldsOnlyTheEndRecord) {
    CopyRecordWriter hex(CopyFormat::IntelHex, 0xFF1000, 0xFF1000);
    EXPECT_EQ(hex.header() + hex.end(), ":00000001FF\r\n");
}

TEST(BinaryCopy, HoldsExactlyTheRangeWithWhatTheWalkSkippedAs0xFF) {
    const Bytes data = zeroToFifteen();
    CopyRecordWriter bin(CopyFormat::Binary, 0xFE0000, 0xFE0038);
    std::string file = bin.header();
    file += bin.data(0xFE0010, data.data(), data.size()); // the first 16 bytes skipped
    file += bin.data(0xFE0020, data.data(), data.size());
    file += bin.data(0xFE0030, data.data(), data.size()); // half of it past the end
    file += bin.data(0xFE0040, data.data(), data.size()); // the rest of the last chunk
    file += bin.end();
    const std::string counting(reinterpret_cast<const char*>(data.data()), data.size());
    EXPECT_EQ(file, std::string(16, '\xFF') + counting + counting + counting.substr(0, 8));

    // A range whose end the walk never reached (a hole at the end): filled up to the end.
    CopyRecordWriter holeAtTheEnd(CopyFormat::Binary, 0xFE0000, 0xFE0100);
    std::string cut = holeAtTheEnd.data(0xFE0000, data.data(), data.size());
    cut += holeAtTheEnd.end();
    EXPECT_EQ(cut, counting + std::string(0xF0, '\xFF'));

    CopyRecordWriter empty(CopyFormat::Binary, 0xFF1000, 0xFF1000);
    EXPECT_EQ(empty.header() + empty.end(), "");
}

struct HexCase {
    const char* name;
    std::string text;
    std::optional<std::uint32_t> value;
};

class HexTextTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexTextTest, ReadsLikeScanfHex) {
    EXPECT_EQ(parseHexText(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, HexTextTest,
                         ::testing::Values(HexCase{"DisplayedForm", "FF0000H", 0xFF0000},
                                           HexCase{"PrefixAndLowerCase", "0xff0000", 0xFF0000},
                                           HexCase{"UpperCasePrefix", "0XFE8000", 0xFE8000},
                                           HexCase{"LeadingBlanks", "  ff", 0xFF},
                                           HexCase{"StopsAtTheFirstOtherCharacter", "12G4", 0x12},
                                           HexCase{"PrefixWithoutDigitsIsZero", "0x", 0},
                                           HexCase{"OnlyTheSuffix", "H", std::nullopt},
                                           HexCase{"Empty", "", std::nullopt},
                                           HexCase{"OnlyBlanks", "   ", std::nullopt},
                                           HexCase{"TooLargeSaturates", "123456789", 0xFFFFFFFF}),
                         CaseName());

// ---- Copy -----------------------------------------------------------------------------------

std::uint8_t pattern(std::uint32_t address) {
    return static_cast<std::uint8_t>((address * 7 + (address >> 9)) & 0xFF);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find('\n', pos);
        out.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class CopyTest : public DialogTest {
protected:
    void SetUp() override { startChip(ChipSection{}); }
    void startChip(const ChipSection& section) {
        start({section});
        connect();
        chip.flash = pattern;
        chip.onFrame = [this](const std::array<std::uint8_t, 8>&) {
            barAtFrame.push_back(bar().GetPosition());
        };
    }
    /// Runs the Copy button with the range texts and the file chosen in the save dialog.
    void copyButton(const std::string& start, const std::string& end, const std::string& file) {
        dialog().controls().start = start;
        dialog().controls().end = end;
        view.saveAnswers.push_back(dir.dir() + file);
        dialog().RunCopy();
    }
    /// The pieces Copy read, each once: every piece goes out twice in a row (the second read
    /// checks the first), which this expects of every pair of frames.
    std::vector<FlashPiece> piecesRead() const {
        std::vector<FlashPiece> pieces;
        EXPECT_EQ(chip.frames.size() % 2, 0U) << "every piece read twice";
        for (std::size_t i = 0; i + 1 < chip.frames.size(); i += 2) {
            const auto& first = chip.frames[i];
            EXPECT_EQ(first.bytes, chip.frames[i + 1].bytes) << "frame " << i << " again";
            pieces.push_back({first.address(), first.bytes[6]});
        }
        return pieces;
    }
    std::vector<int> barAtFrame;
};

/// 128 KiB from 0xFE0000 to the top of the address space: 2 KiB chunks.
ChipSection largeChip() {
    ChipSection chip;
    chip.name = "ZT128";
    chip.startAddress = "0xFE0000";
    chip.flashSize = "131072";
    return chip;
}

/// 2 KiB chunks, and a flash that ends at 0xFFEFFF, below the top of the address space.
ChipSection shortFlashChip() {
    ChipSection chip = largeChip();
    chip.name = "ZT124";
    chip.endAddress = "0xFFEFFF";
    return chip;
}

struct DataRecord {
    std::uint32_t address;
    Bytes data;
};

/// The S2 records of a Copy output, in file order.
std::vector<DataRecord> dataRecords(const std::string& text) {
    std::vector<DataRecord> records;
    for (const std::string& line : lines(text)) {
        if (line.rfind("S2", 0) != 0 || line.size() < 12) {
            continue;
        }
        DataRecord r{static_cast<std::uint32_t>(std::stoul(line.substr(4, 6), nullptr, 16)), {}};
        const std::size_t count = std::stoul(line.substr(2, 2), nullptr, 16) - 4;
        for (std::size_t i = 0; i < count; ++i) {
            r.data.push_back(
                static_cast<std::uint8_t>(std::stoul(line.substr(10 + 2 * i, 2), nullptr, 16)));
        }
        records.push_back(std::move(r));
    }
    return records;
}

struct EmptyRange {
    const char* name;
    std::uint32_t start;
    std::uint32_t end;
};

class CopyEmptyRangeTest : public CopyTest, public ::testing::WithParamInterface<EmptyRange> {};

TEST_P(CopyEmptyRangeTest, WritesOnlyHeaderAndTerminator) {
    session().copyRange(dir.dir() + "out.mhx", GetParam().start, GetParam().end);
    EXPECT_EQ(dir.read("out.mhx"), "S00700005A4C3437E7\r\nS804000000FB\r\n");
    EXPECT_TRUE(port.written.empty());
    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_EQ(view.messages[0].text, " Copy OK !!");
    EXPECT_EQ(view.messages[0].icon, MessageIcon::Information);
}

INSTANTIATE_TEST_SUITE_P(Ranges, CopyEmptyRangeTest,
                         ::testing::Values(EmptyRange{"StartEqualsEnd", 0xFF0400, 0xFF0400},
                                           EmptyRange{"StartAboveEnd", 0xFF0800, 0xFF0000}),
                         CaseName());

TEST_F(CopyTest, CopiesABankOfASmallChipInSixtyFiveChunks) {
    std::vector<std::string> statuses;
    onRepaint = [&] { statuses.push_back(dialog().controls().information); };
    copyButton("FF0000H", "FFFFFFH", "bank.mhx");

    ASSERT_EQ(view.saveRequests.size(), 1U);
    EXPECT_EQ(view.saveRequests[0].defaultExtension, "mhx");
    using Filters = std::vector<std::pair<std::string, std::string>>;
    // The S-record files first and preselected, all files second, then the other formats.
    EXPECT_EQ(view.saveRequests[0].filters,
              (Filters{{"S2 format files (*.mhx;*.cnv;*.s2)", "*.mhx;*.cnv;*.s2"},
                       {"all files (*.*)", "*.*"},
                       {"Intel HEX files (*.hex;*.ihx)", "*.hex;*.ihx"},
                       {"binary files (*.bin)", "*.bin"}}));
    // A name without an extension gets the one of the filter chosen.
    std::vector<std::string> extensions;
    for (std::size_t i = 0; i < 4; ++i) {
        extensions.push_back(view.saveRequests[0].extensionOf(i));
    }
    EXPECT_EQ(extensions, (std::vector<std::string>{"mhx", "mhx", "hex", "bin"}));

    const std::vector<FlashPiece> pieces = piecesRead();
    ASSERT_EQ(pieces.size(), 65U);
    std::vector<std::uint32_t> halfChunks;
    for (const auto& f : chip.frames) {
        EXPECT_EQ(f.bytes[0], 0x28);
    }
    for (const FlashPiece& piece : pieces) {
        if (piece.units == 2) {
            halfChunks.push_back(piece.address);
        } else {
            EXPECT_EQ(piece.units, 4) << std::hex << piece.address;
        }
    }
    EXPECT_EQ(halfChunks, (std::vector<std::uint32_t>{0xFFBC00, 0xFFBE00}));

    EXPECT_EQ(bar().lower(), 16320);
    EXPECT_EQ(bar().upper(), 16383);
    ASSERT_EQ(barAtFrame.size(), 130U);
    for (std::size_t i = 0; i < chip.frames.size(); ++i) {
        EXPECT_EQ(barAtFrame[i], static_cast<int>(chip.frames[i].address() / 1024)) << i;
    }

    const std::string text = dir.read("bank.mhx");
    const std::vector<std::string> records = lines(text);
    ASSERT_EQ(records.size(), 4098U);
    for (const std::string& r : records) {
        ASSERT_FALSE(r.empty());
        ASSERT_EQ(r.back(), '\r') << r;
    }
    EXPECT_EQ(records.front(), "S00700005A4C3437E7\r");
    EXPECT_EQ(records[1].substr(0, 10), "S214FF0000");
    EXPECT_EQ(records[4096].substr(0, 10), "S214FFFFF0");
    EXPECT_EQ(records.back(), "S804000000FB\r");

    ASSERT_EQ(view.messages.size(), 1U);
    EXPECT_EQ(view.messages[0].text, " Copy OK !!");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), " Copying ");
    EXPECT_EQ(session().status(), "");
    EXPECT_EQ(bar().GetPosition(), 0);
    EXPECT_EQ(session().waitCursor().level(), 0);
}

TEST_F(CopyTest, TheFileReadsBackAsTheFlashWithAnOutsideTool) {
    const std::string srecCat = ZELVO_SREC_CAT;
    if (srecCat.empty()) {
        GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed";
    }
    copyButton("FF0000H", "FFFFFFH", "bank.mhx");
    ASSERT_EQ(reportIds(), std::vector<int>{308});
    const ProgramRun ran = runProgram({srecCat, dir.dir() + "bank.mhx", "-offset", "-0xFF0000",
                                       "-o", dir.dir() + "bank.bin", "-binary"},
                                      processEnvironment(), dir.path(), dir.path() / "srec_cat.out",
                                      dir.path() / "srec_cat.err");
    ASSERT_TRUE(ran.started) << srecCat;
    ASSERT_EQ(ran.exitCode, 0) << dir.read("srec_cat.err");
    const std::string binary = dir.read("bank.bin");
    ASSERT_EQ(binary.size(), 65536U);
    for (std::uint32_t i = 0; i < 65536; ++i) {
        ASSERT_EQ(static_cast<std::uint8_t>(binary[i]), pattern(0xFF0000 + i)) << i;
    }
}

TEST_F(CopyTest, ALargeChipReadsWholeChunksOf2048Bytes) {
    ChipSection large;
    large.startAddress = "0xFE0000";
    large.flashSize = "131072";
    startChip(large);
    copyButton("FF0000H", "FF0400H", "part.mhx");
    ASSERT_EQ(piecesRead().size(), 1U) << "the walk never stops inside a chunk";
    EXPECT_EQ(chip.frames[0].bytes[6], 8);
    const std::vector<std::string> records = lines(dir.read("part.mhx"));
    ASSERT_EQ(records.size(), 130U);
    EXPECT_EQ(records[128].substr(0, 10), "S214FF07F0");
}

struct StatusCase {
    const char* name;
    Answer status;
    bool completes;
};

class CopyStatusTest : public CopyTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(CopyStatusTest, HasItsOwnStatusWait) {
    chip.readDataAnswers = {GetParam().status};
    const auto status =
        endStatus([&] { session().copyRange(dir.dir() + "one.mhx", 0xFF0000, 0xFF0400); });
    if (GetParam().completes) {
        EXPECT_EQ(status, std::nullopt);
        EXPECT_EQ(reportIds(), std::vector<int>{308});
        EXPECT_EQ(lines(dir.read("one.mhx")).size(), 66U);
    } else {
        EXPECT_EQ(status, 1);
        ASSERT_EQ(reportIds(), std::vector<int>{304});
        EXPECT_EQ(session().reports()[0].severity, Severity::FatalInOperation);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CopyStatusTest,
    ::testing::Values(StatusCase{"BusyThenDone", Answer{'1', 3, 10, false, false}, true},
                      // A "1" read at elapsed second 6 still completes the chunk.
                      StatusCase{"DoneInTheReadThatReachesElapsed6",
                                 Answer{'1', 29, 0, false, true}, true},
                      StatusCase{"DoneAfterTheWaitEnded", answer('1', 30), false},
                      StatusCase{"Retry", answer('2'), false},
                      StatusCase{"Silence", noAnswer(), false}),
    CaseName());

// ---- A failed copy leaves the earlier output alone ------------------------------------------

/// The file a failed copy's detail line names as holding the data read so far; empty when the
/// detail is not the one for `target` (`existed`: an earlier output was there).
std::string keptFile(const std::string& detail, const std::string& target, bool existed) {
    const std::string head = "The data read so far is in ";
    const std::string tail = existed ? "; " + target + " is unchanged." : ".";
    if (detail.size() <= head.size() + tail.size() || detail.rfind(head, 0) != 0 ||
        detail.compare(detail.size() - tail.size(), tail.size(), tail) != 0) {
        return {};
    }
    return detail.substr(head.size(), detail.size() - head.size() - tail.size());
}

/// The files of a folder, by name.
std::set<std::string> filesIn(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

constexpr const char* kEarlierOutput = "S00700005A4C3437E7\r\nS804000000FB\r\n";

struct CopyFailure {
    const char* name;
    std::function<void(ScriptedChip&)> fault;
    int id;
    bool fatal;
    std::size_t chunksRead; ///< chunks of 1 KiB read before the failure, of four
    std::optional<std::uint64_t> fileSizeLimit = std::nullopt;
};

class CopyFailureTest : public CopyTest, public ::testing::WithParamInterface<CopyFailure> {};

TEST_P(CopyFailureTest, LeavesTheEarlierOutputAndKeepsTheDataReadUnderTheNameItGives) {
    const CopyFailure& c = GetParam();
    if (c.fileSizeLimit && !ScopedFileSizeLimit::available()) {
        GTEST_SKIP() << "no way to limit the size of a file here";
    }
    const ScopedUmask mask(022);
    const std::string target = dir.write("out.mhx", kEarlierOutput);
    const std::set<std::string> before = filesIn(dir.path());
    c.fault(chip);
    // What the file holds when the box is shown, that is before a fatal report ends the process.
    std::string keptAtTheBox;
    std::string kept;
    view.onMessage = [&](const RecordingView::Message&) {
        if (session().reports().empty()) {
            return; // not a report
        }
        kept = keptFile(session().reports().back().detail, target, true);
        keptAtTheBox = kept.empty() ? std::string("(no file named)") : readFile(kept);
    };
    std::optional<int> status;
    {
        std::optional<ScopedFileSizeLimit> limit;
        if (c.fileSizeLimit) {
            limit.emplace(*c.fileSizeLimit);
        }
        status = endStatus([&] { session().copyRange(target, 0xFF0000, 0xFF1000); });
    }

    ASSERT_EQ(reportIds(), std::vector<int>{c.id});
    const SessionReport& report = session().reports()[0];
    EXPECT_EQ(report.severity, c.fatal ? Severity::FatalInOperation : Severity::Error);
    EXPECT_EQ(status, c.fatal ? std::optional<int>(1) : std::nullopt);
    EXPECT_EQ(dir.read("out.mhx"), kEarlierOutput) << "the earlier output is intact";
    ASSERT_FALSE(kept.empty()) << report.detail;
    EXPECT_EQ(std::filesystem::path(kept).parent_path(), dir.path()) << "beside the output";
    ASSERT_NE(view.messages.back().text.find("\n " + report.detail), std::string::npos)
        << view.messages.back().text;

    // The data read before the failure, in records, and nothing the chip did not send.
    std::string expected = "S00700005A4C3437E7\r\n";
    for (std::uint32_t a = 0xFF0000; a < 0xFF0000 + c.chunksRead * 1024; a += 16) {
        Bytes data(16);
        for (std::uint32_t k = 0; k < 16; ++k) {
            data[k] = pattern(a + k);
        }
        const std::string record = BuildSRecord(2, a, data.data(), data.size());
        expected += record.substr(0, record.size() - 1) + "\r\n";
    }
    if (c.fileSizeLimit) {
        ASSERT_LE(keptAtTheBox.size(), *c.fileSizeLimit);
        expected.resize(keptAtTheBox.size()); // the disk took only part of it
    }
    EXPECT_EQ(keptAtTheBox, expected) << "written out before the box";
    EXPECT_EQ(readFile(kept), expected);
    if (const auto mode = permissionBits(kept)) {
        EXPECT_EQ(*mode, 0644U) << "the permissions of any new file";
    }
    std::set<std::string> after = filesIn(dir.path());
    after.erase(std::filesystem::path(kept).filename().string());
    EXPECT_EQ(after, before) << "no other file made or removed";
    EXPECT_EQ(session().waitCursor().level(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CopyFailureTest,
    ::testing::Values(
        CopyFailure{"ReadFrameRefusedThrice",
                    [](ScriptedChip& chip) {
                        // The first chunk twice, then the second refused.
                        chip.frameAnswers = {answer('1'), answer('1'), answer('2'), answer('2'),
                                             answer('2')};
                    },
                    304, true, 1},
        CopyFailure{"ShortDataPhase", [](ScriptedChip& chip) { chip.readDataLimit = 1000; }, 304,
                    true, 0},
        CopyFailure{"StatusAfterTheDataNotDone",
                    [](ScriptedChip& chip) {
                        chip.readDataAnswers = {answer('1'), answer('1'), answer('1'), answer('1'),
                                                answer('2')};
                    },
                    304, true, 2},
        CopyFailure{"DiskFull", [](ScriptedChip&) {}, msg::FileAccessError, false, 4, 5000}),
    CaseName());

TEST_F(CopyTest, AFailedFirstCopyNamesTheFileWithTheDataRead) {
    chip.frameAnswers = {answer('1'), answer('1'), answer('2'), answer('2'), answer('2')};
    const std::string target = dir.dir() + "cut.mhx";
    EXPECT_EQ(endStatus([&] { session().copyRange(target, 0xFF0000, 0xFF0800); }), 1);
    ASSERT_EQ(reportIds(), std::vector<int>{304});
    EXPECT_EQ(view.messages[0].text.substr(0, view.messages[0].text.find("\n The data")),
              "ERROR !!\n  Read  fatal error\n This program abort.");
    EXPECT_FALSE(exists("cut.mhx")) << "no output without a complete copy";
    const std::string kept = keptFile(session().reports()[0].detail, target, false);
    ASSERT_FALSE(kept.empty()) << session().reports()[0].detail;
    const std::vector<std::string> records = lines(readFile(kept));
    ASSERT_EQ(records.size(), 65U) << "S0 and the first chunk, no S8";
    EXPECT_EQ(records.back().substr(0, 10), "S214FF03F0");
    EXPECT_FALSE(session().link().IsOpen());
}

TEST_F(CopyTest, ACompleteCopyReplacesTheEarlierOutputAndLeavesNoOtherFile) {
    const ScopedUmask mask(027);
    dir.write("out.mhx", "earlier\r\n");
    std::filesystem::permissions(dir.dir() + "out.mhx", std::filesystem::perms(0600));
    const std::set<std::string> before = filesIn(dir.path());
    copyButton("FF0000H", "FF0800H", "out.mhx");
    ASSERT_EQ(reportIds(), std::vector<int>{308});
    EXPECT_EQ(dataRecords(dir.read("out.mhx")).size(), 128U);
    EXPECT_EQ(filesIn(dir.path()), before);
    if (const auto mode = permissionBits(dir.dir() + "out.mhx")) {
        EXPECT_EQ(*mode, 0640U) << "a new file, with the permissions of any new file";
    }
}

TEST_F(CopyTest, AReadThatReturnsWithoutAByteIsNeverTakenAsData) {
    // Counted as a byte, the gap would make the chunk look complete and the status "1" follow.
    chip.readDataGapAt = 600;
    EXPECT_EQ(endStatus([&] { session().copyRange(dir.dir() + "gap.mhx", 0xFF0000, 0xFF0400); }),
              1);
    ASSERT_EQ(reportIds(), std::vector<int>{304});
    EXPECT_EQ(port.reads, 3) << "the frame's status, the bytes up to the gap in one request, the "
                                "gap";
    EXPECT_FALSE(exists("gap.mhx"));
}

TEST_F(CopyTest, CancellingTheDialogTouchesNothing) {
    dialog().controls().start = "FF0000H";
    dialog().controls().end = "FFFFFFH";
    dialog().controls().information = " Erasing";
    bar().SetRange(0, 20);
    bar().SetPosition(7);
    dialog().RunCopy(); // no answer queued: cancelled
    EXPECT_EQ(view.saveRequests.size(), 1U);
    EXPECT_TRUE(port.written.empty());
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(bar().GetPosition(), 7);
    EXPECT_EQ(bar().upper(), 20);
    EXPECT_EQ(dialog().controls().information, " Erasing");
    EXPECT_TRUE(session().link().IsOpen());
    EXPECT_EQ(session().waitCursor().level(), 0);
}

struct Uncreatable {
    const char* name;
    std::string file;
    std::string reason; ///< the system's words for why
};

class CopyUncreatableTest : public CopyTest, public ::testing::WithParamInterface<Uncreatable> {};

TEST_P(CopyUncreatableTest, IsShownDirectlyAndMakesNoFile) {
    std::filesystem::create_directory(dir.path() / "folder");
    const std::set<std::string> before = filesIn(dir.path());
    bar().SetPosition(7);
    copyButton("FF0000H", "FFFFFFH", GetParam().file);
    EXPECT_EQ(filesIn(dir.path()), before);
    ASSERT_EQ(view.messages.size(), 1U);
    // The box's own words, then the file and why.
    EXPECT_EQ(view.messages[0].text, "ERROR : CAN NOT CREATE FILE\n Cannot create " + dir.dir() +
                                         GetParam().file + ": " + GetParam().reason);
    EXPECT_EQ(view.messages[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(session().reports().empty()) << "not a catalogue report";
    EXPECT_TRUE(port.written.empty());
    EXPECT_EQ(bar().GetPosition(), 7);
    EXPECT_EQ(session().waitCursor().level(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, CopyUncreatableTest,
                         ::testing::Values(Uncreatable{"FolderMissing", "no/such/folder/out.mhx",
                                                       "No such file or directory"},
                                           Uncreatable{"OutputIsAFolder", "folder",
                                                       "Is a directory"},
                                           // Intel HEX goes the same way as the S-records.
                                           Uncreatable{"HexInAMissingFolder", "no/such/out.hex",
                                                       "No such file or directory"}),
                         CaseName());

struct BadRange {
    const char* name;
    std::string start;
    std::string end;
    ChipSection chip = {}; ///< 64 KiB from 0xFF0000 to 0xFFFFFF unless given
};

class CopyBadRangeTest : public CopyTest, public ::testing::WithParamInterface<BadRange> {};

TEST_P(CopyBadRangeTest, IsRefusedBeforeAnythingIsSent) {
    startChip(GetParam().chip);
    copyButton(GetParam().start, GetParam().end, "never.mhx");
    ASSERT_EQ(reportIds(), std::vector<int>{231});
    EXPECT_EQ(session().reports()[0].severity, Severity::Error);
    EXPECT_TRUE(view.saveRequests.empty());
    EXPECT_TRUE(port.written.empty());
    EXPECT_FALSE(exists("never.mhx"));
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, CopyBadRangeTest,
    ::testing::Values(BadRange{"StartWithoutNumber", "H", "FFFFFFH"},
                      BadRange{"EndEmpty", "FF0000H", ""},
                      BadRange{"StartOffAPage", "FF0080H", "FFFFFFH"},
                      BadRange{"EndBeyondTheAddressSpace", "FF0000H", "1000001"},
                      BadRange{"StartBelowTheFlash", "FEFF00H", "FF0100H"},
                      BadRange{"WhollyBelowTheFlash", "FE0000H", "FE0800H"},
                      BadRange{"EndPastTheFlash", "FFE000H", "FFF100H", shortFlashChip()},
                      BadRange{"EndOneBytePastTheFlash", "FFE800H", "FFF001H", shortFlashChip()}),
    CaseName());

struct FlashRange {
    const char* name;
    ChipSection chip;
    std::string start;
    std::string end;
};

class CopyFlashRangeTest : public CopyTest, public ::testing::WithParamInterface<FlashRange> {};

TEST_P(CopyFlashRangeTest, IsAcceptedAndEveryReadStaysInsideTheFlash) {
    const FlashRange& c = GetParam();
    startChip(c.chip);
    copyButton(c.start, c.end, "edge.mhx");
    ASSERT_EQ(reportIds(), std::vector<int>{308});
    const auto first = static_cast<std::uint32_t>(std::stoul(*c.chip.startAddress, nullptr, 16));
    const auto last = static_cast<std::uint32_t>(std::stoul(*c.chip.endAddress, nullptr, 16));
    for (const auto& f : chip.frames) {
        EXPECT_GE(f.address(), first) << std::hex << f.address();
        EXPECT_LE(f.address() + f.bytes[6] * 256U - 1, last) << std::hex << f.address();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edges, CopyFlashRangeTest,
    ::testing::Values(
        FlashRange{"TheWholeFlash", ChipSection{}, "FF0000H", "1000000H"},
        FlashRange{"EndAtTheEndOfAShortFlash", shortFlashChip(), "FFE000H", "FFF000H"},
        FlashRange{"OnlyTheLastPageOfAShortFlash", shortFlashChip(), "FFEF00H", "FFF000H"},
        FlashRange{"StartAboveEndBeyondTheFlash", shortFlashChip(), "FFF800H", "FFE000H"}),
    CaseName());

// ---- The last chunk ends at the flash end ---------------------------------------------------

struct LastChunk {
    const char* name;
    ChipSection chip;
    std::uint32_t start;
    std::uint32_t end;
    std::vector<FlashPiece> reads; ///< (address, units) of the read frames
};

class CopyLastChunkTest : public CopyTest, public ::testing::WithParamInterface<LastChunk> {};

TEST_P(CopyLastChunkTest, IsShortenedToEndAtTheFlashEndAndEachAddressIsWrittenOnce) {
    const LastChunk& c = GetParam();
    startChip(c.chip);
    session().copyRange(dir.dir() + "top.mhx", c.start, c.end);
    ASSERT_EQ(reportIds(), std::vector<int>{308});
    EXPECT_EQ(piecesRead(), c.reads);
    // The records run from the start to the end of the last piece read, once each.
    const std::vector<DataRecord> records = dataRecords(dir.read("top.mhx"));
    const std::uint32_t readEnd = c.reads.back().address + c.reads.back().bytes();
    ASSERT_EQ(records.size(), (readEnd - c.start) / 16);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::uint32_t address = c.start + static_cast<std::uint32_t>(i) * 16;
        ASSERT_EQ(records[i].address, address) << i;
        ASSERT_EQ(records[i].data.size(), 16U);
        for (std::uint32_t k = 0; k < 16; ++k) {
            ASSERT_EQ(records[i].data[k], pattern(address + k)) << std::hex << address + k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, CopyLastChunkTest,
    ::testing::Values(
        // One page is left, and no frame reads one page: the 2-unit piece that ends at the
        // flash end, whose first page lies below the range.
        LastChunk{"OnePageLeftOfASmallChip", ChipSection{}, 0xFFFF00, 0x1000000, {{0xFFFE00, 2}}},
        LastChunk{"FourPagesLeftOfALargeChip", largeChip(), 0xFFFC00, 0xFFFFFF, {{0xFFFC00, 4}}},
        LastChunk{"SevenPagesLeft",
                  largeChip(),
                  0xFFF900,
                  0x1000000,
                  {{0xFFF900, 4}, {0xFFFD00, 2}, {0xFFFE00, 2}}},
        LastChunk{"TheEndOfAShortFlash",
                  shortFlashChip(),
                  0xFFE400,
                  0xFFF000,
                  {{0xFFE400, 8}, {0xFFEC00, 4}}},
        // The range ends inside the last chunk: the chunk is cut at the flash end, not at End.
        LastChunk{"EndInsideTheLastChunk",
                  largeChip(),
                  0xFFF000,
                  0xFFFA00,
                  {{0xFFF000, 8}, {0xFFF800, 8}}},
        LastChunk{
            "EndInsideAChunkCutByTheFlashEnd", largeChip(), 0xFFFA00, 0xFFFB00, {{0xFFFA00, 4}}}),
    CaseName());

// ---- Reads that disagree ----------------------------------------------------------------------

TEST_F(CopyTest, AChunkTheLineChangedIsReadUntilTwoReadsAgree) {
    // The first read of FF0123H comes with a bit changed on the line; the flash is right.
    int reads = 0;
    chip.flash = [&](std::uint32_t address) {
        const std::uint8_t byte = pattern(address);
        return address == 0xFF0123 && reads++ == 0 ? static_cast<std::uint8_t>(byte ^ 0x08) : byte;
    };
    copyButton("FF0000H", "FF0800H", "out.mhx");
    ASSERT_EQ(reportIds(), std::vector<int>{308});
    std::vector<std::uint32_t> frames;
    for (const auto& f : chip.frames) {
        frames.push_back(f.address());
    }
    EXPECT_EQ(frames,
              (std::vector<std::uint32_t>{0xFF0000, 0xFF0000, 0xFF0000, 0xFF0400, 0xFF0400}))
        << "the changed read, then two that agree";
    for (const DataRecord& r : dataRecords(dir.read("out.mhx"))) {
        for (std::uint32_t k = 0; k < 16; ++k) {
            ASSERT_EQ(r.data[k], pattern(r.address + k)) << std::hex << r.address + k;
        }
    }
}

TEST_F(CopyTest, ALineThatNeverCarriesTheSameBytesTwiceFailsTheCopy) {
    int reads = 0;
    chip.flash = [&](std::uint32_t address) {
        return address == 0xFF0410 ? static_cast<std::uint8_t>(reads++) : pattern(address);
    };
    const std::string target = dir.dir() + "noisy.mhx";
    EXPECT_EQ(endStatus([&] { session().copyRange(target, 0xFF0000, 0xFF0800); }), 1);
    ASSERT_EQ(reportIds(), std::vector<int>{304});
    EXPECT_EQ(chip.frames.size(), 2U + kMostPieceReads) << "the first chunk twice, the second "
                                                           "five times";
    const std::string& detail = session().reports()[0].detail;
    EXPECT_EQ(detail.substr(0, detail.find('\n')),
              "The flash at FF0400H read back differently each time (5 reads): the line to the "
              "chip changes the bytes it carries.");
    EXPECT_FALSE(exists("noisy.mhx")) << "no output without a complete copy";
    const std::string kept = keptFile(detail.substr(detail.find('\n') + 1), target, false);
    ASSERT_FALSE(kept.empty()) << detail;
    EXPECT_EQ(lines(readFile(kept)).size(), 65U) << "S0 and the first chunk";
}

TEST_F(CopyTest, AnEndAtTheTopOfTheAddressSpaceIsAccepted) {
    copyButton("FFFC00H", "1000000", "top.mhx");
    EXPECT_EQ(reportIds(), std::vector<int>{308});
    EXPECT_EQ(piecesRead().size(), 1U);
}

} // namespace
} // namespace zelvo::test
