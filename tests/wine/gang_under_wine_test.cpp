// zelvo-cli.exe under Wine with several boards at once: one simulated chip on each of the ports
// the test's Wine prefix maps (COM5, COM6, COM7), the same steps on all of them on threads of
// the Windows build, the end table, and the record file with a line per board; and one port
// named twice, in Windows' spellings of it.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/same_bytes.h"
#include "tests/e2e/srecord_files.h"
#include "tests/wine/under_wine.h"
#include "tests/wine/wine_prefix.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

/// The members of the JSON object on `line` at its top level, as raw text (strings with their
/// quotes and escapes); what is nested (a step's "result") is not taken for the board's own.
/// Empty when the line is not one whole object.
std::map<std::string, std::string> topLevelMembers(const std::string& line) {
    std::map<std::string, std::string> members;
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '{') {
        return {};
    }
    const auto skipSpace = [&] {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
        }
    };
    // The end of the string that starts at `at` (its closing quote), or npos.
    const auto stringEnd = [&](std::size_t at) {
        for (std::size_t k = at + 1; k < line.size(); ++k) {
            if (line[k] == '\\') {
                ++k;
            } else if (line[k] == '"') {
                return k;
            }
        }
        return std::string::npos;
    };
    ++i;
    while (true) {
        skipSpace();
        if (i >= line.size()) {
            return {};
        }
        if (line[i] == '}') {
            return members;
        }
        if (line[i] == ',') {
            ++i;
            skipSpace();
        }
        if (i >= line.size() || line[i] != '"') {
            return {};
        }
        const std::size_t keyEnd = stringEnd(i);
        if (keyEnd == std::string::npos) {
            return {};
        }
        const std::string key = line.substr(i + 1, keyEnd - i - 1);
        i = keyEnd + 1;
        skipSpace();
        if (i >= line.size() || line[i] != ':') {
            return {};
        }
        ++i;
        skipSpace();
        const std::size_t valueBegin = i;
        int depth = 0;
        while (i < line.size()) {
            const char c = line[i];
            if (c == '"') {
                i = stringEnd(i);
                if (i == std::string::npos) {
                    return {};
                }
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0) {
                    break;
                }
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
            ++i;
        }
        std::string value = line.substr(valueBegin, i - valueBegin);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
            value.pop_back();
        }
        members[key] = value;
    }
}

/// The lines of `text` without their line ends (a record written in text mode on Windows may
/// end its lines with CR LF).
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

/// The end table's line of `port`: the line that starts with the port and a space.
std::optional<std::string> tableLine(const std::string& out, const std::string& port) {
    for (const std::string& line : linesOf(out)) {
        if (line.starts_with(port + " ")) {
            return line;
        }
    }
    return std::nullopt;
}

/// Whether one of the lines of `text` is board `port`'s ("COM5: ...") and holds `needle`.
bool boardSaid(const std::string& text, const std::string& port, const std::string& needle) {
    for (const std::string& line : linesOf(text)) {
        if (line.starts_with(port + ": ") && line.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

/// The second column of a table line.
std::string resultColumn(const std::string& line) {
    std::istringstream in(line);
    std::string port;
    std::string result;
    in >> port >> result;
    return result;
}

constexpr const char* kChip = "ZV1064"; // the smallest flash; its rates are standard ones
constexpr const char* kClock = "16MHz";
/// The catalogue's ids of what decides these runs: read-compare's " Compare " (OK) and the
/// blank check's " No.014 Blankcheck error".
constexpr int kCompareId = 305;
constexpr int kBlankCheckErrorId = 215;

struct GangCase {
    const char* name;
    /// The board (0 for COM5) whose chip stays programmed after the erase, or -1.
    int notBlank;
    int status;
};

void PrintTo(const GangCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr GangCase kGangCases[] = {
    {"AllBoardsOk", -1, 0},
    // The middle board: the boards on either side of it go on to the end.
    {"OneBoardNotBlank", 1, 1},
};

class GangUnderWine : public UnderWine, public ::testing::WithParamInterface<GangCase> {};

TEST_P(GangUnderWine, EveryBoardRunsItsStepsAndGetsATableLineAndARecordLine) {
    const GangCase& c = GetParam();
    const auto layout = flashLayout(kChip);
    const Program program = makeProgram(layout, 61);
    const std::string writeFile = ws_.write("prog.mhx", toSRecords(program));
    const std::string image = toImage(program, layout);
    const fs::path recordFile = ws_.root() / "rec.jsonl";

    std::vector<std::string> ports;
    std::vector<std::unique_ptr<Simulator>> sims;
    std::vector<std::string> args = {"--chip", kChip, "--clock", kClock};
    for (int i = 0; i < WinePrefix::kPortCount; ++i) {
        const int number = WinePrefix::kPort + i;
        ports.push_back("COM" + std::to_string(number));
        std::vector<std::string> options;
        if (i == c.notBlank) {
            options = {"--answer", "blank:0=4"};
        }
        sims.push_back(
            std::make_unique<Simulator>(ws_, kChip, options, "sim" + std::to_string(number)));
        prefix_->mapPort(number, sims.back()->link());
        args.insert(args.end(), {"--port", ports.back()});
    }
    args.insert(args.end(), {"--write", windowsPath(writeFile), "--record", windowsPath(recordFile),
                             "auto", "read-compare"});
    const RunResult r = cli(args);
    std::string simOutput;
    for (const auto& sim : sims) {
        simOutput += sim->output();
    }
    ASSERT_EQ(r.status, c.status) << r.out << r.err << simOutput;

    // The table: a header, then the boards in the order of the ports.
    EXPECT_NE(r.out.find("PORT"), std::string::npos) << r.out;
    std::size_t previous = 0;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::optional<std::string> line = tableLine(r.out, ports[i]);
        ASSERT_TRUE(line.has_value()) << ports[i] << "\n" << r.out;
        EXPECT_EQ(resultColumn(*line), static_cast<int>(i) == c.notBlank ? "FAILED" : "OK")
            << *line;
        const std::size_t at = r.out.find(*line);
        EXPECT_GT(at, previous) << "the table follows the order of the ports\n" << r.out;
        previous = at;
    }

    // The record: one line per board, each with its port, result and deciding message.
    const std::vector<std::string> recordLines = linesOf(readFile(recordFile));
    ASSERT_EQ(recordLines.size(), ports.size()) << readFile(recordFile);
    std::map<std::string, std::map<std::string, std::string>> records;
    for (const std::string& line : recordLines) {
        const auto members = topLevelMembers(line);
        ASSERT_TRUE(members.contains("port") && members.contains("result") &&
                    members.contains("id"))
            << line;
        records[members.at("port")] = members;
    }
    ASSERT_EQ(records.size(), ports.size()) << "a line for every port";

    for (std::size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(ports[i]);
        const bool fails = static_cast<int>(i) == c.notBlank;
        const auto& record = records["\"" + ports[i] + "\""];
        EXPECT_EQ(record.at("result"), fails ? "\"failed\"" : "\"ok\"");
        EXPECT_EQ(record.at("id"), std::to_string(fails ? kBlankCheckErrorId : kCompareId));
        Simulator& sim = *sims[i];
        const std::string log = sim.log();
        EXPECT_EQ(sim.stop(), 0);
        if (fails) {
            EXPECT_EQ(framesHeard(log, "write"), 0) << log;
            EXPECT_TRUE(boardSaid(r.err, ports[i], "No.014 Blankcheck error")) << r.err;
        } else {
            EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), image)) << "the chip holds the image";
            EXPECT_TRUE(boardSaid(r.out, ports[i], "Compare OK !!")) << r.out;
        }
    }
    EXPECT_TRUE(noTemporaryFiles());
    EXPECT_TRUE(runFolders(win()).empty()) << "a board's working folder was left";
}

INSTANTIATE_TEST_SUITE_P(Boards, GangUnderWine, ::testing::ValuesIn(kGangCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(UnderWine, OnePortGivenTwiceInAnyOfItsSpellingsIsAUsageError) {
    // Windows takes its device names in any letter case: each pair is one port, which a second
    // board could not open.
    const std::pair<const char*, const char*> pairs[] = {
        {"COM5", "com5"},
        {"COM5", "\\\\.\\com5"},
        {"\\\\.\\COM6", "\\\\.\\com6"},
    };
    for (const auto& [first, second] : pairs) {
        const RunResult r =
            cli({"--chip", kChip, "--clock", kClock, "--port", first, "--port", second, "download"},
                std::chrono::seconds(60));
        EXPECT_EQ(r.status, 2) << first << " " << second << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("names the same port"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("PORT"), std::string::npos) << "no board ran\n" << r.out;
    }
    EXPECT_TRUE(runFolders(win()).empty());
}

} // namespace
} // namespace zelvo::test
