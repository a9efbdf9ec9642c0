// The pieces of a gang run that need no chip: how a board's record is decided from its steps,
// the shared console's lines and the end table.

#include "cli/gang.h"
#include "cli/terminal_view.h"
#include "messages/catalogue.h"
#include "platform/files.h"
#include "run/board_log.h"
#include "tests/support/played_terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::test {
namespace {

using cli::GangConsole;
using cli::OutputSettings;

/// What a C stream got, read back from its temporary file.
std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, n);
    }
    return text;
}

std::vector<Step> steps(const std::vector<std::string>& names) {
    return parseSteps(names).steps;
}

SessionReport okReport(int id) {
    return {id, Severity::Info, Outcome::Ok, {}};
}

// ---- The deciding report of a step ------------------------------------------------------------

TEST(DecidingReportTest, IsTheFirstBadReportOfAStepOrElseItsLast) {
    const std::vector<SessionReport> reports = {
        {305, Severity::Info, Outcome::Ok, {}},
        {208, Severity::Info, Outcome::None, {}},
        {215, Severity::Error, Outcome::None, {}},
        {226, Severity::Info, Outcome::Ng, {}},
    };
    EXPECT_EQ(decidingReport(reports, 0), 2U);
    EXPECT_EQ(decidingReport(reports, 3), 3U) << "an NG result";
    EXPECT_EQ(decidingReport(reports, 1), 2U) << "only the step's own reports";
    EXPECT_EQ(decidingReport({reports[0], reports[1]}, 0), 1U) << "no bad one: the last";
    EXPECT_FALSE(decidingReport(reports, 4)) << "a step that reported nothing";
}

// ---- A board's record -------------------------------------------------------------------------

struct CloseCase {
    const char* name;
    std::vector<std::string> steps;
    /// The steps that ran before the end: their results (true: ok) and deciding reports.
    std::vector<std::pair<bool, std::optional<SessionReport>>> ended;
    bool stepRunningAtEnd;
    RecordResult endResult;
    std::optional<SessionReport> cutShortBy;
    // Expected
    const char* result;
    std::vector<const char*> stepResults;
    std::optional<int> id;
    std::string message;
    std::string decidingStep; ///< the step the record names as deciding it
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class BoardLogClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(BoardLogClose, DecidesTheRunByTheStepThatEndedIt) {
    const CloseCase& c = GetParam();
    BoardRecord base;
    base.port = "COM2";
    BoardLog log(base, steps(c.steps));
    std::size_t i = 0;
    for (const auto& [ok, report] : c.ended) {
        log.stepBegins(i);
        std::vector<SessionReport> made;
        if (report) {
            made.push_back(*report);
        }
        log.stepEnded(i, ok, made, 0);
        ++i;
    }
    if (c.stepRunningAtEnd) {
        log.stepBegins(i);
    }
    const BoardRecord& record = log.close(c.endResult, nullptr, c.cutShortBy, Language::English);
    EXPECT_EQ(resultName(record.result), c.result);
    EXPECT_EQ(record.port, "COM2");
    ASSERT_EQ(record.steps.size(), c.stepResults.size());
    for (std::size_t k = 0; k < c.stepResults.size(); ++k) {
        EXPECT_EQ(resultName(record.steps[k].result), c.stepResults[k]) << record.steps[k].step;
        EXPECT_EQ(record.steps[k].step, c.steps[k]);
    }
    EXPECT_EQ(record.id, c.id);
    EXPECT_EQ(record.message, c.message);
    EXPECT_EQ(record.step, c.decidingStep);
    EXPECT_GE(record.seconds, 0.0);
}

const SessionReport kAllOk = okReport(306);
const SessionReport kCompareOk = okReport(305);
const SessionReport kBlankError{215, Severity::Error, Outcome::None, {}};
const SessionReport kPortGone{218, Severity::Fatal, Outcome::None, {}};

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardLogClose,
    ::testing::Values(CloseCase{"AllOk",
                                {"auto", "read-compare"},
                                {{true, kAllOk}, {true, kCompareOk}},
                                false,
                                RecordResult::Failed,
                                std::nullopt,
                                "ok",
                                {"ok", "ok"},
                                305,
                                " Compare OK !!",
                                "read-compare"},
                      CloseCase{"FailedStepLeavesTheRestNotRun",
                                {"auto", "read-compare"},
                                {{false, kBlankError}},
                                false,
                                RecordResult::Failed,
                                std::nullopt,
                                "failed",
                                {"failed", "not-run"},
                                215,
                                " No.014 Blankcheck error",
                                "auto"},
                      CloseCase{"FatalInTheSecondStep",
                                {"auto", "read-compare"},
                                {{true, kAllOk}},
                                true,
                                RecordResult::Failed,
                                kPortGone,
                                "failed",
                                {"ok", "failed"},
                                218,
                                std::string(catalogueText(218, Language::English)),
                                "read-compare"},
                      CloseCase{"StoppedInTheFirstStep",
                                {"auto", "read-compare"},
                                {},
                                true,
                                RecordResult::Stopped,
                                std::nullopt,
                                "stopped",
                                {"stopped", "not-run"},
                                std::nullopt,
                                "",
                                "auto"},
                      CloseCase{"StoppedAfterEveryStepEndedOkIsOk",
                                {"download"},
                                {{true, okReport(307)}},
                                false,
                                RecordResult::Stopped,
                                std::nullopt,
                                "ok",
                                {"ok"},
                                307,
                                " Download OK !!",
                                "download"},
                      CloseCase{"FatalAfterEveryStepEndedOkIsFailed",
                                {"download"},
                                {{true, okReport(307)}},
                                false,
                                RecordResult::Failed,
                                kPortGone,
                                "failed",
                                {"ok"},
                                218,
                                std::string(catalogueText(218, Language::English)),
                                ""},
                      CloseCase{"RefusedBeforeAnyStep",
                                {"auto", "read-compare"},
                                {},
                                false,
                                RecordResult::Failed,
                                SessionReport{403, Severity::Error, Outcome::None, {}},
                                "failed",
                                {"not-run", "not-run"},
                                403,
                                std::string(catalogueText(403, Language::English)),
                                ""}),
    [](const ::testing::TestParamInfo<CloseCase>& param) { return std::string(param.param.name); });

TEST(BoardLogTest, TakesTheWriteFileAndImageFromWhatTheRunProgrammed) {
    BoardLog log({}, steps({"auto"}));
    log.stepBegins(0);
    log.stepEnded(0, true, {kAllOk}, 0);
    const PreparedImage image{"/lab/fw.mhx", 1234, "aa", "/lab/fw.BIN", "/run/_w_o_r_k.img", "bb"};
    const BoardRecord& record =
        log.close(RecordResult::Failed, &image, std::nullopt, Language::English);
    EXPECT_EQ(record.writeFile, "/lab/fw.mhx");
    EXPECT_EQ(record.writeFileSize, 1234U);
    EXPECT_EQ(record.writeFileSha256, "aa");
    EXPECT_EQ(record.imageSha256, "bb");
}

// ---- The console ------------------------------------------------------------------------------

class GangConsoleTest : public ::testing::Test {
protected:
    GangConsoleTest() {
        settings.out = out;
        settings.err = err;
    }
    ~GangConsoleTest() override {
        std::fclose(out);
        std::fclose(err);
    }
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    OutputSettings settings;
};

TEST_F(GangConsoleTest, InALogEveryLineOfABoardStartsWithItsPortAndJsonCarriesIt) {
    GangConsole console(settings, {"COM1", "/dev/ttyUSB7"}, 80);
    console.board(1).line(err, "ERROR !!\n No.014 Blankcheck error");
    console.board(0).line(out, " All OK !!");
    console.board(0).json(JsonLine().field("event", "status").field("text", " Erasing "));
    console.board(0).drawProgress("never drawn in a log");
    console.setBoardState(0, "OK");
    EXPECT_EQ(contents(err), "/dev/ttyUSB7: ERROR !!\n/dev/ttyUSB7:  No.014 Blankcheck error\n");
    EXPECT_TRUE(std::regex_match(
        contents(out),
        std::regex(R"(COM1:  All OK !!\n\{"event":"status","text":" Erasing ","port":"COM1",)"
                   R"("t":[0-9.]+\}\n)")))
        << contents(out);
}

TEST_F(GangConsoleTest, OnATerminalMessagesScrollAboveOneProgressLinePerBoard) {
    settings.terminal = true;
    GangConsole console(settings, {"COM1", "COM12"}, 30);
    console.board(0).drawProgress("Erasing [####....]  50%");
    const std::string afterDraw = contents(err);
    // Both boards' lines, the ports padded to one width, each cut to the terminal's width less one.
    EXPECT_EQ(afterDraw, "COM1:  Erasing [####....]  50\033[K\n"
                         "COM12: \033[K\n")
        << "a line of 30 columns would wrap";
    console.board(1).line(err, "zelvo-cli: note: hello");
    const std::string afterLine = contents(err).substr(afterDraw.size());
    EXPECT_EQ(afterLine, "\033[2A\r\033[J"
                         "COM12: zelvo-cli: note: hello\n"
                         "COM1:  Erasing [####....]  50\033[K\n"
                         "COM12: \033[K\n");
    console.close();
    EXPECT_EQ(contents(err).substr(afterDraw.size() + afterLine.size()), "\033[2A\r\033[J");
}

TEST_F(GangConsoleTest, BoardsOnManyThreadsNeverMixTheirLines) {
    constexpr int kBoards = 4;
    constexpr int kLines = 500;
    std::vector<std::string> ports;
    for (int b = 0; b < kBoards; ++b) {
        ports.push_back("COM" + std::to_string(b + 1));
    }
    GangConsole console(settings, ports, 80);
    std::vector<std::thread> threads;
    for (int b = 0; b < kBoards; ++b) {
        threads.emplace_back([&console, b] {
            for (int i = 0; i < kLines; ++i) {
                console.board(static_cast<std::size_t>(b))
                    .json(JsonLine().field("event", "progress").field("position", i));
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const std::string text = contents(out);
    std::vector<int> next(kBoards, 0);
    double lastStamp = 0;
    std::size_t begin = 0;
    int lines = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(begin, end - begin);
        const std::size_t port = line.find("\"port\":\"COM");
        ASSERT_NE(port, std::string::npos) << line;
        const int board = line[port + 11] - '1';
        const std::string start =
            "{\"event\":\"progress\",\"position\":" + std::to_string(next[board]++) +
            ",\"port\":\"COM" + std::to_string(board + 1) + "\",\"t\":";
        EXPECT_EQ(line.substr(0, start.size()), start);
        // Stamped as written: the stamps grow from line to line, whichever board wrote it.
        const double t = std::strtod(line.c_str() + std::min(start.size(), line.size()), nullptr);
        EXPECT_GE(t, lastStamp) << line;
        lastStamp = t;
        begin = end + 1;
        ++lines;
    }
    EXPECT_EQ(lines, kBoards * kLines);
}

/// "COM1" to "COMn".
std::vector<std::string> comPorts(int count) {
    std::vector<std::string> ports;
    for (int i = 1; i <= count; ++i) {
        ports.push_back("COM" + std::to_string(i));
    }
    return ports;
}

TEST_F(GangConsoleTest, TheProgressBlockAlwaysFitsTheTerminalAndLeavesNoCopiesBehind) {
    // A block taller than the terminal cannot be gone back over: every redraw would leave a copy
    // of its top in the scrollback, and the boards at its top would never be seen.
    struct Case {
        int boards;
        int rows;
        int columns;
        GangConsole::Form form;
    };
    const Case cases[] = {
        {12, 10, 80, GangConsole::Form::Condensed}, // two boards a line, six lines
        {9, 10, 80, GangConsole::Form::Lines},      // nine lines and the cursor's row
        {10, 10, 80, GangConsole::Form::Condensed}, // one line too many for a line each
        {24, 5, 140, GangConsole::Form::Condensed}, // six boards a line
        {24, 5, 120, GangConsole::Form::Log},       // six a line would cut their texts too short
        {40, 10, 80, GangConsole::Form::Log},       // four a line would cut their texts too short
        {12, 10, 30, GangConsole::Form::Log},       // too narrow for two a line
        {12, 1, 80, GangConsole::Form::Log},        // no row above the cursor's
        {12, 0, 80, GangConsole::Form::Lines},      // a terminal of unknown height
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.boards) + " boards, " + std::to_string(c.rows) + "x" +
                     std::to_string(c.columns));
        std::FILE* stream = std::tmpfile();
        OutputSettings terminal = settings;
        terminal.terminal = true;
        terminal.err = stream;
        const std::vector<std::string> ports = comPorts(c.boards);
        GangConsole console(terminal, ports, c.columns, c.rows);
        EXPECT_EQ(console.form(), c.form);
        EXPECT_EQ(console.settings().terminal, console.form() != GangConsole::Form::Log);

        // Every board draws its progress a few times, the messages of two boards come between,
        // and each board ends with its state.
        const auto progress = [&](std::size_t board, int percent) {
            const std::string text = "Writing  " + std::to_string(percent) + "%";
            EXPECT_LE(displayWidth(text), console.board(board).progressColumns());
            console.board(board).drawProgress(text);
        };
        for (int percent = 10; percent <= 90; percent += 40) {
            for (std::size_t b = 0; b < ports.size(); ++b) {
                progress(b, percent + static_cast<int>(b));
            }
            console.board(1).line(stream, "a message of COM2 at " + std::to_string(percent));
            console.line(stream, "a line of the gang's own");
        }
        for (std::size_t b = 0; b + 1 < ports.size(); ++b) {
            console.setBoardState(b, "OK");
        }
        progress(ports.size() - 1, 99);
        const std::string text = contents(stream);
        if (console.form() == GangConsole::Form::Log) {
            // Nothing drawn in place: the lines as in a log.
            EXPECT_EQ(text.find('\033'), std::string::npos);
            EXPECT_EQ(text.find("Writing"), std::string::npos);
            EXPECT_NE(text.find("COM2: a message of COM2 at 90\n"), std::string::npos);
            std::fclose(stream);
            continue;
        }
        PlayedTerminal played(c.rows > 0 ? c.rows : c.boards + 10, c.columns);
        played.feed(text);
        std::string shown;
        for (const std::string& line : played.screen) {
            EXPECT_LT(static_cast<int>(line.size()), c.columns) << line;
            shown += line + "\n";
        }
        const std::vector<std::string> lines = played.allLines();
        const auto count = [&lines](const std::regex& pattern) {
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find("a message") == std::string::npos &&
                       std::regex_search(line, pattern);
            });
        };
        // The messages, each once and in order, and not a single copy of the block besides the
        // one on the screen: every board's last state shows once.
        std::vector<std::string> messages;
        for (const std::string& line : lines) {
            if (line.find("a message") != std::string::npos ||
                line.find("own") != std::string::npos) {
                messages.push_back(line);
            }
        }
        EXPECT_EQ(messages, (std::vector<std::string>{
                                "COM2: a message of COM2 at 10", "a line of the gang's own",
                                "COM2: a message of COM2 at 50", "a line of the gang's own",
                                "COM2: a message of COM2 at 90", "a line of the gang's own"}));
        for (std::size_t b = 0; b < ports.size(); ++b) {
            const std::string state = b + 1 < ports.size() ? "OK" : "Writing  99%";
            EXPECT_EQ(count(std::regex(ports[b] + ": +" + state + "( |$)")), 1)
                << ports[b] << " on the screen\n"
                << shown;
            EXPECT_EQ(count(std::regex(ports[b] + ": ")), 1) << ports[b] << " more than once";
        }
        // Closed, the block is gone.
        console.close();
        played.feed(contents(stream).substr(text.size()));
        std::fclose(stream);
        for (const std::string& line : played.screen) {
            EXPECT_EQ(line.find("COM1: "), std::string::npos) << line;
        }
    }
}

// ---- The image's output, which no session holds ----------------------------------------------

TEST(SessionlessStatusTest, ShowsAsASessionsStatusInALogInJsonAndOnATerminal) {
    // The gang's image is made without a session: its view is told the status, a refusal and
    // the status cleared after it, and shows them as it shows a session's preparation.
    struct Case {
        const char* name;
        bool json;
        bool terminal;
        std::string err; ///< what standard error gets, as a regular expression
        std::string out; ///< the same for standard output
    };
    const std::string line = "Making binary file\\n";
    const std::string bar = R"(\rMaking binary file \[\.+\]   0%  0 bytes\x1b\[K)";
    const std::string box = R"(ERROR !!\n  No\.103 Wrong "Write File"\.\n)";
    const Case cases[] = {
        {"Log", false, false, line + box, ""},
        {"Json", true, false, line + box,
         R"(\{"event":"status","text":" Making binary file","t":[0-9.]+\}\n)"
         R"(\{"event":"message","id":403,"severity":"error","outcome":"none",[^\n]*\n)"
         R"(\{"event":"status","text":"","t":[0-9.]+\}\n)"},
        // A progress line that stays at its start, finished before the box.
        {"Terminal", false, true, bar + bar + "\\n" + box, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        OutputSettings settings;
        settings.json = c.json;
        settings.terminal = c.terminal;
        settings.out = out;
        settings.err = err;
        {
            cli::TerminalView view(settings, [] { return std::uint64_t{0}; });
            view.statusChanged(" Making binary file");
            view.repaint();
            const SessionReport refusal{msg::WrongWriteFile, Severity::Error, Outcome::None, {}};
            view.reported(refusal, composeMessage(refusal.id, refusal.severity, refusal.outcome,
                                                  Language::English, refusal.detail));
            view.statusChanged("");
            view.finish();
        }
        EXPECT_TRUE(std::regex_match(contents(err), std::regex(c.err))) << contents(err);
        EXPECT_TRUE(std::regex_match(contents(out), std::regex(c.out))) << contents(out);
        std::fclose(out);
        std::fclose(err);
    }
}

// ---- The table ----------------------------------------------------------------------------------

TEST(OutcomeTableTest, LinesUpPortResultMessageAndTime) {
    const std::string table = cli::outcomeTable({
        {"COM1", RecordResult::Ok, 305, " Compare OK !!", 42.04, "read-compare", "", {}, ""},
        {"/dev/ttyUSB10",
         RecordResult::Failed,
         215,
         " No.014 Blankcheck error",
         3.96,
         "",
         "",
         {},
         ""},
        {"COM3", RecordResult::Stopped, std::nullopt, "", 61.5, "", "", {}, ""},
    });
    EXPECT_EQ(table, "PORT           RESULT   MESSAGE                      TIME\n"
                     "COM1           OK       305 Compare OK !!            0:42.0\n"
                     "/dev/ttyUSB10  FAILED   215 No.014 Blankcheck error  0:04.0\n"
                     "COM3           STOPPED  -                            1:01.5\n");
}

TEST(OutcomeTableTest, ABoardsSerialNumberFollowsItsMessage) {
    const cli::BoardOutcome ok{"COM1", RecordResult::Ok, 306, " All OK !!", 2.0, "auto", "", {},
                               ""};
    const cli::BoardOutcome failed{
        "COM2", RecordResult::Failed, 215, " No.014 Blankcheck error", 1.0, "auto", "", {}, ""};
    const cli::BoardOutcome none{
        "COM3", RecordResult::Failed, 220, " No.017 File access error", 0.5, "auto", "", {}, ""};
    const std::string widest = "215 No.014 Blankcheck error (in auto)  serial 1042";
    const auto row = [&](const std::string& left, const std::string& message,
                         const std::string& time) {
        return left + message + std::string(widest.size() + 2 - message.size(), ' ') + time + "\n";
    };
    EXPECT_EQ(cli::outcomeTable({ok, failed, none}, {"1041", "1042", ""}),
              row("PORT  RESULT  ", "MESSAGE", "TIME") +
                  row("COM1  OK      ", "306 All OK !!  serial 1041", "0:02.0") +
                  row("COM2  FAILED  ", widest, "0:01.0") +
                  row("COM3  FAILED  ", "220 No.017 File access error (in auto)", "0:00.5"));
}

// A board that did not end OK says where: the step, the box's detail line and the address; one
// whose record line is lost says so, whatever its result.
TEST(OutcomeTableTest, NamesTheStepTheDetailTheAddressAndALostRecordLine) {
    const std::string table = cli::outcomeTable({
        {"COM1", RecordResult::Failed, 303, " Write+Verify  fatal error", 2.0, "auto",
         "the loader answered 0x34", 0xFD0200U, ""},
        {"COM2",
         RecordResult::Ok,
         305,
         " Compare OK !!",
         3.0,
         "read-compare",
         "",
         {},
         "cannot append to the record file /r.jsonl: No space left on device"},
        {"COM3", RecordResult::Stopped, std::nullopt, "", 1.0, "read-compare", "", {}, ""},
    });
    // The message column is as wide as its widest text, and two blanks.
    const auto row = [](const std::string& left, const std::string& message,
                        const std::string& time) {
        return left + message + std::string(87 - message.size(), ' ') + time + "\n";
    };
    EXPECT_EQ(table,
              row("PORT  RESULT   ", "MESSAGE", "TIME") +
                  row("COM1  FAILED   ",
                      "303 Write+Verify  fatal error (in auto, at FD0200H): the loader answered "
                      "0x34",
                      "0:02.0") +
                  row("COM2  OK       ",
                      "305 Compare OK !!; cannot append to the record file /r.jsonl: No space "
                      "left on device",
                      "0:03.0") +
                  row("COM3  STOPPED  ", "- (in read-compare)", "0:01.0"));
}

} // namespace
} // namespace zelvo::test
