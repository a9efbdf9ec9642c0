// zelvo-cli report FILE: the summary of a small record with boards that passed, failed and were
// stopped on two ports, a line that is no record, a blank line and a last line cut short by a
// crash; and a file that cannot be read.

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
}

} // namespace
} // namespace zelvo::test
