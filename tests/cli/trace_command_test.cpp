// zelvo-cli trace FILE: the decoded trace (link/trace_reader.h, tested in
// tests/link/trace_reader_test.cpp) as the command prints it, with its columns, where it went
// wrong and the damaged lines, on traces written here line by line; and the command's files and
// refusals.

#include "cli/line_limit.h"
#include "cli/trace_command.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

const std::filesystem::path kBuiltCli = ZELVO_CLI_PATH;

DecodedTrace decode(const std::string& text) {
    std::istringstream in(text);
    return decodeTrace(in);
}

TEST(TraceCommand, TheFormattedTraceAlignsItsColumnsAndEndsWithWhereItWentWrong) {
    TraceText t;
    t.event("step download").event(std::string("open ") + kTracePort + " 9600 ok");
    t.at(0.25).out({0x18}).silence(62, 0.1).event("close");
    const std::string expected =
        "Trace t.txt, format 2\n"
        "    time  step      exchange (> to the chip, < from it, = the port, !! went wrong)\n"
        "0.000000  download  = step download\n"
        "0.000001  download  = open /dev/ttyUSB0 at 9600 bit/s\n"
        "0.250000  download  > 18 sync\n"
        "6.450000  download  !! no reply to the sync within 6.200 s (62 empty reads): time-out, "
        "No.003 Timeout error\n"
        "6.450001  download  = close\n"
        "\n"
        "Went wrong at 6.450000 in step download (trace line 4): no reply to the sync within "
        "6.200 s (62 empty reads): time-out, No.003 Timeout error\n";
    EXPECT_EQ(cli::formatTrace("t.txt", decode(t.str())), expected);

    TraceText ok;
    ok.download();
    const std::string text = cli::formatTrace("ok.txt", decode(ok.str()));
    EXPECT_NE(text.find("\nNothing went wrong on the line.\n"), std::string::npos) << text;
}

TEST(TraceCommand, TheEndNamesTheFirstProblemAndCountsTheOthers) {
    // Two problems, the second after the first: the end names the first, with its time, step
    // and trace line, and counts the rest.
    TraceText t;
    t.event("step download").event(std::string("open ") + kTracePort + " 9600 ok");
    t.out({0x77}).event("open /dev/ttyUSB9 9600 not found").event("open /dev/x 9600 busy");
    const std::string text = cli::formatTrace("t.txt", decode(t.str()));
    EXPECT_NE(text.find("\nWent wrong at 0.000002 in step download (trace line 4): > 77: no "
                        "frame this program sends\n2 more lines marked !! after it\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Nothing went wrong"), std::string::npos) << text;

    // A trace of another board names it; one of a later format says how it was read.
    DecodedTrace later = decode("# zelvo-cli trace 7 of COM3: seconds since start\n");
    ASSERT_TRUE(later.isTrace);
    EXPECT_EQ(
        cli::formatTrace("b.txt", later)
            .rfind("Trace b.txt of COM3, format 7 (newer than this program: read as format 2)\n",
                   0),
        0U);
    EXPECT_EQ(cli::formatTrace("o.txt", decode(std::string(kOldTraceHeading) + "\n"))
                  .rfind("Trace o.txt, format 1 (no step lines)\n", 0),
              0U);
}

TEST(TraceCommand, TheEndCountsTheDamagedLinesWhichAreNoPointWhereItWentWrong) {
    TraceText t;
    t.event("open /dev/ttyUSB0 9600 ok");
    t.raw(std::string("garbage \x01\xFF here\n", 16));
    t.raw("0.5 > 18\n");                // a time without its six digits
    t.raw("0.250000 > 1\n");            // a byte cut short
    t.raw("0.250000 open /dev/x 96\n"); // an open cut short
    t.raw("\n");
    t.at(0.25).out({0x18}).in({0x11});
    t.raw("0.3000"); // the last line, cut in the middle by a crash

    const DecodedTrace decoded = decode(t.str());
    ASSERT_TRUE(decoded.isTrace);
    const std::string formatted = cli::formatTrace("t.txt", decoded);
    EXPECT_NE(formatted.find("\n6 damaged lines (no trace events): 3 4 5 6 7 10\n"),
              std::string::npos)
        << formatted;
    // A damaged line is no point where the exchange went wrong.
    EXPECT_NE(formatted.find("\nNothing went wrong on the line.\n"), std::string::npos)
        << formatted;
}

TEST(TraceCommand, TheCommandReadsEachBoardsTraceAndRefusesWhatIsNoTrace) {
    TempDir dir;
    TraceText first("# zelvo-cli trace 2 of COM1: seconds since start, > to the chip, < from it, "
                    "step NAME as it begins");
    first.event("step download").download();
    TraceText second("# zelvo-cli trace 2 of COM2: seconds since start, > to the chip, < from it, "
                     "step NAME as it begins");
    second.event("step download").event("open /dev/ttyUSB1 9600 ok").out({0x18});
    dir.write("trace-1.txt", first.str());
    dir.write("trace-2.txt", second.str());
    dir.write("hello.txt", "hello\n0.000000 > 18\n");
    dir.write("empty.txt", "");
    CliRunOptions options;
    options.cwd = dir.path();

    // The name the run was given stands for the boards' numbered files, in their order.
    const CliRun gang = runProgram(kBuiltCli, {"trace", "trace.txt"}, options);
    EXPECT_EQ(gang.status, 0) << gang.err;
    EXPECT_EQ(gang.err, "");
    const auto one = gang.out.find("Trace trace-1.txt of COM1, format 2\n");
    const auto two = gang.out.find("\nTrace trace-2.txt of COM2, format 2\n");
    ASSERT_NE(one, std::string::npos) << gang.out;
    ASSERT_NE(two, std::string::npos) << gang.out;
    EXPECT_LT(one, two);
    // Each file is read on its own: only the second board's trace ends in a wait.
    const auto fine = gang.out.find("\nNothing went wrong on the line.\n");
    EXPECT_TRUE(fine > one && fine < two) << gang.out;
    const auto wrong = gang.out.find("\nWent wrong at 0.000002 in step download (trace line 4): "
                                     "the trace ends while waiting for the reply to the sync");
    EXPECT_TRUE(wrong != std::string::npos && wrong > two) << gang.out;
    EXPECT_EQ(gang.out.find("Went wrong"), gang.out.rfind("Went wrong")) << gang.out;

    const CliRun named = runProgram(kBuiltCli, {"trace", "trace-2.txt", "trace-1.txt"}, options);
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_LT(named.out.find("Trace trace-2.txt"), named.out.find("Trace trace-1.txt"));

    struct Refused {
        const char* file;
        const char* says;
    };
    for (const Refused& r : {Refused{"missing.txt", "zelvo-cli: cannot read missing.txt: "},
                             Refused{"hello.txt", "hello.txt is no zelvo-cli trace"},
                             Refused{"empty.txt", "empty.txt is no zelvo-cli trace"},
                             Refused{".", "zelvo-cli: cannot read .: "}}) {
        const CliRun run = runProgram(kBuiltCli, {"trace", r.file}, options);
        EXPECT_EQ(run.status, 1) << r.file;
        EXPECT_EQ(run.out, "") << r.file;
        EXPECT_NE(run.err.find(r.says), std::string::npos) << r.file << ": " << run.err;
    }
    // One unreadable file among good ones: the good ones are shown, the status says it.
    const CliRun mixed = runProgram(kBuiltCli, {"trace", "missing.txt", "trace-1.txt"}, options);
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.out.find("Trace trace-1.txt of COM1"), std::string::npos) << mixed.out;

    EXPECT_EQ(runProgram(kBuiltCli, {"--json", "trace", "trace.txt"}, options).status, 2);
    EXPECT_EQ(runProgram(kBuiltCli, {"trace"}, options).status, 2);
}

TEST(TraceCommand, ALineLongerThanATraceLineCanBeEndsTheTraceWithItsNumber) {
    TempDir dir;
    TraceText trace("# zelvo-cli trace 2: seconds since start, > to the chip, < from it, step "
                    "NAME as it begins");
    trace.event("step download");
    const std::string longest(cli::kMaxTraceLineBytes, 'x');
    dir.write("longest.txt", trace.str() + longest + "\n0.000100 > 18\n");
    dir.write("longer.txt", trace.str() + "0.000100 > 18\n" + longest + "x\n");
    CliRunOptions options;
    options.cwd = dir.path();

    const CliRun fine = runProgram(kBuiltCli, {"trace", "longest.txt"}, options);
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_NE(fine.out.find("1 damaged line (no trace events): 3\n"), std::string::npos)
        << fine.out.substr(0, 500);

    const CliRun refused = runProgram(kBuiltCli, {"trace", "longer.txt"}, options);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "zelvo-cli: longer.txt: line 4 is longer than a trace line can be "
                           "(65536 bytes)\n");
}

} // namespace
} // namespace zelvo::test
