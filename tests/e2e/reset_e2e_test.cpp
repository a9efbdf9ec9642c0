// A chip with a BootSequence and a RunSequence, through zelvo-cli against the simulated chip on
// a pseudo-terminal. A pseudo-terminal has no modem lines: the run notes it once and goes on,
// and the trace shows each line asked for, the waits between them in its times, the rate changed
// in place and the reset after the last byte. --no-reset leaves it all out; a wrong value stops
// the run before the port is opened.

#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChip = "ZV1064"; // 8MHz: 9600, then 57600
constexpr const char* kBoot = "RTS=1, DTR=1, wait 100, RTS=0, wait 150, DTR=0";
constexpr const char* kRun = "RTS=1, wait 200, RTS=0";
const std::string kNote = "has no modem lines (DTR, RTS): the BootSequence and RunSequence of "
                          "ZV1064 do not reach the chip through it.";

/// Adds `keys` (lines "Key=value") to the chip's section of the workspace's CHIPDEF.INI.
void addChipKeys(const Workspace& ws, const std::vector<std::string>& keys) {
    const fs::path file = ws.bin() / "CHIPDEF.INI";
    std::string text = readFile(file);
    const std::string header = std::string("[") + kChip + "]\r\n";
    const auto at = text.find(header);
    ASSERT_NE(at, std::string::npos);
    std::string added;
    for (const std::string& key : keys) {
        added += key + "\r\n";
    }
    text.insert(at + header.size(), added);
    ASSERT_TRUE(writeFile(file, text));
}

/// One line of a trace: its time and what it says.
struct TraceLine {
    double seconds;
    std::string what;
};

std::vector<TraceLine> traceLines(const fs::path& file) {
    std::vector<TraceLine> lines;
    std::istringstream in(readFile(file));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto blank = line.find(' ');
        lines.push_back({std::stod(line.substr(0, blank)), line.substr(blank + 1)});
    }
    return lines;
}

/// The trace without its byte and silence lines: the port's own events, in order.
std::vector<std::string> portEvents(const std::vector<TraceLine>& lines) {
    std::vector<std::string> events;
    for (const TraceLine& l : lines) {
        // The port's own events: no bytes, and no step marks (they say where a step begins).
        if (l.what[0] != '>' && l.what[0] != '<' && l.what != "discard input" &&
            l.what.rfind("step ", 0) != 0) {
            events.push_back(l.what.substr(0, l.what.find(" /"))); // no device path
        }
    }
    return events;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

const TraceLine& find(const std::vector<TraceLine>& lines, const std::string& what,
                      std::size_t from = 0) {
    const auto it = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                                 [&](const TraceLine& l) { return l.what == what; });
    if (it == lines.end()) {
        throw std::runtime_error("not in the trace: " + what);
    }
    return *it;
}

std::size_t indexOf(const std::vector<TraceLine>& lines, const TraceLine& line) {
    return static_cast<std::size_t>(&line - lines.data());
}

TEST(ResetSequences, RunOnAPseudoTerminalWithoutModemLinesAndTheRunStillWorks) {
    Workspace ws;
    addChipKeys(ws, {std::string("BootSequence=") + kBoot, std::string("RunSequence=") + kRun});
    Simulator sim(ws, kChip);
    const fs::path trace = ws.root() / "trace.txt";
    const RunResult r = ws.cli({"--chip", kChip, "--clock", "8MHz", "--port", sim.link(), "--trace",
                                trace.string(), "download", "erase", "blank-check"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" Erase OK !!"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Blank Check OK !!"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.err, kNote), 1U) << "noted once for both sequences:\n" << r.err;
    EXPECT_NE(sim.log().find("rx check"), std::string::npos) << "the loader runs at 57600";

    const std::vector<TraceLine> lines = traceLines(trace);
    const std::string none = " no modem lines";
    EXPECT_EQ(portEvents(lines),
              (std::vector<std::string>{"open", "line RTS 1" + none, "line DTR 1" + none,
                                        "line RTS 0" + none, "line DTR 0" + none, "rate 57600 ok",
                                        "line RTS 1" + none, "line RTS 0" + none, "close"}))
        << "one open: the rate changes in place; the reset comes last";
    // The waits as the trace's clock saw them: the boot sequence, then the usual pause before
    // the sync; the reset after the blank check's last byte.
    const TraceLine& firstLine = find(lines, "line RTS 1" + none);
    const TraceLine& releaseMode = find(lines, "line DTR 0" + none);
    const TraceLine& sync = find(lines, "> 18");
    EXPECT_GE(releaseMode.seconds - firstLine.seconds, 0.25 - 0.002);
    EXPECT_LT(releaseMode.seconds - firstLine.seconds, 1.0);
    EXPECT_GE(sync.seconds - releaseMode.seconds, 0.25 - 0.002);
    const TraceLine& reset = find(lines, "line RTS 1" + none, indexOf(lines, releaseMode) + 1);
    const TraceLine& resetEnd = find(lines, "line RTS 0" + none, indexOf(lines, reset) + 1);
    EXPECT_GE(resetEnd.seconds - reset.seconds, 0.2 - 0.002);
    const std::size_t resetAt = indexOf(lines, reset);
    ASSERT_GT(resetAt, 0U);
    EXPECT_EQ(lines[resetAt - 1].what[0], '<') << "the reset follows the last step's answer";
}

TEST(ResetSequences, NoResetLeavesTheLinesAloneEvenWithAWrongValue) {
    Workspace ws;
    addChipKeys(ws, {std::string("BootSequence=") + kBoot, "RunSequence=RTS=1, wait a bit"});
    Simulator sim(ws, kChip);
    const fs::path trace = ws.root() / "trace.txt";
    const RunResult r = ws.cli({"--chip", kChip, "--clock", "8MHz", "--port", sim.link(), "--trace",
                                trace.string(), "--no-reset", "download", "erase"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("modem lines"), std::string::npos) << r.err;
    EXPECT_EQ(portEvents(traceLines(trace)),
              (std::vector<std::string>{"open", "close", "open", "close"}))
        << "the download as for a chip without the keys: reopened at the second rate";
}

TEST(ResetSequences, AWrongValueStopsTheRunBeforeThePortOpens) {
    Workspace ws;
    addChipKeys(ws, {std::string("BootSequence=") + kBoot, "RunSequence=RTS=1, wait a bit"});
    Simulator sim(ws, kChip);
    const fs::path trace = ws.root() / "trace.txt";
    const RunResult r = ws.cli({"--chip", kChip, "--clock", "8MHz", "--port", sim.link(), "--trace",
                                trace.string(), "download", "erase"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(" No.024 Chip definition has a value out of range.\n ZV1064: RunSequence "
                         "cannot be used: \"wait a bit\": a wait is a whole number of milliseconds "
                         "from 0 to 10000."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("OK !!"), std::string::npos) << r.out;
    EXPECT_EQ(portEvents(traceLines(trace)), std::vector<std::string>{}) << "nothing touched";
}

TEST(ResetSequences, EveryBoardOfAGangIsResetAfterItsLastStep) {
    Workspace ws;
    addChipKeys(ws, {std::string("BootSequence=") + kBoot, std::string("RunSequence=") + kRun});
    Simulator first(ws, kChip, {}, "first");
    Simulator second(ws, kChip, {}, "second");
    const fs::path trace = ws.root() / "trace.txt";
    const RunResult r =
        ws.cli({"--chip", kChip, "--clock", "8MHz", "--port", first.link(), "--port", second.link(),
                "--trace", trace.string(), "download", "blank-check"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.err, kNote), 2U) << "once per board:\n" << r.err;
    for (const char* name : {"trace-1.txt", "trace-2.txt"}) {
        const std::vector<std::string> events = portEvents(traceLines(ws.root() / name));
        ASSERT_GE(events.size(), 4U) << name;
        EXPECT_EQ(events[events.size() - 3], "line RTS 1 no modem lines") << name;
        EXPECT_EQ(events[events.size() - 2], "line RTS 0 no modem lines") << name;
        EXPECT_EQ(events.back(), "close") << name;
    }
}

} // namespace
} // namespace zelvo::test
