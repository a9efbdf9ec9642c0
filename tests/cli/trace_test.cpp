// The trace of a download against the chip simulator holds exactly the bytes of the boot
// exchange, in order, with the line reopened at the second rate before the check byte. The
// expected frames are worked out here from the chip's CHIPDEF.INI section and its loader file,
// read with a small reader of this test's own.

#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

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

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

/// The keys of one section of an INI file, names upper-cased.
std::vector<std::pair<std::string, std::string>> iniSection(const fs::path& file,
                                                            const std::string& section) {
    std::istringstream in(readFile(file));
    std::vector<std::pair<std::string, std::string>> keys;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line.front() == '[') {
            inside = upper(line) == "[" + upper(section) + "]";
        } else if (inside && line.find('=') != std::string::npos) {
            const auto eq = line.find('=');
            keys.emplace_back(upper(trimmed(line.substr(0, eq))), trimmed(line.substr(eq + 1)));
        }
    }
    return keys;
}

std::string keyOf(const std::vector<std::pair<std::string, std::string>>& keys,
                  const std::string& name) {
    for (const auto& [key, value] : keys) {
        if (key == upper(name)) {
            return value;
        }
    }
    return {};
}

std::vector<std::string> commaList(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        items.push_back(trimmed(item));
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

} // namespace
} // namespace zelvo::test
