// A stop signal in the middle of a run against a paced chip simulator: zelvo-cli ends with
// 128 + the signal's number, deletes the temporary files of its program directory, closes the
// port (the trace ends with it) and leaves no progress line half drawn on the terminal. A stop
// while a converter hangs ends the batch runner and the converter as well.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/srecord_files.h"
#include "tests/support/terminal_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kTemporaryNames[] = {"batch.bat",  "_w_o_r_k.1", "_w_o_r_k.2",  "_w_o_r_k.3",
                                           "_w_o_r_k.4", "_w_o_r_k.5", "_w_o_r_k.bin"};

/// The temporary files in the program directory `dir` and in the runs' folders inside it, and
/// those folders themselves.
std::vector<std::string> temporaryFilesIn(const fs::path& dir) {
    std::vector<std::string> found;
    for (const std::string& folder : runFolders(dir)) {
        found.push_back(folder + "/");
    }
    for (const char* name : kTemporaryNames) {
        if (fs::exists(dir / name)) {
            found.emplace_back(name);
        }
    }
    return found;
}

/// The file `name` in the first run's folder of `dir`, or an empty path when there is none.
fs::path inRunFolder(const fs::path& dir, const char* name) {
    const std::vector<std::string> folders = runFolders(dir);
    return folders.empty() ? fs::path() : dir / folders.front() / name;
}

/// Runs zelvo-cli of `ws` with standard error on a pseudo-terminal. Once `ready()` holds (it is
/// given what the terminal showed so far), sends `signals` one after the other. The signals
/// start out with their default actions, whatever the test runner was started with.
TerminalRun interruptedRun(const Workspace& ws, const std::vector<std::string>& args,
                           const std::function<bool(const std::string&)>& ready,
                           const std::vector<int>& signals,
                           std::chrono::seconds limit = std::chrono::seconds(90)) {
    std::vector<std::string> argv = {(ws.bin() / "zelvo-cli").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    TerminalRunOptions options;
    options.cwd = ws.root();
    options.defaultStopSignals = true;
    options.limit = limit;
    bool sent = false;
    options.signalsNow = [&](const std::string& terminal) {
        if (sent || !ready(terminal)) {
            return std::vector<int>{};
        }
        sent = true;
        return signals;
    };
    return runOnTerminal(argv, options);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

/// Every drawing of a progress line that a line end closes: the last one before it is whole.
void expectWholeProgressLines(const std::string& err) {
    const std::regex whole(R"([^\r\n]* \[[#.]+\] +\d+%  \d+ bytes[^\r\n]*\x1b\[K)");
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos) {
            end = err.size();
        }
        std::string line = err.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back(); // the terminal's line end is CR LF
        }
        const auto lastDrawing = line.rfind('\r');
        if (lastDrawing != std::string::npos) {
            const std::string shown = line.substr(lastDrawing + 1);
            EXPECT_TRUE(std::regex_match(shown, whole)) << "half drawn: " << shown;
        }
        start = end + 1;
    }
}

struct StopCase {
    const char* name;
    std::vector<int> signals;
    const char* when; ///< "download": while the loader goes out; "read": during the read-back
    bool json;
    int status;
    const char* signalName;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopSignal : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopSignal, EndsWithItsStatusAndLeavesNoTemporaryFile) {
    const StopCase& c = GetParam();
    Workspace ws;
    // Paced: every byte takes its time at the line rate, so the run is still going when the
    // signal comes.
    Simulator sim(ws, "EXAMPLE16", {"--pace"});
    // A few blocks of data: the write is soon over and the read-back of the whole flash begins.
    Program program;
    for (std::uint32_t i = 0; i < 1500; ++i) {
        program[0xFE0000 + i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    ws.write("fw.mhx", toSRecords(program));
    const std::string trace = (ws.root() / "trace.txt").string();
    std::vector<std::string> args = {"--chip",  "EXAMPLE16", "--clock", "4MHz",
                                     "--port",  sim.link(),  "--write", "fw.mhx",
                                     "--trace", trace,       "auto",    "read-compare"};
    if (c.json) {
        args.insert(args.begin(), "--json");
    }
    const fs::path bin = ws.bin();
    const std::string when = c.when;
    const auto ready = [&bin, &when](const std::string& err) {
        if (when == "download") {
            const fs::path batch = inRunFolder(bin, "batch.bat");
            return contains(err, "Downloading [") && !batch.empty() && fs::exists(batch);
        }
        std::error_code ignored;
        const fs::path readBack = inRunFolder(bin, "_w_o_r_k.bin");
        return !readBack.empty() && fs::exists(readBack) && fs::file_size(readBack, ignored) > 0;
    };
    const TerminalRun run = interruptedRun(ws, args, ready, c.signals);

    ASSERT_TRUE(run.signaled) << run.terminal;
    EXPECT_EQ(run.status, c.status) << run.terminal;
    EXPECT_EQ(temporaryFilesIn(bin), std::vector<std::string>{}) << run.terminal;
    EXPECT_FALSE(contains(run.out, "All OK") && contains(run.out, "Compare OK")) << run.out;
    ASSERT_FALSE(run.terminal.empty());
    EXPECT_EQ(run.terminal.back(), '\n') << "the terminal is left inside a line: " << run.terminal;
    if (c.signals.size() > 1) {
        return; // the second signal may have ended the process before the orderly stop
    }
    // A port that was opened was closed before the end: the trace's last event. (The signal can
    // come in the moment between the status line and the port's opening: then nothing was opened.)
    const std::string traced = readFile(trace);
    ASSERT_GT(traced.size(), 2U);
    if (contains(traced, " open ")) {
        const std::string lastLine = traced.substr(traced.rfind('\n', traced.size() - 2) + 1);
        EXPECT_TRUE(std::regex_match(lastLine, std::regex(R"(\d+\.\d{6} close\n)"))) << lastLine;
    } else {
        EXPECT_EQ(c.when, std::string("download")) << "the read-back runs on an open port";
    }
    expectWholeProgressLines(run.terminal);
    EXPECT_TRUE(contains(run.terminal, std::string("\nzelvo-cli: stopped by ") + c.signalName))
        << run.terminal;
    if (c.json) {
        // The stop, then the run's summary as the last line.
        const std::size_t lastStart = run.out.rfind('\n', run.out.size() - 2) + 1;
        const std::size_t stopStart = run.out.rfind('\n', lastStart - 2) + 1;
        const std::string stopEvent = run.out.substr(stopStart, lastStart - stopStart);
        EXPECT_TRUE(std::regex_match(stopEvent,
                                     std::regex(std::string(R"(\{"event":"stopped","signal":")") +
                                                c.signalName + R"(","status":)" +
                                                std::to_string(c.status) + R"(,"t":[0-9.]+\}\n)")))
            << stopEvent;
        const std::string lastEvent = run.out.substr(lastStart);
        EXPECT_TRUE(contains(lastEvent, R"({"event":"summary",)")) << lastEvent;
        EXPECT_TRUE(contains(lastEvent, R"("result":"stopped")")) << lastEvent;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopSignal,
    ::testing::Values(
        StopCase{"CtrlCWhileTheLoaderGoesOut", {SIGINT}, "download", false, 130, "SIGINT"},
        StopCase{"CtrlCDuringTheReadBack", {SIGINT}, "read", false, 130, "SIGINT"},
        StopCase{"TermDuringTheReadBackWithJson", {SIGTERM}, "read", true, 143, "SIGTERM"},
        StopCase{"CtrlCTwiceInARow", {SIGINT, SIGINT}, "read", false, 130, "SIGINT"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- a converter that never ends -----------------------------------------------------------

/// Whether `pid` is a process that has not ended (a zombie has ended).
bool processAlive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // "pid (name) state ...": the name may hold blanks and parentheses, the state follows the
    // last ')'.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

/// The processes of `pids` that have not ended, after they were given a moment to do so.
std::vector<pid_t> stillAlive(const std::vector<pid_t>& pids) {
    std::vector<pid_t> alive;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    do {
        alive.clear();
        for (const pid_t pid : pids) {
            if (processAlive(pid)) {
                alive.push_back(pid);
            }
        }
        if (!alive.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } while (!alive.empty() && Clock::now() < deadline);
    return alive;
}

struct HangCase {
    const char* name;
    std::vector<int> signals;
    bool ignoresStops; ///< the converter ignores SIGTERM, SIGINT and SIGHUP
    int status;
};

void PrintTo(const HangCase& c, std::ostream* os) {
    *os << c.name;
}

class StopWhileConverting : public ::testing::TestWithParam<HangCase> {};

TEST_P(StopWhileConverting, EndsTheBatchRunnerAndTheConverterToo) {
    const HangCase& c = GetParam();
    Workspace ws;
    Simulator sim(ws, "EXAMPLE16");
    Program program;
    for (std::uint32_t i = 0; i < 64; ++i) {
        program[0xFE0000 + i] = static_cast<std::uint8_t>(i);
    }
    ws.write("fw.mhx", toSRecords(program));
    // In place of hxcv: a converter that starts a child of its own and waits for it forever. It
    // notes the batch runner (its parent), itself and its child, once all three exist.
    const fs::path pids = ws.root() / "converter.pids";
    const fs::path converter = ws.bin() / "hxcv";
    fs::remove(converter);
    std::ofstream(converter) << "#!/bin/sh\n"
                             << (c.ignoresStops ? "trap '' TERM INT HUP\n" : "") << "sleep 600 &\n"
                             << "echo \"$PPID $$ $!\" > '" << pids.string() << ".new'\n"
                             << "mv '" << pids.string() << ".new' '" << pids.string() << "'\n"
                             << "wait\n";
    fs::permissions(converter, fs::perms::owner_all);

    const auto ready = [&pids](const std::string& err) {
        return contains(err, "Making binary file") && fs::exists(pids);
    };
    // The limit only ends a run that hangs; the stop itself takes a moment.
    const TerminalRun run = interruptedRun(ws,
                                           {"--chip", "EXAMPLE16", "--clock", "4MHz", "--port",
                                            sim.link(), "--write", "fw.mhx", "auto"},
                                           ready, c.signals, std::chrono::seconds(30));

    std::vector<pid_t> started;
    {
        std::ifstream in(pids);
        for (pid_t pid = 0; in >> pid;) {
            started.push_back(pid);
        }
    }
    const std::vector<pid_t> left = stillAlive(started);
    for (const pid_t pid : left) {
        ::kill(pid, SIGKILL); // this test's own descendants, so that a failure leaves none
    }

    ASSERT_TRUE(run.signaled) << run.terminal;
    ASSERT_EQ(started.size(), 3U) << "batch runner, converter, the converter's child";
    EXPECT_EQ(run.status, c.status) << run.terminal;
    EXPECT_EQ(left, std::vector<pid_t>{}) << "processes of the run are left";
    EXPECT_EQ(temporaryFilesIn(ws.bin()), std::vector<std::string>{}) << run.terminal;
    EXPECT_FALSE(contains(run.terminal, "No.103"))
        << "a stopped conversion is no wrong file: " << run.terminal;
    if (c.signals.size() == 1) {
        EXPECT_TRUE(contains(run.terminal, "zelvo-cli: stopped by SIG")) << run.terminal;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopWhileConverting,
    ::testing::Values(HangCase{"Term", {SIGTERM}, false, 143},
                      HangCase{"HangUp", {SIGHUP}, false, 129},
                      HangCase{"TermToAConverterThatIgnoresIt", {SIGTERM}, true, 143},
                      HangCase{"CtrlCTwice", {SIGINT, SIGINT}, true, 130}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- several boards at once ------------------------------------------------------------------

struct GangStopCase {
    const char* name;
    std::vector<int> signals;
    int status;
};

void PrintTo(const GangStopCase& c, std::ostream* os) {
    *os << c.name;
}

class GangStop : public ::testing::TestWithParam<GangStopCase> {};

// Every board has its own working folder with its read-back file in it: a stop ends them all,
// and a second one, which ends the process at once, still leaves none of their files.
TEST_P(GangStop, StopsEveryBoardAndLeavesNoBoardsFiles) {
    const GangStopCase& c = GetParam();
    Workspace ws;
    std::vector<std::unique_ptr<Simulator>> sims;
    std::vector<std::string> args = {"--chip", "EXAMPLE16", "--clock", "4MHz", "--write", "fw.mhx"};
    for (int i = 0; i < 3; ++i) {
        sims.push_back(std::make_unique<Simulator>(
            ws, "EXAMPLE16", std::vector<std::string>{"--pace"}, "sim" + std::to_string(i)));
        args.insert(args.end(), {"--port", sims.back()->link()});
    }
    Program program;
    for (std::uint32_t i = 0; i < 600; ++i) {
        program[0xFE0000 + i] = static_cast<std::uint8_t>(i * 5 + 1);
    }
    ws.write("fw.mhx", toSRecords(program));
    args.insert(args.end(), {"auto", "read-compare"});
    const fs::path bin = ws.bin();
    // Every board is reading back.
    const auto ready = [&bin](const std::string&) {
        int reading = 0;
        for (const std::string& folder : runFolders(bin)) {
            std::error_code ignored;
            const fs::path readBack = bin / folder / "_w_o_r_k.bin";
            reading += fs::exists(readBack) && fs::file_size(readBack, ignored) > 0 ? 1 : 0;
        }
        return reading == 3;
    };
    const TerminalRun run = interruptedRun(ws, args, ready, c.signals);

    ASSERT_TRUE(run.signaled) << run.terminal;
    EXPECT_EQ(run.status, c.status) << run.terminal;
    EXPECT_EQ(temporaryFilesIn(bin), std::vector<std::string>{}) << run.terminal;
    // The terminal is left at the start of a line: after a line end, or where the boards'
    // progress lines were erased.
    ASSERT_FALSE(run.terminal.empty());
    EXPECT_TRUE(run.terminal.back() == '\n' || run.terminal.ends_with("\r\033[J")) << run.terminal;
    if (c.signals.size() == 1) {
        for (const auto& sim : sims) {
            EXPECT_TRUE(contains(run.terminal, sim->link() + ": zelvo-cli: stopped by SIGINT"))
                << run.terminal;
            EXPECT_TRUE(std::regex_search(run.out, std::regex(sim->link() + " +STOPPED +- ")))
                << run.out;
        }
    }
}

// A stop while the image for every board is made: no board began, and every one has its line,
// stopped, as one board stopped before its first step has.
TEST(GangStopWhileTheImageIsMade, RecordsEveryBoardAsStopped) {
    Workspace ws;
    std::vector<std::unique_ptr<Simulator>> sims;
    const fs::path record = ws.root() / "boards.jsonl";
    std::vector<std::string> args = {"--chip",  "EXAMPLE16", "--clock",  "4MHz",
                                     "--write", "fw.mhx",    "--record", record.string()};
    for (int i = 0; i < 2; ++i) {
        sims.push_back(std::make_unique<Simulator>(ws, "EXAMPLE16", std::vector<std::string>{},
                                                   "sim" + std::to_string(i)));
        args.insert(args.end(), {"--port", sims.back()->link()});
    }
    args.insert(args.end(), {"download", "auto"});
    Program program;
    program[0xFE0000] = 1;
    ws.write("fw.mhx", toSRecords(program));
    // In place of hxcv: a converter that waits until it is stopped.
    const fs::path started = ws.root() / "converter.started";
    const fs::path converter = ws.bin() / "hxcv";
    fs::remove(converter);
    std::ofstream(converter) << "#!/bin/sh\n"
                             << "touch '" << started.string() << "'\n"
                             << "sleep 600 &\n"
                             << "wait\n";
    fs::permissions(converter, fs::perms::owner_all);
    const auto ready = [&started](const std::string& err) {
        return contains(err, "Making binary file") && fs::exists(started);
    };
    const TerminalRun run = interruptedRun(ws, args, ready, {SIGINT}, std::chrono::seconds(30));

    ASSERT_TRUE(run.signaled) << run.terminal;
    EXPECT_EQ(run.status, 130) << run.terminal;
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), sims.size()) << "one line per board";
    for (std::size_t i = 0; i < sims.size(); ++i) {
        SCOPED_TRACE(sims[i]->link());
        EXPECT_TRUE(contains(lines[i], "\"port\":\"" + sims[i]->link() + "\"")) << lines[i];
        EXPECT_TRUE(contains(lines[i], "\"result\":\"stopped\",\"id\":null")) << lines[i];
        EXPECT_TRUE(contains(lines[i], "{\"step\":\"download\",\"result\":\"not-run\",\"id\":null,"
                                       "\"message\":null,\"address\":null},"
                                       "{\"step\":\"auto\",\"result\":\"not-run\",\"id\":null,"
                                       "\"message\":null,\"address\":null}"))
            << lines[i];
        EXPECT_EQ(sims[i]->log().find("rx "), std::string::npos) << "no board began";
        EXPECT_TRUE(std::regex_search(run.out, std::regex(sims[i]->link() + " +STOPPED +- ")))
            << run.out;
    }
    EXPECT_EQ(temporaryFilesIn(ws.bin()), std::vector<std::string>{}) << run.terminal;
}

INSTANTIATE_TEST_SUITE_P(Cases, GangStop,
                         ::testing::Values(GangStopCase{"CtrlC", {SIGINT}, 130},
                                           GangStopCase{"CtrlCTwice", {SIGINT, SIGINT}, 130}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace zelvo::test
