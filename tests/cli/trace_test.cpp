// The trace of a download against the chip simulator holds exactly the bytes of the boot
// exchange, in order, after the line that says the step began, with the line reopened at the
// second rate before the check byte. The expected frames are worked out here from the chip's
// CHIPDEF.INI section and its loader file, read with a small reader of this test's own.
//
// Then `zelvo-cli trace` on real traces: a run of auto and read-compare decoded line by line (its
// times by pattern), the same trace in the format before step lines and cut short by a crash,
// runs that fail on the line, and the traces of several boards.

#include "platform/text.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

/// The keys of one section of an INI file, names upper-cased.
std::vector<std::pair<std::string, std::string>> iniSection(const fs::path& file,
                                                            const std::string& section) {
    std::istringstream in(readFile(file));
    std::vector<std::pair<std::string, std::string>> keys;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        line = std::string(trimmed(line));
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line.front() == '[') {
            inside = upperCase(line) == "[" + upperCase(section) + "]";
        } else if (inside && line.find('=') != std::string::npos) {
            const auto eq = line.find('=');
            keys.emplace_back(upperCase(trimmed(line.substr(0, eq))), trimmed(line.substr(eq + 1)));
        }
    }
    return keys;
}

std::string keyOf(const std::vector<std::pair<std::string, std::string>>& keys,
                  const std::string& name) {
    for (const auto& [key, value] : keys) {
        if (key == upperCase(name)) {
            return value;
        }
    }
    return {};
}

std::vector<std::string> commaList(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        items.emplace_back(trimmed(item));
    }
    return items;
}

std::string hex(unsigned byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte & 0xFFU);
    return text;
}

/// What the trace of `download` must show for `chip` at `clock` with the loader file `loaderName`,
/// from the chip's section.
std::vector<std::string> expectedExchange(const fs::path& programDir, const std::string& chip,
                                          const std::string& clock, const std::string& loaderName,
                                          const std::string& device) {
    const auto keys = iniSection(programDir / "CHIPDEF.INI", chip);
    const std::vector<std::string> clocks = commaList(keyOf(keys, "Clock"));
    std::size_t entry = 0;
    while (entry < clocks.size() && clocks[entry] != clock) {
        ++entry;
    }
    const std::vector<std::string> bauds = commaList(keyOf(keys, "Baud"));
    const std::vector<std::string> bauds2 = commaList(keyOf(keys, "Baud2"));
    EXPECT_LT(entry, bauds.size()) << chip << " has no clock " << clock;
    if (entry >= bauds.size()) {
        return {};
    }
    const unsigned long firstRate = std::stoul(bauds[entry]);
    const unsigned long secondRate =
        keyOf(keys, "Baud2").empty() ? 2 * firstRate : std::stoul(bauds2.at(entry));
    const auto loadAddress =
        static_cast<unsigned>(std::stoul(keyOf(keys, "LoadAddress"), nullptr, 0));

    EXPECT_EQ(loaderName.rfind(keyOf(keys, "DownloadFile"), 0), 0U) << loaderName;
    const std::string loader = readFile(programDir / loaderName);
    EXPECT_FALSE(loader.empty()) << loaderName;

    std::vector<std::string> e;
    const auto out = [&e](unsigned byte) { e.push_back("> " + hex(byte)); };
    e.push_back("step download");
    const auto in = [&e](unsigned byte) { e.push_back("< " + hex(byte)); };
    e.push_back("open " + device + " " + std::to_string(firstRate) + " ok");
    out(0x18);
    in(0x11);
    out(0x00);
    const unsigned header[] = {loadAddress >> 8 & 0xFF, loadAddress & 0xFF,
                               static_cast<unsigned>(loader.size() >> 8 & 0xFF),
                               static_cast<unsigned>(loader.size() & 0xFF)};
    unsigned sum = 0;
    for (const unsigned b : header) {
        out(b);
        sum += b;
    }
    for (const char c : loader) {
        out(static_cast<unsigned char>(c));
        sum += static_cast<unsigned char>(c);
    }
    out(sum);
    in(0x01);
    out(0x18);
    in(0x11);
    for (const unsigned b : {0x40U, 0U, 0U, 0U, 0U}) {
        out(b);
    }
    in(0x31);
    e.push_back("close");
    e.push_back("open " + device + " " + std::to_string(secondRate) + " ok");
    out(0xE8);
    in(0x31);
    e.push_back("close");
    return e;
}

struct TracedEvent {
    double seconds;
    std::string text;
};

/// The events of a trace file: its heading line, then "SECONDS EVENT" lines.
std::vector<TracedEvent> traceEvents(const std::string& trace) {
    std::istringstream in(trace);
    std::string heading;
    std::getline(in, heading);
    EXPECT_EQ(heading.rfind("# zelvo-cli trace", 0), 0U) << heading;
    const std::regex stamped(R"((\d+\.\d{6}) (.+))");
    std::vector<TracedEvent> events;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, stamped)) << line;
        if (!m.empty()) {
            events.push_back({std::stod(m[1]), m[2]});
        }
    }
    return events;
}

std::size_t indexOf(const std::vector<TracedEvent>& events, const std::string& text,
                    std::size_t from = 0) {
    for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i].text == text) {
            return i;
        }
    }
    return events.size();
}

struct ChipClock {
    const char* chip;
    const char* clock;
    const char* loader; ///< the file the download must send
};

void PrintTo(const ChipClock& c, std::ostream* os) {
    *os << c.chip << " at " << c.clock;
}

class BootExchange : public ::testing::TestWithParam<ChipClock> {};

TEST_P(BootExchange, TraceHoldsExactlyTheBytesOfTheExchange) {
    Workspace ws;
    Simulator sim(ws, GetParam().chip);
    const std::string tracePath = (ws.root() / "trace.txt").string();
    const RunResult run = ws.cli({"--trace", tracePath, "--chip", GetParam().chip, "--clock",
                                  GetParam().clock, "--port", sim.link(), "download"});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::vector<std::string> expected = expectedExchange(
        ws.bin(), GetParam().chip, GetParam().clock, GetParam().loader, sim.link());
    ASSERT_FALSE(expected.empty());
    const std::vector<TracedEvent> all = traceEvents(readFile(tracePath));
    // Read requests that ended in silence stand on lines of their own between the bytes.
    std::vector<TracedEvent> events;
    for (const TracedEvent& event : all) {
        if (event.text != "< silence") {
            events.push_back(event);
        }
    }
    std::vector<std::string> texts;
    for (const TracedEvent& event : events) {
        texts.push_back(event.text);
    }
    EXPECT_EQ(texts, expected) << "loader " << GetParam().loader;

    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_GE(all[i].seconds, all[i - 1].seconds) << all[i].text;
    }
    // The chip gets a quarter of a second to switch its rate, and again before the check byte.
    const std::size_t switched = indexOf(events, "< 31");
    const std::size_t reopened = indexOf(events, "close", switched) + 1;
    const std::size_t check = indexOf(events, "> E8", reopened);
    ASSERT_LT(check, events.size());
    EXPECT_GE(events[reopened].seconds - events[switched].seconds, 0.24);
    EXPECT_GE(events[check].seconds - events[reopened].seconds, 0.24);
}

// The first clock of a chip without Baud2 (twice the rate), a clock with a loader of its own
// (NAME-CLOCK), a Baud2 list, and the chip with the highest load address.
INSTANTIATE_TEST_SUITE_P(Chips, BootExchange,
                         ::testing::Values(ChipClock{"EXAMPLE16", "4MHz", "EXAMPLE16.BIN"},
                                           ChipClock{"EXAMPLE16", "16MHz", "EXAMPLE16.BIN-16MHz"},
                                           ChipClock{"ZV1064", "8MHz", "ZVLOAD64.BIN"},
                                           ChipClock{"QK7020", "24MHz", "QKLOAD.BIN"}),
                         [](const auto& param) {
                             return std::string(param.param.chip) + "_" + param.param.clock;
                         });

// ---- zelvo-cli trace on real traces -----------------------------------------------------------

constexpr const char* kChip = "ZV1064"; // 64 KiB from FF0000, 9600 then 57600 bit/s at 8MHz

/// Sixteen bytes at the flash's start and eight in its third block: two blocks to write.
std::string smallWriteFile() {
    Program program;
    for (std::uint32_t i = 0; i < 16; ++i) {
        program[0xFF0000 + i] = static_cast<std::uint8_t>(i);
    }
    for (std::uint32_t i = 0; i < 8; ++i) {
        program[0xFF0400 + i] = 0x55;
    }
    return toSRecords(program);
}

/// The CRC-32 of zip files; the data phases' values below were worked out with zlib, which
/// checks this one too.
std::string crc32Of(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(~crc));
    return text;
}

struct ShownLine {
    std::string time;
    std::string step;
    std::string text;
};

/// The decoded lines of `trace FILE`'s output for one file: between the column heading and the
/// blank line before the summary. Every one must begin with a time as the trace writes it, but
/// for a damaged line, which has none.
std::vector<ShownLine> shownLines(const std::string& out) {
    std::istringstream in(out);
    std::vector<ShownLine> lines;
    const std::regex row(R"( *(\d+\.\d{6}|-(?=  \S+ +\?\? ))  (\S+) +(.+))");
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside) {
            inside = line.find("  exchange (") != std::string::npos;
            continue;
        }
        if (line.empty()) {
            break;
        }
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, row)) << line;
        if (!m.empty()) {
            lines.push_back({m[1], m[2], m[3]});
        }
    }
    return lines;
}

/// "STEP | TEXT" with what differs from run to run taken out: the waits' and data phases'
/// durations (and the empty reads in them) and the simulator's device.
std::vector<std::string> stable(const std::vector<ShownLine>& lines, const std::string& device) {
    const std::regex timing(R"(, (after|in) \d+\.\d{3} s( \([^)]*\))?)");
    std::vector<std::string> texts;
    for (const ShownLine& l : lines) {
        std::string text = std::regex_replace(l.text, timing, "");
        for (auto at = text.find(device); at != std::string::npos; at = text.find(device)) {
            text.replace(at, device.size(), "PORT");
        }
        texts.push_back(l.step + " | " + text);
    }
    return texts;
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(TraceCommand, ReadsARunOfAutoAndReadCompareFrameByFrame) {
    Workspace ws;
    Simulator sim(ws, kChip);
    const std::string program = ws.write("small.mhx", smallWriteFile());
    const fs::path trace = ws.root() / "trace.txt";
    const RunResult run = ws.cli({"--trace", trace.string(), "--chip", kChip, "--port", sim.link(),
                                  "--write", program, "auto", "read-compare"});
    ASSERT_EQ(run.status, 0) << run.err;

    const RunResult shown = ws.cliExactly({"trace", trace.string()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out.rfind("Trace " + trace.string() + ", format 2\n", 0), 0U) << shown.out;
    EXPECT_NE(shown.out.find("\n\nNothing went wrong on the line.\n"), std::string::npos)
        << shown.out;
    const std::vector<ShownLine> lines = shownLines(shown.out);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        ASSERT_NE(lines[i].time, "-") << lines[i].text;
        EXPECT_LE(std::stod(lines[i - 1].time), std::stod(lines[i].time)) << lines[i].text;
    }

    // The loader as the chip's section names it.
    const std::string loader = readFile(ws.bin() / "ZVLOAD64.BIN");
    ASSERT_FALSE(loader.empty());
    auto sum =
        static_cast<unsigned>(0x01 + 0x00 + (loader.size() >> 8 & 0xFF) + (loader.size() & 0xFF));
    for (const char c : loader) {
        sum += static_cast<unsigned char>(c);
    }
    ASSERT_EQ(keyOf(iniSection(ws.bin() / "CHIPDEF.INI", kChip), "LoadAddress"), "0x0100");

    const std::vector<std::string> all = stable(lines, sim.link());
    const std::vector<std::string> autoPart(
        all.begin(), std::find(all.begin(), all.end(), "read-compare | = step read-compare"));
    const std::vector<std::string> expected = {
        "auto | = step auto",
        "auto | = open PORT at 9600 bit/s",
        "auto | > 18 sync",
        "auto | < 11 sync answered",
        "auto | > load frame: load address 0100, loader " + std::to_string(loader.size()) +
            " bytes, crc32 " + crc32Of(loader) + ", checksum " + hex(sum),
        "auto | < 01 loader received",
        "auto | > 18 second sync",
        "auto | < 11 sync answered",
        "auto | > 40 00 00 00 00 switch frame",
        "auto | < 31 '1' OK, switching to the second rate",
        "auto | = close",
        "auto | = rate change 9600 -> 57600 bit/s: PORT opened again",
        "auto | > E8 check byte",
        "auto | < 31 '1' OK, the loader runs",
        "auto | > erase: address FF0000, units 0, flag 01  [38 00 00 FF 00 00 00 01]",
        "auto | < 31 '1' OK, erased",
        "auto | > blank check: address FF0000, units 0, flag 01  [48 00 00 FF 00 00 00 01]",
        "auto | < 31 '1' OK, blank",
        "auto | > write: address FF0000, units 2, flag 01  [08 00 00 FF 00 00 02 01]",
        "auto | < 31 '1' OK, the data follows",
        "auto | > data: address FF0000, 512 bytes, crc32 899FEA05",
        "auto | < 31 '1' OK, written",
        "auto | > write: address FF0400, units 2, flag 01  [08 00 04 FF 00 00 02 01]",
        "auto | < 31 '1' OK, the data follows",
        "auto | > data: address FF0400, 512 bytes, crc32 DDB52E68",
        "auto | < 31 '1' OK, written",
    };
    EXPECT_EQ(autoPart, expected);

    // Read + Compare reads the whole flash in pieces of the chip's walk: for every piece a
    // frame, its '1', the data summed up and the status; only the first two hold the program,
    // and the pieces' lengths add up to the flash.
    const std::vector<std::string> readPart(all.begin() + static_cast<long>(autoPart.size()),
                                            all.end());
    EXPECT_EQ(
        countOf(readPart, "read-compare | < data: address FF0000, 1024 bytes, crc32 30FDC393"), 1U);
    EXPECT_EQ(
        countOf(readPart, "read-compare | < data: address FF0400, 1024 bytes, crc32 483100C4"), 1U);
    const std::regex readFrame(
        R"(read-compare \| > read: address (FF[0-9A-F]{4}), units (\d+), flag 01  \[28 00 .*\])");
    const std::regex readData(
        R"(read-compare \| < data: address (FF[0-9A-F]{4}), (\d+) bytes, crc32 [0-9A-F]{8}(, all FF)?)");
    std::uint32_t next = 0xFF0000;
    std::size_t frames = 0;
    for (std::size_t i = 0; i < readPart.size(); ++i) {
        std::smatch frame;
        if (!std::regex_match(readPart[i], frame, readFrame)) {
            continue;
        }
        ++frames;
        ASSERT_LT(i + 3, readPart.size());
        EXPECT_EQ(std::stoul(frame[1].str(), nullptr, 16), next) << readPart[i];
        EXPECT_EQ(readPart[i + 1], "read-compare | < 31 '1' OK, the data follows");
        std::smatch data;
        ASSERT_TRUE(std::regex_match(readPart[i + 2], data, readData)) << readPart[i + 2];
        EXPECT_EQ(data[1].str(), frame[1].str());
        EXPECT_EQ(std::stoul(data[2].str()), 256 * std::stoul(frame[2].str()));
        EXPECT_EQ(data[3].matched, next >= 0xFF0800) << readPart[i + 2];
        EXPECT_EQ(readPart[i + 3], "read-compare | < 31 '1' OK");
        next += static_cast<std::uint32_t>(std::stoul(data[2].str()));
    }
    EXPECT_GE(frames, 64U);
    EXPECT_EQ(next, 0x1000000U) << "the pieces cover the flash";
    EXPECT_EQ(readPart.back(), "read-compare | = close");

    // The same trace as the format before step lines wrote it reads the same, without steps.
    std::istringstream traced(readFile(trace));
    std::string old = "# zelvo-cli trace: seconds since start, > to the chip, < from it\n";
    std::string line;
    std::getline(traced, line);
    while (std::getline(traced, line)) {
        if (line.find(" step ") == std::string::npos) {
            old += line + "\n";
        }
    }
    const fs::path oldTrace = ws.root() / "old.txt";
    ASSERT_TRUE(writeFile(oldTrace, old));
    const RunResult oldShown = ws.cliExactly({"trace", oldTrace.string()});
    ASSERT_EQ(oldShown.status, 0) << oldShown.err;
    EXPECT_NE(oldShown.out.find(", format 1 (no step lines)\n"), std::string::npos);
    std::vector<std::string> withoutSteps;
    for (const std::string& l : all) {
        if (l.find(" | = step ") == std::string::npos) {
            withoutSteps.push_back("-" + l.substr(l.find(" | ")));
        }
    }
    EXPECT_EQ(stable(shownLines(oldShown.out), sim.link()), withoutSteps);
    EXPECT_NE(oldShown.out.find("\n\nNothing went wrong on the line.\n"), std::string::npos);
}

TEST(TraceCommand, ATraceCutShortByACrashIsReadUpToWhereItEnds) {
    Workspace ws;
    Simulator sim(ws, kChip);
    const std::string program = ws.write("small.mhx", smallWriteFile());
    const fs::path trace = ws.root() / "trace.txt";
    const RunResult run = ws.cli({"--trace", trace.string(), "--chip", kChip, "--port", sim.link(),
                                  "--write", program, "auto"});
    ASSERT_EQ(run.status, 0) << run.err;

    // Cut in the middle of a line of the first block's data, with garbage before its frame.
    const std::string text = readFile(trace);
    std::smatch writeFrame;
    ASSERT_TRUE(
        std::regex_search(text, writeFrame, std::regex(R"(discard input\n\d+\.\d+ > 08\n)")));
    const auto frame =
        static_cast<std::size_t>(writeFrame.position(0)) + std::string("discard input\n").size();
    std::size_t at = frame;
    for (int line = 0; line < 100; ++line) {
        at = text.find('\n', at + 1);
    }
    ASSERT_NE(at, std::string::npos);
    const std::string cut =
        text.substr(0, frame) + "\x7F\x45LF garbage\n" + text.substr(frame, at - frame) + "\n0.00";
    ASSERT_TRUE(writeFile(trace, cut));

    const RunResult shown = ws.cliExactly({"trace", trace.string()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const std::vector<ShownLine> lines = shownLines(shown.out);
    ASSERT_GE(lines.size(), 3U) << shown.out;
    EXPECT_EQ(lines[lines.size() - 2].text, "?? damaged line: 0.00");
    EXPECT_TRUE(std::regex_match(lines.back().text,
                                 std::regex(R"(!! > write data cut short: \d+ of 512 bytes \[.*)")))
        << lines.back().text;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const ShownLine& l) {
        return l.text == "?? damaged line: \\x7FELF garbage";
    })) << shown.out;
    EXPECT_NE(shown.out.find("\n2 damaged lines (no trace events): "), std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("): > write data cut short: "), std::string::npos) << shown.out;
}

struct LineFault {
    const char* name;
    std::vector<std::string> simOptions;
    const char* step;
    const char* wentWrong; ///< a pattern for the summary's text after "Went wrong at T in step S"
};

void PrintTo(const LineFault& f, std::ostream* os) {
    *os << f.name;
}

class TraceOfAFailedRun : public ::testing::TestWithParam<LineFault> {};

TEST_P(TraceOfAFailedRun, NamesWhereItWentWrongAndMarksTheLine) {
    Workspace ws;
    Simulator sim(ws, kChip, GetParam().simOptions);
    const std::string program = ws.write("small.mhx", smallWriteFile());
    const fs::path trace = ws.root() / "trace.txt";
    const RunResult run = ws.cli({"--trace", trace.string(), "--chip", kChip, "--port", sim.link(),
                                  "--write", program, GetParam().step});
    ASSERT_EQ(run.status, 1) << run.err;

    const RunResult shown = ws.cliExactly({"trace", trace.string()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::smatch m;
    const std::regex summary(std::string(R"(\nWent wrong at \d+\.\d{6} in step )") +
                             GetParam().step + R"( \(trace line \d+\): ()" + GetParam().wentWrong +
                             ")\n");
    ASSERT_TRUE(std::regex_search(shown.out, m, summary)) << shown.out;
    // The same text marks the line, the first one marked.
    const std::vector<ShownLine> lines = shownLines(shown.out);
    const auto first = std::find_if(lines.begin(), lines.end(),
                                    [](const ShownLine& l) { return l.text.rfind("!! ", 0) == 0; });
    ASSERT_NE(first, lines.end());
    EXPECT_EQ(first->text, "!! " + m[1].str());
    EXPECT_EQ(first->step, GetParam().step);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TraceOfAFailedRun,
    ::testing::Values(
        // A chip that is not in its boot mode answers nothing; the wait ends after the limit.
        LineFault{"SilentChip",
                  {"--silent", "sync:0"},
                  "download",
                  R"(no reply to the sync within [5-7]\.\d{3} s \(\d+ empty reads?\): time-out, )"
                  R"(No\.003 Timeout error)"},
        LineFault{"NotBlank",
                  {"--answer", "blank:0=4"},
                  "auto",
                  R"(< 34 '4' not blank: the flash holds data(, after .*)?)"},
        LineFault{"BlockRefusedThreeTimes",
                  {"--answer", "write-data:0=2,2,2"},
                  "auto",
                  R"(< 32 '2' retry: the block at FF0000 was refused three times, No\.011 )"
                  R"(Communication error(, after .*)?)"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(TraceCommand, ReadsTheTraceOfEveryBoardOfAGang) {
    Workspace ws;
    Simulator a(ws, kChip, {}, "a");
    Simulator b(ws, kChip, {"--silent", "check:0"}, "b");
    const fs::path trace = ws.root() / "trace.txt";
    const RunResult run = ws.cli({"--trace", trace.string(), "--chip", kChip, "--port", a.link(),
                                  "--port", b.link(), "download"});
    ASSERT_EQ(run.status, 1) << run.err;

    // The name given to the run stands for the boards' files; each is read on its own.
    const RunResult shown = ws.cliExactly({"trace", trace.string()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const std::string first =
        "Trace " + (ws.root() / "trace-1.txt").string() + " of " + a.link() + ", format 2\n";
    const std::string second =
        "Trace " + (ws.root() / "trace-2.txt").string() + " of " + b.link() + ", format 2\n";
    const auto one = shown.out.find(first);
    const auto two = shown.out.find(second);
    ASSERT_EQ(one, 0U) << shown.out;
    ASSERT_NE(two, std::string::npos) << shown.out;

    const std::string boardA = shown.out.substr(0, two);
    const std::string boardB = shown.out.substr(two);
    EXPECT_NE(boardA.find("  download  < 31 '1' OK, the loader runs\n"), std::string::npos)
        << boardA;
    EXPECT_NE(boardA.find("\nNothing went wrong on the line.\n"), std::string::npos) << boardA;
    EXPECT_EQ(boardA.find(b.link()), std::string::npos) << boardA;
    EXPECT_TRUE(std::regex_search(
        boardB, std::regex(R"(\nWent wrong at \d+\.\d{6} in step download \(trace line \d+\): )"
                           R"(no reply to the check byte within \d+\.\d{3} s .*time-out)")))
        << boardB;
    EXPECT_EQ(boardB.find(a.link()), std::string::npos) << boardB;
}

} // namespace
} // namespace zelvo::test
