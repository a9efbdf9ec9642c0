// The production record's line: every key on every line, null for what is not there, texts that
// any JSON reader takes back as they were; how a step is judged and its message kept; the time
// stamp; and the append of a line to its file.

#include "ops/board_record.h"

#include "messages/catalogue.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace zelvo {
namespace {

using nlohmann::ordered_json;

/// Every key of a record line, in the order the line has them.
const std::vector<std::string> kKeys = {
    "record",    "time",   "host",   "tool",    "version",    "operator",     "station",
    "lot",       "chip",   "clock",  "port",    "device",     "stable_name",  "usb_serial",
    "label",     "serial", "loader", "job",     "write_file", "image_sha256", "left_out",
    "read_back", "steps",  "end",    "seconds", "result",     "id",           "message",
    "step",      "box",    "detail", "address", "notices"};

/// The record of the example in docs/production-record.md.
BoardRecord exampleRecord() {
    BoardRecord r;
    r.time = "2026-12-21T05:39:48.123Z";
    r.host = "line-pc";
    r.tool = "zelvo-cli";
    r.version = "1.0.0.1";
    r.chip = "QK7020";
    r.clock = "8MHz";
    r.port = "COM2";
    r.device = "/dev/ttyUSB1";
    r.stableName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZP45-if00-port0";
    r.usbSerial = "A10KZP45";
    r.operatorName = "M. Ito";
    r.station = "line-3";
    r.lot = "L2612-07";
    r.label = "BOARD7 V1.2";
    r.serial = "SN000123";
    r.loaderPath = "/opt/zelvo/QK7020.BIN";
    r.loaderSha256 = "77c0";
    r.writeFile = "/abs/fw.mhx";
    r.writeFileSize = 1234;
    r.writeFileSha256 = "5e1f";
    r.writeFileFormat = "s-record";
    r.imageSha256 = "9a0b";
    r.readBack = true;
    r.leftOut = std::vector<AddressSpan>{};
    r.steps = {{"auto", RecordResult::Ok, 306, " All OK !!"},
               {"read-compare", RecordResult::Ok, 305, " Compare OK !!"}};
    r.end = "2026-12-21T05:40:00.468Z";
    r.seconds = 12.345;
    r.result = RecordResult::Ok;
    r.id = 305;
    r.message = " Compare OK !!";
    r.notices = {"the adapter holds answers back"};
    return r;
}

struct LineCase {
    const char* name;
    BoardRecord record;
    std::string expected; ///< the whole line, without its line end
};

class RecordLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(RecordLineTest, IsOneLineWithEveryKeyThatAJsonReaderTakesBack) {
    const LineCase& c = GetParam();
    const std::string line = recordLine(c.record);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, whatever the texts hold";
    EXPECT_EQ(line.substr(0, line.size() - 1), c.expected);

    const ordered_json parsed = ordered_json::parse(line); // throws when it is no JSON
    std::vector<std::string> keys;
    for (const auto& item : parsed.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, kKeys);
}

/// The example with the texts that need escaping in its message.
BoardRecord awkwardTexts() {
    BoardRecord r = exampleRecord();
    r.message = "\"q\" \\ a\nb\tc\x01\x7F\xFF \xE6\x97\xA5";
    r.host = "";
    r.notices = {std::string("line \"1\"\n\0end", 13)};
    return r;
}

/// The example as written before its board read a write file or a loader.
BoardRecord writeFileNotRead() {
    BoardRecord r;
    r.loaderPath = "/opt/zelvo/QK7020.BIN"; // a loader file that could not be read whole
    r.writeFile = "/abs/fw.mhx";
    r.steps = {{"auto", RecordResult::Failed, std::nullopt},
               {"read-compare", RecordResult::NotRun, std::nullopt}};
    r.seconds = 0.0004999;
    r.result = RecordResult::Failed;
    return r;
}

/// A raw binary placed by --offset.
BoardRecord rawBinary() {
    BoardRecord r = exampleRecord();
    r.writeFile = "/abs/fw.bin";
    r.writeFileFormat = "binary";
    r.writeFileOffset = 0xFF0000;
    return r;
}

/// A write file with data outside the flash, programmed without it.
BoardRecord dataLeftOut() {
    BoardRecord r;
    r.imageSha256 = "9a0b";
    r.leftOut = std::vector<AddressSpan>{{0x1000, 0x1004}, {0xFD0000, 0xFD4000}};
    return r;
}

/// A board that a fatal error in Write + Verify ended, on a block the loader did not take.
BoardRecord fatalInWrite() {
    BoardRecord r;
    r.steps = {{"write-verify", RecordResult::Failed, 303, " Write+Verify  fatal error", 0xFD0200}};
    r.id = 303;
    r.message = " Write+Verify  fatal error";
    r.step = "write-verify";
    r.box = "ERROR !!\n  Write+Verify  fatal error\n This program abort.";
    r.detail = "the loader answered 0x34";
    r.address = 0xFD0200;
    return r;
}

BoardRecord secondsRounded() {
    BoardRecord r;
    r.seconds = 61.23456;
    return r;
}

/// The keys before write_file of exampleRecord(), with `host` as it is written.
std::string exampleHead(const std::string& host = R"("line-pc")") {
    return R"({"record":2,"time":"2026-12-21T05:39:48.123Z","host":)" + host +
           R"(,"tool":"zelvo-cli","version":"1.0.0.1","operator":"M. Ito","station":"line-3",)"
           R"("lot":"L2612-07","chip":"QK7020","clock":"8MHz","port":"COM2",)"
           R"("device":"/dev/ttyUSB1",)"
           R"("stable_name":"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZP45-if00-port0",)"
           R"("usb_serial":"A10KZP45","label":"BOARD7 V1.2","serial":"SN000123",)"
           R"("loader":{"path":"/opt/zelvo/QK7020.BIN","sha256":"77c0"},"job":null,)";
}

/// The steps of exampleRecord() and what follows them up to the result.
const std::string kExampleSteps =
    R"("steps":[{"step":"auto","result":"ok","id":306,"message":" All OK !!","address":null},)"
    R"({"step":"read-compare","result":"ok","id":305,"message":" Compare OK !!",)"
    R"("address":null}],"end":"2026-12-21T05:40:00.468Z","seconds":12.345,)";

/// The keys before write_file of a record that knows none of them.
const std::string kNullHead =
    R"({"record":2,"time":null,"host":null,"tool":null,"version":null,"operator":null,)"
    R"("station":null,"lot":null,"chip":null,"clock":null,"port":null,"device":null,)"
    R"("stable_name":null,"usb_serial":null,"label":null,"serial":null,"loader":null,"job":null,)";

/// The keys after the result of a record that knows none of them.
const std::string kNullTail =
    R"("id":null,"message":null,"step":null,"box":null,"detail":null,"address":null,)"
    R"("notices":[]})";

INSTANTIATE_TEST_SUITE_P(
    Records, RecordLineTest,
    ::testing::Values(
        LineCase{"Complete", exampleRecord(),
                 exampleHead() +
                     R"("write_file":{"path":"/abs/fw.mhx","size":1234,"sha256":"5e1f",)"
                     R"("format":"s-record","offset":null},)"
                     R"("image_sha256":"9a0b","left_out":[],"read_back":true,)" +
                     kExampleSteps +
                     R"("result":"ok","id":305,"message":" Compare OK !!","step":null,)"
                     R"("box":null,"detail":null,"address":null,)"
                     R"("notices":["the adapter holds answers back"]})"},
        LineCase{"RawBinaryWithItsOffset", rawBinary(),
                 exampleHead() +
                     R"("write_file":{"path":"/abs/fw.bin","size":1234,"sha256":"5e1f",)"
                     R"("format":"binary","offset":"FF0000H"},)"
                     R"("image_sha256":"9a0b","left_out":[],"read_back":true,)" +
                     kExampleSteps +
                     R"("result":"ok","id":305,"message":" Compare OK !!","step":null,)"
                     R"("box":null,"detail":null,"address":null,)"
                     R"("notices":["the adapter holds answers back"]})"},
        LineCase{"EmptyIsNullEverywhere", BoardRecord{},
                 kNullHead +
                     R"("write_file":null,"image_sha256":null,"left_out":null,"read_back":false,)"
                     R"("steps":[],"end":null,"seconds":0,"result":"failed",)" +
                     kNullTail},
        LineCase{"WriteFileAndLoaderNotReadAndStepsWithoutMessages", writeFileNotRead(),
                 R"({"record":2,"time":null,"host":null,"tool":null,"version":null,)"
                 R"("operator":null,"station":null,"lot":null,"chip":null,"clock":null,)"
                 R"("port":null,"device":null,"stable_name":null,"usb_serial":null,)"
                 R"("label":null,"serial":null,)"
                 R"("loader":{"path":"/opt/zelvo/QK7020.BIN","sha256":null},"job":null,)"
                 R"("write_file":{"path":"/abs/fw.mhx","size":null,"sha256":null,"format":null,)"
                 R"("offset":null},"image_sha256":null,"left_out":null,"read_back":false,)"
                 R"("steps":[{"step":"auto","result":"failed","id":null,"message":null,)"
                 R"("address":null},{"step":"read-compare","result":"not-run","id":null,)"
                 R"("message":null,"address":null}],"end":null,"seconds":0,"result":"failed",)" +
                     kNullTail},
        LineCase{"LeftOutAsSpansOfAddressTexts", dataLeftOut(),
                 kNullHead +
                     R"("write_file":null,"image_sha256":"9a0b",)"
                     R"("left_out":[{"start":"001000H","end":"001003H"},)"
                     R"({"start":"FD0000H","end":"FD3FFFH"}],"read_back":false,)"
                     R"("steps":[],"end":null,"seconds":0,"result":"failed",)" +
                     kNullTail},
        LineCase{"FatalErrorWithItsStepBoxDetailAndAddress", fatalInWrite(),
                 kNullHead +
                     R"("write_file":null,"image_sha256":null,"left_out":null,"read_back":false,)"
                     R"("steps":[{"step":"write-verify","result":"failed","id":303,)"
                     R"("message":" Write+Verify  fatal error","address":"FD0200H"}],)"
                     R"("end":null,"seconds":0,)"
                     R"("result":"failed","id":303,"message":" Write+Verify  fatal error",)"
                     R"("step":"write-verify",)"
                     R"("box":"ERROR !!\n  Write+Verify  fatal error\n This program abort.",)"
                     R"("detail":"the loader answered 0x34","address":"FD0200H","notices":[]})"},
        LineCase{"SecondsToTheMillisecond", secondsRounded(),
                 kNullHead +
                     R"("write_file":null,"image_sha256":null,"left_out":null,"read_back":false,)"
                     R"("steps":[],"end":null,"seconds":61.235,"result":"failed",)" +
                     kNullTail},
        LineCase{"TextsEscaped", awkwardTexts(),
                 exampleHead("null") +
                     R"("write_file":{"path":"/abs/fw.mhx","size":1234,"sha256":"5e1f",)"
                     R"("format":"s-record","offset":null},)"
                     R"("image_sha256":"9a0b","left_out":[],"read_back":true,)" +
                     kExampleSteps + R"("result":"ok","id":305,)" +
                     "\"message\":\"\\\"q\\\" \\\\ a\\nb\\tc\\u0001\\u007f\\ufffd \xE6\x97\xA5\"," +
                     R"("step":null,"box":null,"detail":null,"address":null,)"
                     R"("notices":["line \"1\"\n\u0000end"]})"}),
    [](const ::testing::TestParamInfo<LineCase>& c) { return std::string(c.param.name); });

TEST(RecordLine, EscapedTextsReadBackAsTheyWere) {
    const auto parsed = nlohmann::json::parse(recordLine(awkwardTexts()));
    // The byte that is no UTF-8 comes back as the replacement character, all else unchanged.
    EXPECT_EQ(parsed["message"], "\"q\" \\ a\nb\tc\x01\x7F\xEF\xBF\xBD \xE6\x97\xA5");
    EXPECT_TRUE(parsed["host"].is_null());
}

// ---- The label ------------------------------------------------------------------------------

struct LabelCase {
    const char* name;
    std::string given; ///< --label
    std::string header;
    std::string writeFile;
    std::string label;
};

class RecordLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(RecordLabel, IsTheGivenOneElseTheHeaderElseTheFileName) {
    const LabelCase& c = GetParam();
    BoardRecord record;
    record.label = c.given;
    PreparedImage image;
    image.writeFile = c.writeFile;
    image.headerText = c.header;
    describeRecordImage(record, image);
    EXPECT_EQ(record.label, c.label);
}

const std::string kSeparator(1, pathSeparator());

INSTANTIATE_TEST_SUITE_P(
    Labels, RecordLabel,
    ::testing::Values(LabelCase{"Given", "lot label", "HDR",
                                kSeparator + "fw" + kSeparator + "a.mhx", "lot label"},
                      LabelCase{"Header", "", "HDR", kSeparator + "fw" + kSeparator + "a.mhx",
                                "HDR"},
                      LabelCase{"FileNameWithoutItsFolder", "", "",
                                kSeparator + "fw.d" + kSeparator + "board-7.hex", "board-7.hex"},
                      LabelCase{"FileNameWithoutAFolder", "", "", "board-7.elf", "board-7.elf"}),
    [](const ::testing::TestParamInfo<LabelCase>& c) { return std::string(c.param.name); });

// ---- Judging a step ------------------------------------------------------------------------

struct JudgeCase {
    const char* name;
    std::vector<SessionReport> reports;
    std::string result;
    std::optional<int> id;
};

class JudgeStepTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeStepTest, DecidesByTheFirstFailureElseTheLastReport) {
    const JudgeCase& c = GetParam();
    // Reports of an earlier step stand before `from` and count for nothing.
    std::vector<SessionReport> reports = {{215, Severity::Error, Outcome::None, ""}};
    reports.insert(reports.end(), c.reports.begin(), c.reports.end());
    const StepRecord step = judgeStep("blank-check", reports, 1);
    EXPECT_EQ(step.step, "blank-check");
    EXPECT_EQ(resultName(step.result), c.result);
    EXPECT_EQ(step.id, c.id);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, JudgeStepTest,
    ::testing::Values(
        JudgeCase{"NoReport", {}, "failed", std::nullopt},
        JudgeCase{"Success", {{302, Severity::Info, Outcome::Ok, ""}}, "ok", 302},
        JudgeCase{"NgResult", {{302, Severity::Info, Outcome::Ng, ""}}, "failed", 302},
        JudgeCase{
            "NoteThenSuccess",
            {{601, Severity::Info, Outcome::None, ""}, {306, Severity::Info, Outcome::Ok, ""}},
            "ok",
            306},
        JudgeCase{"OnlyANote", {{601, Severity::Info, Outcome::None, ""}}, "failed", 601},
        JudgeCase{
            "ErrorThenAnother",
            {{203, Severity::Error, Outcome::None, ""}, {227, Severity::Error, Outcome::None, ""}},
            "failed",
            203},
        JudgeCase{
            "SuccessThenFatal",
            {{307, Severity::Info, Outcome::Ok, ""}, {204, Severity::Fatal, Outcome::None, ""}},
            "failed",
            204}),
    [](const ::testing::TestParamInfo<JudgeCase>& c) { return std::string(c.param.name); });

struct MessageCase {
    const char* name;
    int id;
    Severity severity;
    Outcome outcome;
    Language language;
    std::string expected;
};

class RecordMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(RecordMessageTest, IsTheFirstLineOfTheMessageItself) {
    const MessageCase& c = GetParam();
    EXPECT_EQ(recordMessage(c.id, c.severity, c.outcome, c.language), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, RecordMessageTest,
    ::testing::Values(
        MessageCase{"Success", 305, Severity::Info, Outcome::Ok, Language::English,
                    " Compare OK !!"},
        MessageCase{"Ng", 302, Severity::Info, Outcome::Ng, Language::English,
                    " Blank Check NG !!"},
        MessageCase{"Error", 215, Severity::Error, Outcome::None, Language::English,
                    " No.014 Blankcheck error"},
        MessageCase{"RetryError", 204, Severity::Fatal, Outcome::None, Language::English,
                    " No.004 Retry error"},
        MessageCase{"SeveralLines", 227, Severity::Info, Outcome::None, Language::English,
                    " Please try again download after"},
        // The operation's name alone would read like its success.
        MessageCase{"FatalInAnOperation", 303, Severity::FatalInOperation, Outcome::None,
                    Language::English, " Write+Verify  fatal error"},
        MessageCase{"FatalInAnOperationJapanese", 304, Severity::FatalInOperation, Outcome::None,
                    Language::Japanese,
                    " Read " + std::string(catalogueText(281, Language::Japanese))
                                   .substr(0, catalogueText(281, Language::Japanese).find('\n'))},
        MessageCase{"Japanese", 206, Severity::Fatal, Outcome::None, Language::Japanese,
                    std::string(catalogueText(206, Language::Japanese))}),
    [](const ::testing::TestParamInfo<MessageCase>& c) { return std::string(c.param.name); });

// ---- The time stamp ------------------------------------------------------------------------

TEST(UtcTimestamp, IsIso8601WithMillisecondsAcrossTheCalendarsEdges) {
    struct Case {
        std::int64_t milliseconds;
        const char* text;
    };
    for (const Case c :
         {Case{0, "1970-01-01T00:00:00.000Z"}, Case{1797831588123, "2026-12-21T05:39:48.123Z"},
          Case{1709251199999, "2024-02-29T23:59:59.999Z"},
          Case{951782400000, "2000-02-29T00:00:00.000Z"}, Case{-1, "1969-12-31T23:59:59.999Z"}}) {
        EXPECT_EQ(utcTimestamp(c.milliseconds), c.text) << c.milliseconds;
    }
}

TEST(UtcTimestamp, NowIsTheWallClock) {
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::int64_t now = utcMillisecondsNow();
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

// ---- The append ----------------------------------------------------------------------------

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AppendRecordLine, MakesTheFileAndAddsToItsEnd) {
    test::TempDir dir;
    const std::string path = dir.dir() + "boards.jsonl";
    const std::string first = recordLine(exampleRecord());
    const std::string second = recordLine(BoardRecord{});
    EXPECT_EQ(appendRecordLine(path, first), "");
    EXPECT_EQ(appendRecordLine(path, second), "");
    EXPECT_EQ(readFile(path), first + second);
}

TEST(AppendRecordLine, GivesTheReasonWhenTheFileCannotBeWritten) {
    test::TempDir dir;
    const std::string line = recordLine(BoardRecord{});
    EXPECT_NE(appendRecordLine(dir.dir() + "no-such-folder/boards.jsonl", line), "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no-such-folder"));
    std::filesystem::create_directory(dir.path() / "a-folder");
    EXPECT_NE(appendRecordLine(dir.dir() + "a-folder", line), "");
    EXPECT_NE(appendRecordLine("", line), "");
}

TEST(BeginRecord, FillsWhatEveryBoardShares) {
    const BoardRecord record = beginRecord("zelvo");
    EXPECT_EQ(record.tool, "zelvo");
    EXPECT_TRUE(std::regex_match(record.version, std::regex(R"(\d+\.\d+\.\d+\.\d+)")))
        << record.version;
    EXPECT_FALSE(record.host.empty());
    EXPECT_EQ(record.station, record.host) << "a station not named is the machine";
    EXPECT_TRUE(
        std::regex_match(record.time, std::regex(R"(20\d\d-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << record.time;
}

} // namespace
} // namespace zelvo
