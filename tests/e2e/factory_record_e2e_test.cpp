// What a factory traces in the production record, through zelvo-cli against zelvo-sim: every
// line begins with "record":2 and names the operator, station and lot given, the board's label
// (given, else the write file's S0 header text, else the write file's name), the loader the
// download sent with its digest, when the board's run ended, and each step's message; a gang
// gives every board's line the same.

#include "tests/cli/json_check.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/sha256sum.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChip = "ZV1064";
constexpr const char* kClock = "8MHz";
constexpr const char* kLoaderFile = "ZVLOAD64.BIN"; // the loader CHIPDEF.INI names for kChip

std::string hostName() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

/// An S0 record that carries `text`.
std::string headerRecord(const std::string& text) {
    unsigned sum = static_cast<unsigned>(text.size() + 3);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    std::string line = std::string("S0") + hex + "0000";
    for (const char c : text) {
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
        line += hex;
        sum += static_cast<unsigned char>(c);
    }
    std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFFU);
    return line + hex + "\r\n";
}

/// The program as S-records whose S0 header carries `header` (none when empty).
std::string srecordsWithHeader(const Program& program, const std::string& header) {
    const std::string records = toSRecords(program);
    const std::string body = records.substr(records.find("\r\n") + 2); // without its own S0
    return (header.empty() ? "" : headerRecord(header)) + body;
}

struct Line {
    std::string text;
    JsonMembers fields;
    std::vector<JsonMembers> steps;
    std::optional<JsonMembers> loader;

    std::string operator[](const std::string& key) const {
        return fields.count(key) == 1 ? fields.at(key) : "<missing>";
    }
};

std::string memberOf(const JsonMembers& members, const std::string& key) {
    return members.count(key) == 1 ? members.at(key) : "<missing>";
}

/// The lines of the record file, each one JSON object.
std::vector<Line> recordLines(const fs::path& file) {
    std::vector<Line> lines;
    std::istringstream in(readFile(file));
    for (std::string text; std::getline(in, text);) {
        Line line;
        line.text = text;
        const auto fields = parseJsonObject(text);
        if (!fields) {
            ADD_FAILURE() << "not one JSON object: " << text;
            continue;
        }
        line.fields = *fields;
        for (const std::string& step :
             parseJsonArray(line["steps"]).value_or(std::vector<std::string>{})) {
            line.steps.push_back(parseJsonObject(step).value_or(JsonMembers{}));
        }
        line.loader = parseJsonObject(line["loader"]);
        lines.push_back(std::move(line));
    }
    return lines;
}

/// What every line of a good run of `auto read-compare` on kChip says of the loader, the times,
/// the steps and the notices.
void expectRunOfAutoAndReadCompare(const Line& line, const fs::path& programDir) {
    SCOPED_TRACE(line.text);
    EXPECT_EQ(line.text.rfind("{\"record\":2,", 0), 0U) << "the format comes first";
    EXPECT_EQ(line["result"], "ok");

    ASSERT_TRUE(line.loader.has_value()) << "auto downloads the loader";
    std::error_code error;
    EXPECT_TRUE(fs::equivalent(memberOf(*line.loader, "path"), programDir / kLoaderFile, error))
        << memberOf(*line.loader, "path");
    EXPECT_EQ(memberOf(*line.loader, "sha256"), sha256Of(programDir / kLoaderFile));

    // Both in UTC with milliseconds: as texts they sort as the times do.
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    EXPECT_TRUE(std::regex_match(line["end"], stamp)) << line["end"];
    EXPECT_LE(line["time"], line["end"]) << "the run ends after it began";

    ASSERT_EQ(line.steps.size(), 2U);
    EXPECT_EQ(memberOf(line.steps[0], "message"), " All OK !!");
    EXPECT_EQ(memberOf(line.steps[1], "message"), " Compare OK !!");
    for (const JsonMembers& step : line.steps) {
        EXPECT_EQ(memberOf(step, "address"), "null") << "nothing went wrong";
    }
    EXPECT_EQ(line["notices"], "[]");
}

class FactoryRecord : public ::testing::Test {
protected:
    fs::path record() const { return ws.root() / "boards.jsonl"; }

    /// zelvo-cli on the boards of `sims`, writing `writeFile` with `extra` options.
    RunResult run(const std::vector<const Simulator*>& sims, const std::string& writeFile,
                  const std::vector<std::string>& extra,
                  const std::vector<std::string>& steps = {"auto", "read-compare"}) const {
        std::vector<std::string> args = {"--chip", kChip, "--clock", kClock};
        for (const Simulator* sim : sims) {
            args.insert(args.end(), {"--port", sim->link()});
        }
        args.insert(args.end(), {"--write", writeFile, "--record", record().string()});
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), steps.begin(), steps.end());
        return ws.cliExactly(args);
    }

    Workspace ws;
    const Program program = makeProgram(flashLayout(kChip), 41);
};

TEST_F(FactoryRecord, NamesTheOperatorStationLotLabelLoaderEndAndEveryStepsMessage) {
    const Simulator sim(ws, kChip);
    const std::string writeFile =
        ws.write("fw/board-7.mhx", srecordsWithHeader(program, "BOARD7 V1.2"));
    const RunResult r = run({&sim}, writeFile,
                            {"--operator", "M. Ito", "--station", "line-3", "--lot", "L2612-07"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::vector<Line> lines = recordLines(record());
    ASSERT_EQ(lines.size(), 1U);
    const Line& line = lines[0];
    EXPECT_EQ(line["operator"], "M. Ito");
    EXPECT_EQ(line["station"], "line-3");
    EXPECT_EQ(line["lot"], "L2612-07");
    EXPECT_EQ(line["label"], "BOARD7 V1.2") << "the write file's S0 header text";
    EXPECT_EQ(line["serial"], "null");
    EXPECT_EQ(line["host"], hostName()) << "a station given leaves the host as it is";
    expectRunOfAutoAndReadCompare(line, ws.bin());
}

struct LabelCase {
    const char* name;
    std::string header; ///< the S0 text of the write file, none when empty
    bool intelHex;      ///< the write file is made Intel HEX by srec_cat
    std::vector<std::string> options;
    std::string label;
};

void PrintTo(const LabelCase& c, std::ostream* os) {
    *os << c.name;
}

class FactoryRecordLabel : public FactoryRecord, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(FactoryRecordLabel, IsTheGivenOneElseTheS0TextElseTheFileName) {
    const LabelCase& c = GetParam();
    const Simulator sim(ws, kChip);
    std::string writeFile = ws.write("fw/board-7.mhx", srecordsWithHeader(program, c.header));
    if (c.intelHex) {
        const fs::path hex = ws.root() / "fw" / "board-7.hex";
        const std::string command = "srec_cat '" + writeFile + "' -o '" + hex.string() + "' -intel";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        writeFile = hex.string();
    }
    const RunResult r = run({&sim}, writeFile, c.options, {"auto"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::vector<Line> lines = recordLines(record());
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0]["label"], c.label);
    // Nothing given: no operator or lot, and the station is the machine.
    EXPECT_EQ(lines[0]["operator"], "null");
    EXPECT_EQ(lines[0]["lot"], "null");
    EXPECT_EQ(lines[0]["station"], hostName());
}

INSTANTIATE_TEST_SUITE_P(
    Labels, FactoryRecordLabel,
    ::testing::Values(
        LabelCase{"S0Text", "fw 2.4 (c) line", false, {}, "fw 2.4 (c) line"},
        LabelCase{"GivenOverTheS0Text", "fw 2.4", false, {"--label", "LOT-A fw"}, "LOT-A fw"},
        LabelCase{"SRecordsWithoutS0AreNamedByTheFile", "", false, {}, "board-7.mhx"},
        LabelCase{"IntelHexIsNamedByTheFile", "fw 2.4", true, {}, "board-7.hex"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(FactoryRecord, AGangGivesEveryBoardsLineTheSameOperatorLotAndLabel) {
    const Simulator first(ws, kChip, {}, "board1");
    const Simulator second(ws, kChip, {}, "board2");
    const std::string writeFile = ws.write("fw/board-7.mhx", srecordsWithHeader(program, "G-7"));
    const RunResult r =
        run({&first, &second}, writeFile, {"--operator", "K. Sato", "--lot", "L2701-01"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::vector<Line> lines = recordLines(record());
    ASSERT_EQ(lines.size(), 2U);
    std::vector<std::string> ports;
    for (const Line& line : lines) {
        SCOPED_TRACE(line["port"]);
        ports.push_back(line["port"]);
        EXPECT_EQ(line["operator"], "K. Sato");
        EXPECT_EQ(line["lot"], "L2701-01");
        EXPECT_EQ(line["station"], hostName());
        EXPECT_EQ(line["label"], "G-7");
        expectRunOfAutoAndReadCompare(line, ws.bin());
    }
    EXPECT_NE(ports[0], ports[1]) << "one line per board";
}

} // namespace
} // namespace zelvo::test
