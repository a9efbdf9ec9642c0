// zelvo-cli report FILE: the summary of a small record with boards that passed, failed and were
// stopped on two ports, a line that is no record, a blank line and a last line cut short by a
// crash; and a file that cannot be read. Then a record of both formats: its groups by lot,
// station, operator and day, the yield, the serial numbers with one given twice, and the CSV.

#include "cli/line_limit.h"
#include "cli/record_report.h"
#include "ops/board_record.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace zelvo::test {
namespace {

const std::filesystem::path kBuiltCli = ZELVO_CLI_PATH;

/// One record line; `port`, `id` and `message` are JSON values as written.
std::string record(const std::string& time, const std::string& port, const std::string& result,
                   const std::string& id, const std::string& message) {
    return R"({"time":")" + time +
           R"(","host":"line-pc","tool":"zelvo-cli","version":"1.0.0.1","chip":"QK7020",)"
           R"("clock":"8MHz","port":)" +
           port +
           R"(,"device":"/dev/ttyUSB1","stable_name":null,"usb_serial":null,"write_file":null,)"
           R"("image_sha256":null,"steps":[{"step":"auto","result":")" +
           result + R"(","id":)" + id + R"(}],"seconds":12.345,"result":")" + result +
           R"(","id":)" + id + R"(,"message":)" + message + "}\n";
}

/// Six boards in a gang's order, with what else a record file may hold.
std::string fixture() {
    return record("2026-12-21T05:39:48.123Z", R"("COM1")", "ok", "306", R"(" All OK !!")") +
           record("2026-12-21T05:39:48.200Z", R"("COM2")", "failed", "215",
                  R"(" No.014 Blankcheck error")") +
           "this line is no JSON\n" +
           record("2026-12-21T05:38:01.000Z", R"("COM1")", "failed", "203",
                  R"(" No.003 Timeout error")") +
           "\n" +
           // A JSON event of a run is no record: it lacks the record's keys.
           R"({"event":"board","port":"COM1","result":"ok","id":306,"seconds":1.5})"
           "\n" +
           record("2026-12-21T05:41:00.000Z", R"("COM2")", "failed", "215",
                  R"(" No.014 Blankcheck error")") +
           record("2026-12-21T05:42:00.000Z", "null", "stopped", "null", "null") +
           record("2026-12-21T05:43:00.000Z", R"("COM1")", "ok", "306", R"(" All OK !!")") +
           // The crash: the last line ends in the middle.
           R"({"time":"2026-12-21T05:44:00.000Z","host":"line-pc","tool":"zel)";
}

const char* const kExpected = R"(Record   boards.jsonl
Boards   6
Passed   2
Failed   3
Stopped  1
First    2026-12-21T05:38:01.000Z
Last     2026-12-21T05:43:00.000Z

Failed by message
  BOARDS   ID  MESSAGE
       2  215  No.014 Blankcheck error
       1  203  No.003 Timeout error

By port
  PORT  BOARDS  PASSED  FAILED  STOPPED
  COM1       3       2       1        0
  COM2       2       0       2        0
  -          1       0       0        1

Not records: 3 lines (3, 6, 10), cut short or not written as records
)";

TEST(RecordReport, SummarisesTheBoardsAndCountsWhatIsNoRecord) {
    std::istringstream in(fixture());
    const cli::RecordSummary summary = cli::summarizeRecord(in);
    EXPECT_EQ(summary.boards, 6U);
    EXPECT_EQ(summary.notRecords, (std::vector<std::size_t>{3, 6, 10}));
    EXPECT_EQ(cli::formatSummary("boards.jsonl", summary), kExpected);
}

TEST(RecordReport, TakesLinesOfTheFirstFormatAndOfTheSecondAlike) {
    BoardRecord second;
    second.time = "2026-12-21T05:40:00.000Z";
    second.port = "COM2";
    second.operatorName = "M. Ito";
    second.steps = {{"auto", RecordResult::Ok, 306, " All OK !!"}};
    second.result = RecordResult::Ok;
    second.id = 306;
    second.message = " All OK !!";
    const std::string line = recordLine(second);
    ASSERT_EQ(line.rfind("{\"record\":2,", 0), 0U) << line;

    std::istringstream in(record("2026-12-21T05:39:48.123Z", R"("COM1")", "failed", "215",
                                 R"(" No.014 Blankcheck error")") +
                          line);
    const cli::RecordSummary summary = cli::summarizeRecord(in);
    EXPECT_EQ(summary.boards, 2U);
    EXPECT_EQ(summary.passed, 1U);
    EXPECT_EQ(summary.failed, 1U);
    EXPECT_TRUE(summary.notRecords.empty());
    EXPECT_EQ(summary.lastTime, second.time);
}

TEST(RecordReport, AnEmptyRecordHasNoBoards) {
    std::istringstream in("");
    EXPECT_EQ(cli::formatSummary("boards.jsonl", cli::summarizeRecord(in)),
              "Record   boards.jsonl\nBoards   0\nPassed   0\nFailed   0\nStopped  0\n");
}

TEST(RecordReport, TheCommandPrintsTheSummaryAndFailsOnlyWhenTheFileCannotBeRead) {
    TempDir dir;
    dir.write("boards.jsonl", fixture());
    CliRunOptions options;
    options.cwd = dir.path();

    const CliRun run = runProgram(kBuiltCli, {"report", "boards.jsonl"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kExpected);
    EXPECT_EQ(run.err, "");

    const CliRun missing = runProgram(kBuiltCli, {"report", "missing.jsonl"}, options);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("cannot read missing.jsonl"), std::string::npos) << missing.err;

    const CliRun folder = runProgram(kBuiltCli, {"report", "."}, options);
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.out, "");

    const CliRun withSteps = runProgram(kBuiltCli, {"--json", "report", "boards.jsonl"}, options);
    EXPECT_EQ(withSteps.status, 2);
}

TEST(RecordReport, ALineLongerThanARecordCanBeEndsTheReportWithItsNumber) {
    TempDir dir;
    const std::string good =
        record("2026-12-21T05:39:48.123Z", R"("COM1")", "ok", "306", R"(" All OK !!")");
    // The longest a line may be is read as a line (it is no record); one byte more is no record
    // file at all.
    const std::string longest(cli::kMaxRecordLineBytes, 'x');
    dir.write("longest.jsonl", good + longest + "\n" + good);
    dir.write("longer.jsonl", good + good + longest + "x\n" + good);
    CliRunOptions options;
    options.cwd = dir.path();

    const CliRun fine = runProgram(kBuiltCli, {"report", "longest.jsonl"}, options);
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_NE(fine.out.find("Boards   2\n"), std::string::npos) << fine.out;
    EXPECT_NE(fine.out.find("Not records: 1 line (2)"), std::string::npos) << fine.out;

    const CliRun refused = runProgram(kBuiltCli, {"report", "longer.jsonl"}, options);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "zelvo-cli: longer.jsonl: line 3 is longer than a record line can be "
                           "(1048576 bytes)\n");

    // The CSV of every board is written as the lines are read: the rows before that line are out.
    const CliRun rows = runProgram(kBuiltCli, {"report", "longer.jsonl", "--csv"}, options);
    EXPECT_EQ(rows.status, 1);
    EXPECT_EQ(linesOf(rows.out).size(), 3U) << rows.out;
    EXPECT_EQ(rows.err, refused.err);
}

// ---- both formats: groups, serial numbers, CSV ----------------------------------------------

/// A board of the second format; the texts are JSON values as written.
struct Board {
    std::string time;
    std::string result = "ok";
    std::string lot = "null";
    std::string station = "null";
    std::string operatorName = "null";
    std::string serial = "null";
    std::string label = "null";
};

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

/// A line as --record writes it now, every key in its place.
std::string secondFormat(const Board& b) {
    const bool ok = b.result == "ok";
    const bool failed = b.result == "failed";
    const std::string id = ok ? "306" : (failed ? "215" : "null");
    const std::string message =
        ok ? R"(" All OK !!")" : (failed ? R"(" No.014 Blankcheck error")" : "null");
    return R"({"record":2,"time":")" + b.time +
           R"(","host":"line-pc","tool":"zelvo-cli","version":"1.0.0.1","operator":)" +
           b.operatorName + R"(,"station":)" + b.station + R"(,"lot":)" + b.lot +
           R"(,"chip":"QK7020","clock":"8MHz","port":"COM2","device":"/dev/ttyUSB1",)"
           R"("stable_name":null,"usb_serial":null,"label":)" +
           b.label + R"(,"serial":)" + b.serial +
           R"(,"loader":{"path":"/opt/zelvo/loader.mot","sha256":"ab12"},)"
           R"("write_file":{"path":"/home/line/fw/board-7.mhx","size":1234,"sha256":"9f2c",)"
           R"("format":"s-record","offset":null},"image_sha256":"03b7","left_out":[],)"
           R"("read_back":true,"steps":[{"step":"auto","result":")" +
           b.result + R"(","id":)" + id + R"(,"message":)" + message +
           R"(,"address":null}],"end":"2026-12-22T11:00:00.000Z","seconds":12.5,"result":")" +
           b.result + R"(","id":)" + id + R"(,"message":)" + message +
           R"(,"step":"auto","box":null,"detail":null,"address":null,"notices":[]})" + "\n";
}

/// Six boards: one of the first format (station: its host; no lot, operator or serial), then
/// two lots on two stations across midnight UTC, a stopped board without a serial number, and
/// SN-2 programmed again after it failed.
std::string mixedFixture() {
    return record("2026-12-21T05:38:01.000Z", R"("COM1")", "failed", "203",
                  R"(" No.003 Timeout error")") +
           secondFormat({"2026-12-21T23:59:59.999Z", "ok", quoted("L-100"), quoted("st-1"),
                         quoted("ann"), quoted("SN-1")}) +
           secondFormat({"2026-12-22T00:00:00.000Z", "failed", quoted("L-100"), quoted("st-2"),
                         quoted("bob"), quoted("SN-2")}) +
           secondFormat({"2026-12-22T08:00:00.000Z", "ok", quoted("L-101"), quoted("st-1"),
                         quoted("ann"), quoted("SN-3")}) +
           secondFormat({"2026-12-22T09:00:00.000Z", "stopped", quoted("L-101"), quoted("st-1"),
                         quoted("ann")}) +
           secondFormat({"2026-12-22T10:00:00.000Z", "ok", quoted("L-100"), quoted("st-2"),
                         quoted("bob"), quoted("SN-2")});
}

/// The section of `text` that begins with the line `heading`, up to the blank line after it.
std::string section(const std::string& text, const std::string& heading) {
    const std::size_t begin = text.find("\n" + heading + "\n");
    if (begin == std::string::npos) {
        return "";
    }
    const std::size_t end = text.find("\n\n", begin + 1);
    return text.substr(begin + 1, end == std::string::npos ? std::string::npos : end - begin);
}

CliRun reportOf(const std::string& content, const std::vector<std::string>& options) {
    TempDir dir;
    dir.write("boards.jsonl", content);
    CliRunOptions run;
    run.cwd = dir.path();
    std::vector<std::string> args = {"report", "boards.jsonl"};
    args.insert(args.end(), options.begin(), options.end());
    return runProgram(kBuiltCli, args, run);
}

TEST(RecordReport, BothFormatsInOneSummaryWithTheSerialNumbers) {
    const CliRun run = reportOf(mixedFixture(), {});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, R"(Record   boards.jsonl
Boards   6
Passed   3
Failed   2
Stopped  1
First    2026-12-21T05:38:01.000Z
Last     2026-12-22T10:00:00.000Z

Failed by message
  BOARDS   ID  MESSAGE
       1  203  No.003 Timeout error
       1  215  No.014 Blankcheck error

By port
  PORT  BOARDS  PASSED  FAILED  STOPPED
  COM1       1       0       1        0
  COM2       5       3       1        1

Serial numbers: 3, 1 given more than once, 2 boards without one
  SERIAL  BOARDS  LINES
  SN-1         1  2
  SN-2         2  3, 6   given more than once
  SN-3         1  4

Serial numbers of failed boards: 1
  SERIAL  LINE   ID  MESSAGE
  SN-2       3  215  No.014 Blankcheck error
)");
}

struct GroupCase {
    const char* name;
    std::vector<std::string> by;
    const char* table; ///< the section "By ..."
};

void PrintTo(const GroupCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(RecordGroups, OneRowPerGroupInTheOrderOfTheValuesAMissingOneLast) {
    std::vector<std::string> options;
    for (const std::string& key : GetParam().by) {
        options.insert(options.end(), {"--by", key});
    }
    const CliRun run = reportOf(mixedFixture(), options);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string heading = [&] {
        std::string text = "By ";
        for (const std::string& key : GetParam().by) {
            text += (text == "By " ? "" : ", ") + key;
        }
        return text;
    }();
    EXPECT_EQ(section(run.out, heading), GetParam().table) << run.out;
    // The groups take the place of the ports; the rest of the summary stays.
    EXPECT_EQ(section(run.out, "By port"), "");
    EXPECT_NE(run.out.find("\nFailed by message\n"), std::string::npos);
    EXPECT_NE(run.out.find("\nSerial numbers: 3,"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RecordGroups,
    ::testing::Values(GroupCase{"Lot", {"lot"}, R"(By lot
  LOT    BOARDS  PASSED  FAILED  STOPPED   YIELD  FIRST                     LAST
  L-100       3       2       1        0   66.7%  2026-12-21T23:59:59.999Z  2026-12-22T10:00:00.000Z
  L-101       2       1       0        1  100.0%  2026-12-22T08:00:00.000Z  2026-12-22T09:00:00.000Z
  -           1       0       1        0    0.0%  2026-12-21T05:38:01.000Z  2026-12-21T05:38:01.000Z
)"},
                      // The first format's host is its station.
                      GroupCase{"Station", {"station"}, R"(By station
  STATION  BOARDS  PASSED  FAILED  STOPPED   YIELD  FIRST                     LAST
  line-pc       1       0       1        0    0.0%  2026-12-21T05:38:01.000Z  2026-12-21T05:38:01.000Z
  st-1          3       2       0        1  100.0%  2026-12-21T23:59:59.999Z  2026-12-22T09:00:00.000Z
  st-2          2       1       1        0   50.0%  2026-12-22T00:00:00.000Z  2026-12-22T10:00:00.000Z
)"},
                      GroupCase{"Operator", {"operator"}, R"(By operator
  OPERATOR  BOARDS  PASSED  FAILED  STOPPED   YIELD  FIRST                     LAST
  ann            3       2       0        1  100.0%  2026-12-21T23:59:59.999Z  2026-12-22T09:00:00.000Z
  bob            2       1       1        0   50.0%  2026-12-22T00:00:00.000Z  2026-12-22T10:00:00.000Z
  -              1       0       1        0    0.0%  2026-12-21T05:38:01.000Z  2026-12-21T05:38:01.000Z
)"},
                      // The last millisecond of a day and the first of the next, in UTC.
                      GroupCase{"Day", {"day"}, R"(By day
  DAY         BOARDS  PASSED  FAILED  STOPPED  YIELD  FIRST                     LAST
  2026-12-21       2       1       1        0  50.0%  2026-12-21T05:38:01.000Z  2026-12-21T23:59:59.999Z
  2026-12-22       4       2       1        1  66.7%  2026-12-22T00:00:00.000Z  2026-12-22T10:00:00.000Z
)"},
                      GroupCase{"LotThenStation", {"lot", "station"}, R"(By lot, station
  LOT    STATION  BOARDS  PASSED  FAILED  STOPPED   YIELD  FIRST                     LAST
  L-100  st-1          1       1       0        0  100.0%  2026-12-21T23:59:59.999Z  2026-12-21T23:59:59.999Z
  L-100  st-2          2       1       1        0   50.0%  2026-12-22T00:00:00.000Z  2026-12-22T10:00:00.000Z
  L-101  st-1          2       1       0        1  100.0%  2026-12-22T08:00:00.000Z  2026-12-22T09:00:00.000Z
  -      line-pc       1       0       1        0    0.0%  2026-12-21T05:38:01.000Z  2026-12-21T05:38:01.000Z
)"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(RecordReport, TheYieldIsThePassedAmongTheEndedToOneDecimal) {
    struct Case {
        std::size_t passed;
        std::size_t failed;
        const char* yield;
    };
    for (const Case& c :
         {Case{0, 0, "-"}, Case{2, 1, "66.7%"}, Case{1, 2, "33.3%"}, Case{1, 7, "12.5%"},
          Case{1, 15, "6.3%"}, Case{7, 0, "100.0%"}, Case{0, 7, "0.0%"},
          // Rounding would make them 100.0% and 0.0%.
          Case{1999, 1, "99.9%"}, Case{1, 1999, "0.1%"}}) {
        EXPECT_EQ(cli::yieldText(c.passed, c.failed), c.yield) << c.passed << " of " << c.failed;
    }
}

TEST(RecordReport, TheDayOfATimeIsItsDateInUtc) {
    struct Case {
        const char* time;
        const char* day; ///< empty: no day
    };
    for (const Case& c : {
             Case{"2026-12-21T23:59:59.999Z", "2026-12-21"},
             Case{"2026-12-22T00:00:00.000Z", "2026-12-22"},
             // A time with an offset: Tokyo's morning is the evening before in UTC, across a
             // year; New York's evening the next day, across a month with or without Feb 29.
             Case{"2027-01-01T08:30:00+09:00", "2026-12-31"},
             Case{"2026-02-28T20:00:00.000-05:00", "2026-03-01"},
             Case{"2028-02-28T20:00-0500", "2028-02-29"},
             Case{"2026-12-21T05:39+01", "2026-12-21"},
             // None: no zone, a date that is none, not a time.
             Case{"2026-12-21T05:39:48.123", ""},
             Case{"2026-02-29T10:00:00Z", ""},
             Case{"2026-12-21T24:00:00Z", ""},
             Case{"2026-12-21", ""},
             Case{"", ""},
         }) {
        EXPECT_EQ(cli::utcDay(c.time), c.day) << c.time;
    }
}

TEST(RecordReport, ALineOfEitherFormatReadsAsABoard) {
    const auto first = cli::readBoardLine(
        record("2026-12-21T05:38:01.000Z", R"("COM1")", "failed", "203", R"(" No.003 Timeout")"),
        7);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->line, 7U);
    EXPECT_EQ(first->station, "line-pc");
    EXPECT_EQ(first->lot + first->operatorName + first->serial + first->label + first->end, "");
    EXPECT_EQ(first->id, 203);
    EXPECT_EQ(first->seconds, "12.345");

    const auto second = cli::readBoardLine(
        secondFormat({"2026-12-22T00:00:00.000Z", "failed", quoted("L-100"), "null", quoted("bob"),
                      quoted("SN-2"), quoted("board-7 rev B")}),
        1);
    ASSERT_TRUE(second);
    // A station the line does not name is its host.
    EXPECT_EQ(second->station, "line-pc");
    EXPECT_EQ(second->lot, "L-100");
    EXPECT_EQ(second->operatorName, "bob");
    EXPECT_EQ(second->serial, "SN-2");
    EXPECT_EQ(second->label, "board-7 rev B");
    EXPECT_EQ(second->end, "2026-12-22T11:00:00.000Z");
    EXPECT_EQ(second->writeFile, "/home/line/fw/board-7.mhx");
    EXPECT_EQ(second->writeFileSha256, "9f2c");

    // A format that is no number is no record.
    const std::string line = secondFormat({"2026-12-22T00:00:00.000Z"});
    for (const char* format : {R"("record":"2")", R"("record":0)", R"("record":null)"}) {
        std::string changed = line;
        changed.replace(1, std::string(R"("record":2)").size(), format);
        EXPECT_FALSE(cli::readBoardLine(changed, 1)) << changed;
    }
}

TEST(RecordReport, ACsvFieldIsQuotedWhenItHoldsACommaAQuoteOrALineEnd) {
    struct Case {
        const char* text;
        const char* field;
    };
    for (const Case& c :
         {Case{"", ""}, Case{"L-100", "L-100"}, Case{" All OK !!", " All OK !!"},
          Case{"a,b", "\"a,b\""}, Case{"Rev \"B\"", "\"Rev \"\"B\"\"\""},
          Case{"one\ntwo", "\"one\ntwo\""}, Case{"one\rtwo", "\"one\rtwo\""},
          Case{"基板 7", "基板 7"}, Case{"-", "-"},
          Case{"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
          Case{"+1", "'+1"}, Case{"@SUM(A1)", "'@SUM(A1)"}, Case{"-2+3", "'-2+3"}}) {
        EXPECT_EQ(cli::csvField(c.text), c.field) << c.text;
    }
}

TEST(RecordReport, CsvOfEveryBoardHoldsTheTableAloneAndTellsTheRestOnStandardError) {
    const std::string content =
        record("2026-12-21T05:38:01.000Z", R"("COM1")", "failed", "203",
               R"(" No.003 Timeout error")") +
        "not a record\n" +
        secondFormat({"2026-12-22T00:00:00.000Z", "ok", quoted("L-100"), quoted("st-1"),
                      quoted("ann"), quoted("SN-2"), R"("Rev \"B\", 2\nnew line")"}) +
        secondFormat({"2026-12-22T01:00:00.000Z", "failed", quoted("L-100"), quoted("st-1"),
                      quoted("ann"), quoted("SN-2")});
    const CliRun run = reportOf(content, {"--csv"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "line,time,end,station,operator,lot,serial,label,chip,port,result,id,message,"
              "write_file,write_file_sha256,seconds\n"
              "1,2026-12-21T05:38:01.000Z,,line-pc,,,,,QK7020,COM1,failed,203,"
              "No.003 Timeout error,,,12.345\n"
              "3,2026-12-22T00:00:00.000Z,2026-12-22T11:00:00.000Z,st-1,ann,L-100,SN-2,"
              "\"Rev \"\"B\"\", 2\nnew line\",QK7020,COM2,ok,306,All OK !!,"
              "/home/line/fw/board-7.mhx,9f2c,12.5\n"
              "4,2026-12-22T01:00:00.000Z,2026-12-22T11:00:00.000Z,st-1,ann,L-100,SN-2,,QK7020,"
              "COM2,failed,215,No.014 Blankcheck error,/home/line/fw/board-7.mhx,9f2c,12.5\n");
    EXPECT_EQ(run.err,
              "zelvo-cli: boards.jsonl: serial number SN-2 is given more than once (lines 3, 4)\n"
              "zelvo-cli: boards.jsonl: Not records: 1 line (2), cut short or not written as "
              "records\n");
}

TEST(RecordReport, CsvOfTheGroups) {
    const CliRun run = reportOf(mixedFixture(), {"--by", "lot", "--by", "day", "--csv"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "lot,day,boards,passed,failed,stopped,yield_percent,first,last\n"
                       "L-100,2026-12-21,1,1,0,0,100.0,2026-12-21T23:59:59.999Z,"
                       "2026-12-21T23:59:59.999Z\n"
                       "L-100,2026-12-22,2,1,1,0,50.0,2026-12-22T00:00:00.000Z,"
                       "2026-12-22T10:00:00.000Z\n"
                       "L-101,2026-12-22,2,1,0,1,100.0,2026-12-22T08:00:00.000Z,"
                       "2026-12-22T09:00:00.000Z\n"
                       "-,2026-12-21,1,0,1,0,0.0,2026-12-21T05:38:01.000Z,"
                       "2026-12-21T05:38:01.000Z\n");
    EXPECT_EQ(run.err, "zelvo-cli: boards.jsonl: serial number SN-2 is given more than once "
                       "(lines 3, 6)\n");

    // A group of stopped boards alone has no yield: an empty field, not a number.
    const CliRun stopped =
        reportOf(secondFormat({"2026-12-22T09:00:00.000Z", "stopped", quoted("L-9")}),
                 {"--by", "lot", "--csv"});
    EXPECT_EQ(stopped.out, "lot,boards,passed,failed,stopped,yield_percent,first,last\n"
                           "L-9,1,0,0,1,,2026-12-22T09:00:00.000Z,2026-12-22T09:00:00.000Z\n");
}

TEST(RecordReport, BadKeysAndFilesThatCannotBeReadWriteNoTable) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err; ///< part of standard error
    };
    for (const Case& c : {
             Case{{"report", "boards.jsonl", "--by", "lot", "--by", "lot"}, 2, "--by lot"},
             Case{{"report", "boards.jsonl", "--by", "colour"}, 2, "colour"},
             Case{{"report", "boards.jsonl", "--by"}, 2, "--by"},
             Case{{"report", "missing.jsonl", "--csv"}, 1, "cannot read missing.jsonl"},
             Case{{"report", "/dev/null", "--csv"}, 1, "not a regular file"},
         }) {
        TempDir dir;
        dir.write("boards.jsonl", mixedFixture());
        CliRunOptions options;
        options.cwd = dir.path();
        const CliRun run = runProgram(kBuiltCli, c.args, options);
        EXPECT_EQ(run.status, c.status) << c.args.back();
        EXPECT_EQ(run.out, "") << c.args.back();
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

} // namespace
} // namespace zelvo::test
