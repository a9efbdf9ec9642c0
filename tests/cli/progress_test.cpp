// Progress as users and scripts see it, against the chip simulator: on a narrow terminal (a
// pseudo-terminal of a given width, standard output on it too) no progress line wraps and every
// message starts a line of its own; in a log every tenth is one line with the operation, the
// percentage and the time taken so far; Write + Verify's time left is about right from its first
// blocks; the JSON events carry a time stamp that never goes back and end with a summary.

#include "tests/cli/json_check.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/srecord_files.h"
#include "tests/support/terminal_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kChip = "EXAMPLE16";
constexpr std::uint32_t kFlashStart = 0xFE0000;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

/// A program with one data block at every `every`th block from block `first` on, `count`
/// blocks in all: most of the flash stays empty, and the data is far from its start.
Program spreadBlocks(int first, int every, int count) {
    Program program;
    for (int b = 0; b < count; ++b) {
        const std::uint32_t base =
            kFlashStart + static_cast<std::uint32_t>((first + b * every) * 512);
        for (std::uint32_t i = 0; i < 512; i += 3) {
            program[base + i] = static_cast<std::uint8_t>(b * 31 + i);
        }
    }
    return program;
}

// ---- a run on a pseudo-terminal ---------------------------------------------------------------

/// zelvo-cli of `ws` with standard error on a pseudo-terminal `columns` wide; standard output
/// there too when `outOnTerminal`, else a pipe.
TerminalRun cliOnTerminal(const Workspace& ws, const std::vector<std::string>& args, int columns,
                          bool outOnTerminal) {
    std::vector<std::string> argv = {(ws.bin() / "zelvo-cli").string()};
    const std::vector<std::string> full = ws.withFirstClock(args);
    argv.insert(argv.end(), full.begin(), full.end());
    TerminalRunOptions options;
    options.cwd = ws.root();
    options.columns = columns;
    options.outOnTerminal = outOnTerminal;
    return runOnTerminal(argv, options);
}

/// What a terminal `columns` wide does with the text: the column each byte is written at, and
/// where a progress drawing (the text from a carriage return that starts no new line to the
/// clearing of the rest of the line) went past the last column.
struct Screen {
    std::vector<int> columnAt;
    std::vector<std::string> overlong; ///< the drawings that wrapped
    int widestDrawing = 0;
};

Screen play(const std::string& text, int columns) {
    Screen screen;
    screen.columnAt.resize(text.size() + 1, 0);
    int column = 0;
    bool drawing = false;
    std::size_t drawingStart = 0;
    bool wrappedThisDrawing = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        screen.columnAt[i] = column;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < text.size() &&
                   (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ';')) {
                ++end;
            }
            for (std::size_t k = i + 1; k <= end && k < text.size(); ++k) {
                screen.columnAt[k] = column;
            }
            // A drawing ends where the rest of its line is cleared.
            if (drawing && wrappedThisDrawing) {
                screen.overlong.push_back(text.substr(drawingStart, i - drawingStart));
            }
            i = end; // the cursor stays in its column for K, J and A
            drawing = false;
            wrappedThisDrawing = false;
            continue;
        }
        if (c == '\r' || c == '\n') {
            column = 0;
            const bool startsDrawing = c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n');
            if (drawing && wrappedThisDrawing) {
                screen.overlong.push_back(text.substr(drawingStart, i - drawingStart));
            }
            drawing = startsDrawing;
            drawingStart = i + 1;
            wrappedThisDrawing = false;
            continue;
        }
        if (c < 0x20 || (c & 0xC0) == 0x80) {
            continue; // control characters and the continuation bytes of UTF-8 take no column
        }
        if (column >= columns) {
            column = 0; // the terminal wraps
            wrappedThisDrawing = wrappedThisDrawing || drawing;
        }
        ++column;
        if (drawing) {
            screen.widestDrawing = std::max(screen.widestDrawing, column);
        }
    }
    screen.columnAt[text.size()] = column;
    return screen;
}

struct NarrowCase {
    const char* name;
    int columns;
    std::vector<std::string> steps;
    std::vector<std::string> simOptions;
    bool json;
    int status;
    /// Texts that begin a message: each must start a line on the terminal.
    std::vector<std::string> messages;
};

void PrintTo(const NarrowCase& c, std::ostream* os) {
    *os << c.name;
}

class NarrowTerminal : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowTerminal, NoProgressLineWrapsAndEveryMessageStartsALine) {
    const NarrowCase& c = GetParam();
    Workspace ws;
    Simulator sim(ws, kChip, c.simOptions);
    ws.write("fw.mhx", toSRecords(spreadBlocks(100, 3, 40)));
    std::vector<std::string> args = {"--chip", kChip, "--port", sim.link(), "--write", "fw.mhx"};
    if (c.json) {
        args.insert(args.begin(), "--json");
    }
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    const TerminalRun run = cliOnTerminal(ws, args, c.columns, true);
    ASSERT_EQ(run.status, c.status) << run.terminal;

    const Screen screen = play(run.terminal, c.columns);
    EXPECT_EQ(screen.overlong, std::vector<std::string>{}) << "progress lines that wrapped";
    EXPECT_LE(screen.widestDrawing, c.columns);
    EXPECT_GT(screen.widestDrawing, 0) << "no progress drawn: " << run.terminal;
    for (const std::string& message : c.messages) {
        std::size_t found = 0;
        for (std::size_t at = run.terminal.find(message); at != std::string::npos;
             at = run.terminal.find(message, at + 1)) {
            ++found;
            EXPECT_EQ(screen.columnAt[at], 0)
                << "\"" << message << "\" lands inside a line: "
                << run.terminal.substr(run.terminal.rfind('\n', at) + 1,
                                       at - run.terminal.rfind('\n', at) + 40);
        }
        EXPECT_GT(found, 0U) << message << " never came: " << run.terminal;
    }
    // The terminal is left at the start of a line.
    EXPECT_EQ(screen.columnAt.back(), 0) << run.terminal;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NarrowTerminal,
    ::testing::Values(
        NarrowCase{"AutoAndReadCompareIn40Columns",
                   40,
                   {"auto", "read-compare"},
                   {},
                   false,
                   0,
                   {" All OK !!", " Compare OK !!"}},
        NarrowCase{"JsonEventsOnTheSameTerminalIn40Columns",
                   40,
                   {"auto", "read-compare"},
                   {},
                   true,
                   0,
                   {"{\"event\":"}},
        // The chip refuses every block: the fatal error comes in the middle of Write + Verify.
        NarrowCase{"AFatalErrorInTheMiddleOfAWriteIn40Columns",
                   40,
                   {"download", "write-verify"},
                   {"--answer", "write-data:*=2"},
                   false,
                   1,
                   {" Download OK !!", "ERROR !!"}},
        NarrowCase{"AutoIn24Columns", 24, {"auto"}, {}, false, 0, {" All OK !!"}}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- the time left -------------------------------------------------------------------------

/// The figures of one progress drawing of `operation`: percent, time left in seconds (when it
/// shows one), whether it shows the time taken.
struct Drawing {
    int percent = -1;
    std::optional<int> left;
    bool done = false;
    Clock::time_point at;
};

int clockSeconds(const std::string& text) {
    const auto colon = text.find(':');
    return std::stoi(text.substr(0, colon)) * 60 + std::stoi(text.substr(colon + 1));
}

std::vector<Drawing> drawingsOf(const TerminalRun& run, const std::string& operation) {
    std::vector<Drawing> drawings;
    const std::regex figures(R"((\d+)%.*?(?:(\d+:\d\d) left|in (\d+:\d\d))?\x1b\[K)");
    std::size_t arrival = 0;
    for (std::size_t at = run.terminal.find('\r' + operation); at != std::string::npos;
         at = run.terminal.find('\r' + operation, at + 1)) {
        const std::size_t end = run.terminal.find("\033[K", at);
        if (end == std::string::npos) {
            break;
        }
        std::smatch m;
        const std::string shown = run.terminal.substr(at + 1, end + 3 - at - 1);
        if (!std::regex_search(shown, m, figures)) {
            continue;
        }
        while (arrival < run.arrivals.size() && run.arrivals[arrival].first < end + 3) {
            ++arrival;
        }
        Drawing d;
        d.percent = std::stoi(m[1]);
        if (m[2].matched) {
            d.left = clockSeconds(m[2]);
        }
        d.done = m[3].matched;
        d.at = arrival < run.arrivals.size() ? run.arrivals[arrival].second
                                             : run.arrivals.back().second;
        drawings.push_back(d);
    }
    return drawings;
}

// The image's data lies in the second half of the flash: the bar of the window stands at 75%
// when the first block goes out, yet nearly all the work is still to come.
TEST(TimeLeft, WriteVerifyEstimatesFromTheDataBlocksFromTheStart) {
    Workspace ws;
    // Every block's verify takes its time, so that the write is long enough to estimate.
    Simulator sim(ws, kChip, {"--delay", "write-data:*=200"});
    ws.write("fw.mhx", toSRecords(spreadBlocks(136, 4, 30)));
    const TerminalRun run = cliOnTerminal(
        ws,
        {"--chip", kChip, "--port", sim.link(), "--write", "fw.mhx", "download", "write-verify"},
        80, false);
    ASSERT_EQ(run.status, 0) << run.terminal;
    const std::vector<Drawing> drawings = drawingsOf(run, "Writing+Verifing");
    ASSERT_FALSE(drawings.empty()) << run.terminal;
    const auto firstEstimate =
        std::find_if(drawings.begin(), drawings.end(), [](const Drawing& d) { return d.left; });
    const auto finished =
        std::find_if(drawings.begin(), drawings.end(), [](const Drawing& d) { return d.done; });
    ASSERT_NE(firstEstimate, drawings.end()) << run.terminal;
    ASSERT_NE(finished, drawings.end()) << run.terminal;
    // The estimate comes early, while most of the work is still ahead ...
    EXPECT_LE(firstEstimate->percent, 50) << run.terminal;
    // ... and within a factor of the time it really took (the figure is in whole seconds).
    const double remaining =
        std::chrono::duration<double>(finished->at - firstEstimate->at).count();
    ASSERT_GT(remaining, 2.0) << "the write was too quick to tell";
    EXPECT_GE(*firstEstimate->left, remaining / 3 - 1) << run.terminal;
    EXPECT_LE(*firstEstimate->left, remaining * 3 + 1) << run.terminal;
    // The share shown never goes back.
    for (std::size_t i = 1; i < drawings.size(); ++i) {
        EXPECT_GE(drawings[i].percent, drawings[i - 1].percent);
    }
}

// ---- log lines -----------------------------------------------------------------------------

TEST(LogLines, EveryTenthIsOneLineWithTheOperationThePercentageAndTheTimeTaken) {
    Workspace ws;
    Simulator sim(ws, kChip);
    ws.write("fw.mhx", toSRecords(spreadBlocks(136, 4, 30)));
    const RunResult run = ws.cli(
        {"--chip", kChip, "--port", sim.link(), "--write", "fw.mhx", "auto", "read-compare"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(contains(run.err, "\r")) << run.err;
    const std::regex progressLine(R"((.+\S) +(\d{1,3})%  (\d+):(\d\d)\.(\d))");
    std::map<std::string, std::vector<int>> tenths;
    std::string operation;
    double lastElapsed = 0;
    for (const std::string& line : linesOf(run.err)) {
        std::smatch m;
        if (!contains(line, "%")) {
            operation = line; // the status text as the operation set it
            lastElapsed = 0;
            continue;
        }
        ASSERT_TRUE(std::regex_match(line, m, progressLine)) << line;
        EXPECT_EQ(m[1].str(), operation) << line;
        const int percent = std::stoi(m[2]);
        EXPECT_EQ(percent % 10, 0) << line;
        tenths[operation].push_back(percent);
        const double elapsed = std::stoi(m[3]) * 60 + std::stoi(m[4]) + std::stoi(m[5]) / 10.0;
        EXPECT_GE(elapsed, lastElapsed) << line;
        lastElapsed = elapsed;
    }
    for (const auto& [name, percents] : tenths) {
        for (std::size_t i = 1; i < percents.size(); ++i) {
            EXPECT_GT(percents[i], percents[i - 1]) << name << ": one line per tenth";
        }
    }
    // Thirty blocks of data: the write reaches every tenth, counted from its first block.
    EXPECT_EQ(tenths["Auto -  Writing+Verifing"],
              (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}))
        << run.err;
    EXPECT_EQ(tenths["Reading"].back(), 100) << run.err;
}

// ---- JSON time stamps and the summary ------------------------------------------------------

std::vector<JsonMembers> jsonEvents(const std::string& out) {
    std::vector<JsonMembers> events;
    for (const std::string& line : linesOf(out)) {
        const auto members = parseJsonObject(line);
        EXPECT_TRUE(members.has_value()) << "not a JSON object: " << line;
        if (members) {
            events.push_back(*members);
        }
    }
    return events;
}

/// Every event has a time stamp "t", in seconds, that never goes back.
void expectStampsInOrder(const std::vector<JsonMembers>& events) {
    double last = 0;
    for (const JsonMembers& e : events) {
        ASSERT_EQ(e.count("t"), 1U) << e.at("event");
        const double t = std::strtod(e.at("t").c_str(), nullptr);
        EXPECT_GE(t, last) << e.at("event");
        last = t;
    }
    EXPECT_GT(last, 0.0);
    EXPECT_LT(last, 120.0);
}

/// The objects of a JSON array member.
std::vector<JsonMembers> objectsOf(const std::string& array) {
    std::vector<JsonMembers> objects;
    const auto elements = parseJsonArray(array);
    EXPECT_TRUE(elements.has_value()) << array;
    for (const std::string& element : elements.value_or(std::vector<std::string>{})) {
        const auto object = parseJsonObject(element);
        EXPECT_TRUE(object.has_value()) << element;
        objects.push_back(object.value_or(JsonMembers{}));
    }
    return objects;
}

/// The step results a summary or a board of one gives: "step=result/id" each.
std::vector<std::string> stepsOf(const JsonMembers& summary) {
    std::vector<std::string> steps;
    for (const JsonMembers& s : objectsOf(summary.at("steps"))) {
        steps.push_back(s.at("step") + "=" + s.at("result") + "/" + s.at("id"));
    }
    return steps;
}

TEST(JsonEvents, CarryTimeStampsAndEndWithTheRunsSummary) {
    Workspace ws;
    Simulator sim(ws, kChip);
    ws.write("fw.mhx", toSRecords(spreadBlocks(8, 5, 12)));
    const fs::path record = ws.root() / "boards.jsonl";
    const RunResult run = ws.cli({"--json", "--record", record.string(), "--chip", kChip, "--port",
                                  sim.link(), "--write", "fw.mhx", "auto", "read-compare"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto events = jsonEvents(run.out);
    ASSERT_GT(events.size(), 5U) << run.out;
    expectStampsInOrder(events);

    const JsonMembers& summary = events.back();
    ASSERT_EQ(summary.at("event"), "summary") << run.out;
    const auto recorded = parseJsonObject(linesOf(readFile(record)).at(0));
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(summary.at("chip"), kChip);
    EXPECT_EQ(summary.at("clock"), "4MHz");
    EXPECT_EQ(summary.at("port"), sim.link());
    EXPECT_EQ(summary.at("result"), "ok");
    EXPECT_EQ(stepsOf(summary), (std::vector<std::string>{"auto=ok/306", "read-compare=ok/305"}));
    EXPECT_TRUE(std::regex_match(summary.at("image_sha256"), std::regex("[0-9a-f]{64}")))
        << summary.at("image_sha256");
    EXPECT_EQ(summary.at("image_sha256"), recorded->at("image_sha256"));
    const double seconds = std::strtod(summary.at("seconds").c_str(), nullptr);
    EXPECT_GT(seconds, 0.0);
    EXPECT_LE(seconds, std::strtod(summary.at("t").c_str(), nullptr));
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const JsonMembers& e) { return e.at("event") == "summary"; }),
              1);
}

TEST(JsonEvents, TheSummaryCountsWriteRequestsAndAFullAutoMakesFewPerLineByte) {
    // The 384 KiB chip with data in every block: every frame and every data phase is one write
    // request, so the requests are a small fraction of the bytes on the line (one per byte would
    // be about 1.0; a frame and a data phase per 512-byte block about 0.004).
    constexpr const char* kBigChip = "QK7020";
    Program program;
    for (const AddressRange& range : flashLayout(kBigChip)) {
        for (std::uint32_t block = range.first; block < range.end; block += 512) {
            program[block + (block >> 9) % 512] = static_cast<std::uint8_t>(block >> 9);
        }
    }
    Workspace ws;
    Simulator sim(ws, kBigChip);
    ws.write("fw.mhx", toSRecords(program));
    const RunResult run =
        ws.cli({"--json", "--chip", kBigChip, "--port", sim.link(), "--write", "fw.mhx", "auto"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto events = jsonEvents(run.out);
    ASSERT_FALSE(events.empty());
    const JsonMembers& summary = events.back();
    ASSERT_EQ(summary.at("event"), "summary") << run.out;
    const double bytes = std::strtod(summary.at("line_bytes").c_str(), nullptr);
    const double writes = std::strtod(summary.at("write_calls").c_str(), nullptr);
    EXPECT_GT(bytes, 768.0 * 512.0) << "every block written";
    EXPECT_GT(writes, 0.0);
    EXPECT_LE(writes / bytes, 0.05) << writes << " write requests for " << bytes << " bytes";
}

TEST(JsonEvents, AGangEndsWithOneSummaryThatListsEveryBoard) {
    Workspace ws;
    Simulator good(ws, kChip, {}, "good");
    // The second board's chip is not blank after the erase.
    Simulator bad(ws, kChip, {"--answer", "blank:*=4"}, "bad");
    ws.write("fw.mhx", toSRecords(spreadBlocks(8, 5, 6)));
    const RunResult run = ws.cli({"--json", "--chip", kChip, "--port", good.link(), "--port",
                                  bad.link(), "--write", "fw.mhx", "auto"});
    ASSERT_EQ(run.status, 1) << run.err;
    const auto events = jsonEvents(run.out);
    ASSERT_FALSE(events.empty());
    // The boards' events interleave, yet the stamps of the lines as written never go back.
    expectStampsInOrder(events);
    const JsonMembers& summary = events.back();
    ASSERT_EQ(summary.at("event"), "summary") << run.out;
    EXPECT_EQ(summary.at("port"), "null");
    EXPECT_EQ(summary.at("chip"), kChip);
    EXPECT_EQ(summary.at("result"), "failed");
    EXPECT_TRUE(std::regex_match(summary.at("image_sha256"), std::regex("[0-9a-f]{64}")));
    const std::vector<JsonMembers> boards = objectsOf(summary.at("boards"));
    ASSERT_EQ(boards.size(), 2U) << summary.at("boards");
    EXPECT_EQ(boards[0].at("port"), good.link());
    EXPECT_EQ(boards[0].at("result"), "ok");
    EXPECT_EQ(stepsOf(boards[0]), (std::vector<std::string>{"auto=ok/306"}));
    EXPECT_EQ(boards[1].at("port"), bad.link());
    EXPECT_EQ(boards[1].at("result"), "failed");
    EXPECT_EQ(stepsOf(boards[1]), (std::vector<std::string>{"auto=failed/215"}));
    for (const JsonMembers& board : boards) {
        EXPECT_GT(std::strtod(board.at("seconds").c_str(), nullptr), 0.0);
    }
}

} // namespace
} // namespace zelvo::test
