// zelvo-cli with several --port options against simulated chips, all at once: every board runs
// the same steps on its own and a failing board leaves the others alone; the end table, the JSON
// events and the production record tell the boards apart; and a record file keeps only whole
// lines, and every earlier one, when the process is killed in the middle of a run.

#include "messages/catalogue.h"
#include "tests/cli/json_check.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/same_bytes.h"
#include "tests/e2e/sha256sum.h"
#include "tests/e2e/srecord_files.h"
#include "tests/support/child_start.h"
#include "tests/support/played_terminal.h"
#include "tests/support/terminal_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using SystemClock = std::chrono::system_clock;

constexpr const char* kChip = "ZV1064"; // 64 KiB: an unpaced board takes about a second
constexpr const char* kClock = "8MHz";
constexpr std::size_t kBoards = 4;

/// The keys every record line has, null or not.
const std::vector<std::string> kRecordKeys = {
    "record", "time",   "host",    "tool",       "version",      "operator",    "station",
    "lot",    "chip",   "clock",   "port",       "device",       "stable_name", "usb_serial",
    "label",  "serial", "loader",  "write_file", "image_sha256", "left_out",    "read_back",
    "steps",  "end",    "seconds", "result",     "id",           "message",     "step",
    "box",    "detail", "address", "notices"};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::size_t lineEnds(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string regexQuoted(const std::string& text) {
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string quoted;
    for (const char c : text) {
        if (special.find(c) != std::string::npos) {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted;
}

std::string hostName() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

/// Seconds since 1970 of a UTC time written "2026-12-21T05:39:48.123Z", or nullopt when it is not
/// written that way.
std::optional<std::time_t> utcSeconds(const std::string& text) {
    static const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    if (!std::regex_match(text, form)) {
        return std::nullopt;
    }
    std::tm t{};
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                    &t.tm_hour, &t.tm_min, &t.tm_sec) != 6) {
        return std::nullopt;
    }
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return ::timegm(&t);
}

// ---- The production record --------------------------------------------------------------------

/// One line of the record file, read back.
struct Record {
    JsonMembers fields;
    std::optional<JsonMembers> writeFile; ///< none when write_file is null
    std::vector<JsonMembers> steps;
};

/// The lines of a record file. Every line must be whole: one JSON object, with its line end.
std::vector<Record> readRecords(const std::string& text) {
    std::vector<Record> records;
    if (!text.empty() && text.back() != '\n') {
        ADD_FAILURE() << "the record file ends inside a line: " << text;
    }
    for (const std::string& line : linesOf(text)) {
        const auto fields = parseJsonObject(line);
        if (!fields) {
            ADD_FAILURE() << "not one JSON object: " << line;
            continue;
        }
        Record record;
        record.fields = *fields;
        for (const std::string& key : kRecordKeys) {
            EXPECT_EQ(fields->count(key), 1U) << key << " missing in " << line;
        }
        if (fields->count("write_file") == 1 && fields->at("write_file") != "null") {
            record.writeFile = parseJsonObject(fields->at("write_file"));
            EXPECT_TRUE(record.writeFile.has_value()) << line;
        }
        const auto steps = parseJsonArray(fields->count("steps") == 1 ? fields->at("steps") : "");
        EXPECT_TRUE(steps.has_value()) << "steps is no array: " << line;
        for (const std::string& step : steps.value_or(std::vector<std::string>{})) {
            const auto members = parseJsonObject(step);
            EXPECT_TRUE(members.has_value()) << step;
            record.steps.push_back(members.value_or(JsonMembers{}));
        }
        records.push_back(std::move(record));
    }
    return records;
}

/// The records by port; each port must have exactly one.
std::map<std::string, Record> recordsByPort(const std::vector<Record>& records) {
    std::map<std::string, Record> byPort;
    for (const Record& r : records) {
        const std::string port = r.fields.count("port") == 1 ? r.fields.at("port") : "";
        EXPECT_TRUE(byPort.emplace(port, r).second) << "two lines for " << port;
    }
    return byPort;
}

/// What one step of a board's record must say.
struct StepExpected {
    std::string step;
    std::string result;
    std::string id; ///< the number, or "null"
};

/// What a board's record line must say, beside what every line of the run shares.
struct BoardExpected {
    std::string port;
    std::string result;      ///< "ok" or "failed"
    int id = 0;              ///< the deciding message
    std::string messageText; ///< found in the message as recorded
    std::vector<StepExpected> steps;
};

/// What every record line of one run shares.
struct RunFacts {
    fs::path writeFile;
    fs::path expectedImage; ///< a file with the bytes the image must have
    std::time_t started = 0;
    std::time_t ended = 0;
    double wallSeconds = 0;
};

void expectRecord(const Record& record, const BoardExpected& e, const RunFacts& run) {
    SCOPED_TRACE("record of " + e.port);
    const JsonMembers& f = record.fields;
    const auto field = [&f](const std::string& key) {
        return f.count(key) == 1 ? f.at(key) : std::string("<missing>");
    };
    EXPECT_EQ(field("port"), e.port);
    EXPECT_EQ(field("result"), e.result);
    EXPECT_EQ(field("id"), std::to_string(e.id));
    EXPECT_NE(field("message").find(e.messageText), std::string::npos) << field("message");
    EXPECT_EQ(field("message").find('\n'), std::string::npos) << "the first line only";
    EXPECT_EQ(record.steps.size(), e.steps.size());
    for (std::size_t i = 0; i < std::min(e.steps.size(), record.steps.size()); ++i) {
        const JsonMembers& s = record.steps[i];
        const auto member = [&s](const std::string& key) {
            return s.count(key) == 1 ? s.at(key) : std::string("<missing>");
        };
        EXPECT_EQ(member("step"), e.steps[i].step) << "step " << i;
        EXPECT_EQ(member("result"), e.steps[i].result) << e.steps[i].step;
        EXPECT_EQ(member("id"), e.steps[i].id) << e.steps[i].step;
    }
    const double seconds = std::strtod(field("seconds").c_str(), nullptr);
    EXPECT_GT(seconds, 0.0) << field("seconds");
    EXPECT_LE(seconds, run.wallSeconds + 0.5) << "no board takes longer than the whole run";

    const auto time = utcSeconds(field("time"));
    EXPECT_TRUE(time.has_value()) << "time " << field("time");
    if (time) {
        EXPECT_GE(*time, run.started - 1) << "the board's start, in UTC";
        EXPECT_LE(*time, run.ended + 1) << "the board's start, in UTC";
    }
    EXPECT_EQ(field("host"), hostName());
    EXPECT_TRUE(std::regex_match(field("version"), std::regex(R"(\d+\.\d+\.\d+\.\d+)")))
        << "version " << field("version");
    EXPECT_EQ(field("tool"), "zelvo-cli");
    EXPECT_EQ(field("chip"), kChip);
    EXPECT_EQ(field("clock"), kClock);
    EXPECT_NE(field("device"), "null");
    // A pseudo-terminal has no name that survives replugging and no USB serial number.
    EXPECT_EQ(field("stable_name"), "null");
    EXPECT_EQ(field("usb_serial"), "null");

    // The write file and the image, against digests sha256sum makes of their bytes.
    EXPECT_EQ(field("image_sha256"), sha256Of(run.expectedImage));
    EXPECT_TRUE(record.writeFile.has_value()) << "write_file " << field("write_file");
    if (record.writeFile) {
        const JsonMembers& file = *record.writeFile;
        const auto member = [&file](const std::string& key) {
            return file.count(key) == 1 ? file.at(key) : std::string("<missing>");
        };
        std::error_code error;
        EXPECT_TRUE(fs::equivalent(member("path"), run.writeFile, error)) << member("path");
        EXPECT_TRUE(fs::path(member("path")).is_absolute()) << member("path");
        EXPECT_EQ(member("size"), std::to_string(fs::file_size(run.writeFile)));
        EXPECT_EQ(member("sha256"), sha256Of(run.writeFile));
    }
}

// ---- The end table ----------------------------------------------------------------------------

/// The rows of the end table in `text`, the lines after its header; fails the test when there
/// is no header.
std::vector<std::string> tableRows(const std::string& text) {
    const std::vector<std::string> lines = linesOf(text);
    static const std::regex header(R"(PORT\s+RESULT\s+MESSAGE\s+TIME\s*)");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (std::regex_match(lines[i], header)) {
            return {lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end()};
        }
    }
    ADD_FAILURE() << "no end table in:\n" << text;
    return {};
}

/// A row: the port, the result, the message's number and text, the time taken (m:ss.s).
void expectRow(const std::string& row, const std::string& port, const std::string& result, int id,
               const std::string& text) {
    const std::regex form(regexQuoted(port) + R"(\s+)" + result + R"(\s+.*\b)" +
                          std::to_string(id) + R"(\b.*)" + regexQuoted(text) +
                          R"(.*\s\d+:\d\d\.\d\s*)");
    EXPECT_TRUE(std::regex_match(row, form))
        << "row \"" << row << "\" for " << port << " " << result << " " << id;
}

// ---- Four boards ------------------------------------------------------------------------------

/// Four simulated chips on pseudo-terminals of one workspace, and one write file for all.
class FourBoards {
public:
    /// `options[i]` are the simulator options of board i (its faults).
    explicit FourBoards(const std::vector<std::vector<std::string>>& options = {})
        : program_(makeProgram(flashLayout(kChip), 61)) {
        writeFile_ = ws.write("fw/prog.mhx", toSRecords(program_));
        image = toImage(program_, flashLayout(kChip));
        test::writeFile(ws.root() / "expected.bin", image);
        for (std::size_t i = 0; i < kBoards; ++i) {
            sims.push_back(std::make_unique<Simulator>(
                ws, kChip, i < options.size() ? options[i] : std::vector<std::string>{},
                "board" + std::to_string(i + 1)));
        }
    }

    std::vector<std::string> ports() const {
        std::vector<std::string> all;
        for (const auto& sim : sims) {
            all.push_back(sim->link());
        }
        return all;
    }

    /// zelvo-cli on every board at once with `extra` options: auto, then read-compare.
    RunResult run(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--chip", kChip, "--clock", kClock};
        for (const std::string& port : ports()) {
            args.insert(args.end(), {"--port", port});
        }
        args.insert(args.end(), {"--write", writeFile_});
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"auto", "read-compare"});
        facts.writeFile = writeFile_;
        facts.expectedImage = ws.root() / "expected.bin";
        facts.started = SystemClock::to_time_t(SystemClock::now());
        const auto began = SteadyClock::now();
        RunResult r = ws.cliExactly(args);
        facts.wallSeconds = std::chrono::duration<double>(SteadyClock::now() - began).count();
        facts.ended = SystemClock::to_time_t(SystemClock::now());
        return r;
    }

    Workspace ws;
    std::string image;
    std::vector<std::unique_ptr<Simulator>> sims;
    RunFacts facts;

private:
    Program program_;
    std::string writeFile_;
};

BoardExpected boardOk(const std::string& port) {
    return {port,
            "ok",
            msg::CompareName,
            "Compare OK !!",
            {{"auto", "ok", std::to_string(msg::AllName)},
             {"read-compare", "ok", std::to_string(msg::CompareName)}}};
}

BoardExpected boardFailedBlankCheck(const std::string& port) {
    return {port,
            "failed",
            msg::BlankCheckError,
            "No.014 Blankcheck error",
            {{"auto", "failed", std::to_string(msg::BlankCheckError)},
             {"read-compare", "not-run", "null"}}};
}

TEST(Gang, FourBoardsAtOnceEachGetTheImageATableRowATraceAndARecordLine) {
    FourBoards boards;
    const fs::path record = boards.ws.root() / "line" / "boards.jsonl";
    fs::create_directories(record.parent_path());
    const fs::path trace = boards.ws.root() / "trace.txt";
    const RunResult r = boards.run({"--record", record.string(), "--trace", trace.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> ports = boards.ports();

    for (std::size_t i = 0; i < kBoards; ++i) {
        EXPECT_EQ(boards.sims[i]->stop(), 0);
        EXPECT_TRUE(sameBytes(readFile(boards.sims[i]->flashFile()), boards.image)) << ports[i];
    }

    // The table, in the order the ports were given.
    const std::vector<std::string> rows = tableRows(r.out);
    ASSERT_GE(rows.size(), kBoards) << r.out;
    for (std::size_t i = 0; i < kBoards; ++i) {
        expectRow(rows[i], ports[i], "OK", msg::CompareName, "Compare OK !!");
    }
    // Every board's messages carry its port.
    const std::vector<std::string> lines = linesOf(r.out + r.err);
    for (const std::string& port : ports) {
        for (const char* text : {"All OK !!", "Compare OK !!"}) {
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&](const std::string& line) {
                                        return line.rfind(port + ": ", 0) == 0 &&
                                               line.find(text) != std::string::npos;
                                    }))
                << port << " " << text << " in\n"
                << r.out << r.err;
        }
    }

    const auto records = recordsByPort(readRecords(readFile(record)));
    EXPECT_EQ(records.size(), kBoards);
    for (const std::string& port : ports) {
        ASSERT_EQ(records.count(port), 1U) << port;
        expectRecord(records.at(port), boardOk(port), boards.facts);
    }

    // One trace per port, numbered in the order of the ports, each of its own port only.
    EXPECT_FALSE(fs::exists(trace));
    for (std::size_t i = 0; i < kBoards; ++i) {
        const std::string text =
            readFile(boards.ws.root() / ("trace-" + std::to_string(i + 1) + ".txt"));
        for (std::size_t k = 0; k < kBoards; ++k) {
            EXPECT_EQ(text.find(" open " + ports[k] + " ") != std::string::npos, k == i)
                << "trace-" << i + 1 << ".txt and " << ports[k];
        }
        EXPECT_NE(text.find(" > "), std::string::npos);
    }
    EXPECT_EQ(runFolders(boards.ws.bin()), std::vector<std::string>{})
        << "every board's working folder is gone";
}

TEST(Gang, ABoardThatFailsTheBlankCheckEndsAloneInTheRecordTheTableAndTheEvents) {
    constexpr std::size_t kFailing = 2; // neither first nor last
    std::vector<std::vector<std::string>> options(kBoards);
    options[kFailing] = {"--answer", "blank:0=4"};
    FourBoards boards(options);
    const fs::path record = boards.ws.root() / "boards.jsonl";
    const RunResult r = boards.run({"--record", record.string(), "--json"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::vector<std::string> ports = boards.ports();

    for (std::size_t i = 0; i < kBoards; ++i) {
        EXPECT_EQ(boards.sims[i]->stop(), 0);
        if (i == kFailing) {
            EXPECT_EQ(framesHeard(boards.sims[i]->log(), "write"), 0)
                << "the failing board stops before writing";
        } else {
            EXPECT_TRUE(sameBytes(readFile(boards.sims[i]->flashFile()), boards.image)) << ports[i];
            EXPECT_GT(framesHeard(boards.sims[i]->log(), "read"), 0) << "read-compare ran";
        }
    }

    const auto records = recordsByPort(readRecords(readFile(record)));
    EXPECT_EQ(records.size(), kBoards);
    for (std::size_t i = 0; i < kBoards; ++i) {
        ASSERT_EQ(records.count(ports[i]), 1U) << ports[i];
        expectRecord(records.at(ports[i]),
                     i == kFailing ? boardFailedBlankCheck(ports[i]) : boardOk(ports[i]),
                     boards.facts);
    }

    // With --json the table goes to standard error.
    const std::vector<std::string> rows = tableRows(r.err);
    ASSERT_GE(rows.size(), kBoards) << r.err;
    for (std::size_t i = 0; i < kBoards; ++i) {
        if (i == kFailing) {
            expectRow(rows[i], ports[i], "FAILED", msg::BlankCheckError, "No.014 Blankcheck error");
        } else {
            expectRow(rows[i], ports[i], "OK", msg::CompareName, "Compare OK !!");
        }
    }

    // Standard output: JSON lines only, every one with its port (null for the events of the
    // whole run, such as the image's preparation); a board's last event is "board".
    std::map<std::string, std::vector<JsonMembers>> events;
    for (const std::string& line : linesOf(r.out)) {
        const auto event = parseJsonObject(line);
        ASSERT_TRUE(event.has_value()) << "not a JSON object: " << line;
        ASSERT_EQ(event->count("port"), 1U) << line;
        ASSERT_EQ(event->count("event"), 1U) << line;
        const std::string& port = event->at("port");
        ASSERT_TRUE(port == "null" || std::count(ports.begin(), ports.end(), port) == 1) << line;
        EXPECT_FALSE(port == "null" && event->at("event") == "board") << line;
        events[port].push_back(*event);
    }
    for (std::size_t i = 0; i < kBoards; ++i) {
        SCOPED_TRACE("events of " + ports[i]);
        const std::vector<JsonMembers>& mine = events[ports[i]];
        ASSERT_FALSE(mine.empty());
        const auto isBoard = [](const JsonMembers& e) { return e.at("event") == "board"; };
        EXPECT_EQ(std::count_if(mine.begin(), mine.end(), isBoard), 1);
        const JsonMembers& last = mine.back();
        ASSERT_EQ(last.at("event"), "board");
        EXPECT_EQ(last.at("result"), i == kFailing ? "failed" : "ok");
        EXPECT_EQ(last.at("id"),
                  std::to_string(i == kFailing ? msg::BlankCheckError : msg::CompareName));
        ASSERT_EQ(last.count("seconds"), 1U);
        EXPECT_GT(std::strtod(last.at("seconds").c_str(), nullptr), 0.0);
        // The deciding message came as an event of this board, and of no other.
        const bool blankCheckMessage = std::any_of(mine.begin(), mine.end(), [](const auto& e) {
            return e.at("event") == "message" && e.count("id") == 1 &&
                   e.at("id") == std::to_string(msg::BlankCheckError);
        });
        EXPECT_EQ(blankCheckMessage, i == kFailing);
    }
}

TEST(Gang, AWriteFileThatGivesNoImageTouchesNoBoardAndFailsEveryOne) {
    FourBoards boards;
    // A write file without data records: the image cannot be made.
    const std::string empty = boards.ws.write("empty.mhx", toSRecords(Program{}));
    const fs::path record = boards.ws.root() / "boards.jsonl";
    std::vector<std::string> args = {"--chip", kChip, "--clock", kClock};
    for (const std::string& port : boards.ports()) {
        args.insert(args.end(), {"--port", port});
    }
    args.insert(args.end(),
                {"--write", empty, "--record", record.string(), "auto", "read-compare"});
    const RunResult r = boards.ws.cliExactly(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::size_t shown = 0;
    for (auto at = r.err.find("No.022"); at != std::string::npos;
         at = r.err.find("No.022", at + 1)) {
        ++shown;
    }
    EXPECT_EQ(shown, 1U) << "the message is shown once:\n" << r.err;
    for (const auto& sim : boards.sims) {
        EXPECT_EQ(sim->log().find("rx "), std::string::npos) << sim->link() << " heard something";
    }
    const std::vector<Record> lines = readRecords(readFile(record));
    const auto records = recordsByPort(lines);
    EXPECT_EQ(lines.size(), kBoards);
    const std::vector<std::string> rows = tableRows(r.out);
    ASSERT_GE(rows.size(), kBoards) << r.out;
    const std::vector<std::string> ports = boards.ports();
    for (std::size_t i = 0; i < kBoards; ++i) {
        const std::string& port = ports[i];
        expectRow(rows[i], port, "FAILED", msg::NoDataForFlash, "No.022");
        ASSERT_EQ(records.count(port), 1U) << port;
        const JsonMembers& f = records.at(port).fields;
        EXPECT_EQ(f.at("result"), "failed");
        EXPECT_EQ(f.at("id"), std::to_string(msg::NoDataForFlash));
        EXPECT_EQ(f.at("image_sha256"), "null") << "no image was made";
        for (const JsonMembers& step : records.at(port).steps) {
            EXPECT_NE(step.at("result"), "ok") << step.at("step");
        }
    }
}

/// How the third --port names the first board's port again.
enum class SecondName {
    SameText,    ///< exactly as the first
    Relative,    ///< relative to where zelvo-cli starts
    AnotherLink, ///< another link to the same device, as /dev/serial/by-id/... is to /dev/ttyUSB0
};

struct SamePort {
    const char* name;
    SecondName second;
};

void PrintTo(const SamePort& param, std::ostream* out) {
    *out << param.name;
}

class SamePortTwice : public ::testing::TestWithParam<SamePort> {};

TEST_P(SamePortTwice, IsAUsageErrorAndTouchesNothing) {
    Workspace ws;
    const std::string writeFile =
        ws.write("prog.mhx", toSRecords(makeProgram(flashLayout(kChip), 3)));
    Simulator a(ws, kChip, {}, "a");
    Simulator b(ws, kChip, {}, "b");
    std::string again = a.link();
    if (GetParam().second == SecondName::Relative) {
        again = "./" + fs::path(a.link()).filename().string();
    } else if (GetParam().second == SecondName::AnotherLink) {
        again = (ws.root() / "by-id-a").string();
        fs::create_symlink(fs::read_symlink(a.link()), again);
    }
    const fs::path record = ws.root() / "boards.jsonl";
    const RunResult r =
        ws.cliExactly({"--chip", kChip, "--clock", kClock, "--port", a.link(), "--port", b.link(),
                       "--port", again, "--write", writeFile, "--record", record.string(), "auto"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_FALSE(fs::exists(record));
    for (const Simulator* sim : {&a, &b}) {
        EXPECT_EQ(sim->log().find("rx "), std::string::npos) << sim->link() << " heard something";
    }
    EXPECT_FALSE(fs::exists(ws.root() / "prog.BIN")) << "no image is made";
    ASSERT_EQ(r.status, 2) << "the chips were used, so the run below cannot tell anything";

    // Without the repeat the same command line is good: the refusal was for the repeat alone.
    const RunResult good =
        ws.cliExactly({"--chip", kChip, "--clock", kClock, "--port", a.link(), "--port", b.link(),
                       "--write", writeFile, "--record", record.string(), "download"});
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    EXPECT_EQ(lineEnds(readFile(record)), 2U);
}

INSTANTIATE_TEST_SUITE_P(Gang, SamePortTwice,
                         ::testing::Values(SamePort{"SameText", SecondName::SameText},
                                           SamePort{"Relative", SecondName::Relative},
                                           SamePort{"AnotherLink", SecondName::AnotherLink}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- SIGKILL in the middle of a run -----------------------------------------------------------

/// zelvo-cli of `ws` started with `args` from the workspace's folder, in the C locale, its output
/// in files there; not waited for.
pid_t startCli(const Workspace& ws, const std::vector<std::string>& args,
               const std::string& outputName) {
    std::vector<std::string> argv = {(ws.bin() / "zelvo-cli").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = cLocaleEnvironment();
    auto argp = pointersTo(argv);
    auto envp = pointersTo(env);
    const std::string out = (ws.root() / (outputName + ".out")).string();
    const std::string cwd = ws.root().string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start zelvo-cli");
    }
    return pid;
}

/// When the process is killed: once the run has added `lines` lines to the record file, after
/// `waitMs` more milliseconds.
struct KillMoment {
    std::size_t lines;
    int waitMs;
};

TEST(Gang, TwelveBoardsOnATerminalOfTenRowsLeaveNoCopiesOfTheirProgressLines) {
    // Twelve ports that do not open: every board draws its progress, fails and shows its state
    // in the block at the bottom, which must fit the ten rows (two boards a line) to be redrawn
    // in place.
    Workspace ws;
    std::vector<std::string> args = {"--chip", kChip};
    // Short names, relative to the folder it runs in: two boards fit a line of 80 columns.
    for (int i = 1; i <= 12; ++i) {
        args.insert(args.end(), {"--port", "./p" + std::to_string(i)});
    }
    args.push_back("download");
    std::vector<std::string> argv = {(ws.bin() / "zelvo-cli").string()};
    const std::vector<std::string> full = ws.withFirstClock(args);
    argv.insert(argv.end(), full.begin(), full.end());
    TerminalRunOptions options;
    options.cwd = ws.root();
    options.columns = 80;
    options.rows = 10;
    const TerminalRun run = runOnTerminal(argv, options);
    EXPECT_EQ(run.status, 1) << run.terminal;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 13) << run.out; // the table

    PlayedTerminal played(options.rows, options.columns);
    played.feed(run.terminal);
    const std::vector<std::string> lines = played.allLines();
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    ASSERT_NE(run.terminal.find("\033[J"), std::string::npos) << "nothing drawn:\n" << all;
    // Each board's finished progress line once, and none of the block's lines: it went where it
    // was drawn, and was taken away at the end.
    const auto count = [&lines](const std::string& text) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    EXPECT_EQ(count("Downloading"), 12) << all;
    EXPECT_EQ(count("FAILED"), 0) << all;
    EXPECT_EQ(count("No.006"), 12) << all;
}

TEST(GangRecord, AKilledRunLeavesWholeLinesOnlyAndEveryEarlierLine) {
    Workspace ws;
    const std::string writeFile =
        ws.write("prog.mhx", toSRecords(makeProgram(flashLayout(kChip), 17)));
    const fs::path record = ws.root() / "boards.jsonl";
    // Two ports that do not exist end at once, side by side; a chip that fails its blank check
    // ends a moment later; two paced chips take many seconds and are still running at the kill.
    constexpr std::size_t kEarly = 3;
    std::string before;
    std::size_t atLeast = 0;
    int run = 0;
    for (const KillMoment moment : {KillMoment{1, 0}, KillMoment{2, 0}, KillMoment{3, 0},
                                    KillMoment{1, 3}, KillMoment{3, 400}}) {
        ++run;
        SCOPED_TRACE("run " + std::to_string(run) + ": killed " + std::to_string(moment.waitMs) +
                     " ms after line " + std::to_string(moment.lines));
        const std::string n = std::to_string(run);
        Simulator failing(ws, kChip, {"--answer", "blank:0=4"}, "failing-" + n);
        Simulator slowA(ws, kChip, {"--pace"}, "slow-a-" + n);
        Simulator slowB(ws, kChip, {"--pace"}, "slow-b-" + n);
        const std::vector<std::string> early = {(ws.root() / ("gone-a-" + n)).string(),
                                                (ws.root() / ("gone-b-" + n)).string(),
                                                failing.link()};
        std::vector<std::string> args = {"--chip", kChip, "--clock", kClock};
        for (const std::string& port : {early[0], early[1], early[2], slowA.link(), slowB.link()}) {
            args.insert(args.end(), {"--port", port});
        }
        args.insert(args.end(),
                    {"--write", writeFile, "--record", record.string(), "auto", "read-compare"});
        const pid_t pid = startCli(ws, args, "run-" + n);

        const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
        int status = 0;
        bool ended = false;
        while (SteadyClock::now() < deadline && !ended &&
               lineEnds(readFile(record)) < lineEnds(before) + moment.lines) {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(moment.waitMs));
        ended = ended || ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ASSERT_FALSE(ended) << "the run ended before it was killed, status "
                            << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ":\n"
                            << readFile(ws.root() / ("run-" + n + ".out"));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        const std::string after = readFile(record);
        ASSERT_GE(after.size(), before.size());
        EXPECT_EQ(after.substr(0, before.size()), before) << "an earlier line was lost or changed";
        const std::string added = after.substr(before.size());
        const std::vector<Record> lines = readRecords(added);
        EXPECT_GE(lines.size(), moment.lines);
        EXPECT_LE(lines.size(), kEarly) << "the paced boards were still running";
        atLeast += moment.lines;
        std::set<std::string> ports;
        for (const Record& line : lines) {
            const std::string port = line.fields.count("port") == 1 ? line.fields.at("port") : "";
            EXPECT_EQ(std::count(early.begin(), early.end(), port), 1) << port;
            EXPECT_TRUE(ports.insert(port).second) << "two lines for " << port;
            EXPECT_EQ(line.fields.count("result") == 1 ? line.fields.at("result") : "", "failed");
        }
        before = after;
    }
    EXPECT_GE(readRecords(before).size(), atLeast);
}

} // namespace
} // namespace zelvo::test
