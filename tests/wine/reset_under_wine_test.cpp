// zelvo-cli.exe under Wine with a chip's BootSequence and RunSequence, against zelvo-sim: the
// Windows port sets the lines (Wine cannot on a pseudo-terminal, and the run goes on), changes to
// the second rate in place, which the simulator checks, and resets the chip after the last step.

#include "tests/e2e/e2e_support.h"
#include "tests/wine/under_wine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

class ResetUnderWine : public UnderWine {};

TEST_F(ResetUnderWine, TheSequencesRunAndTheRateChangesInPlace) {
    const fs::path chipDef = win() / "CHIPDEF.INI";
    std::string text = readFile(chipDef);
    const std::string header = "[ZV1064]\r\n";
    const auto at = text.find(header);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + header.size(), "BootSequence=RTS=1, DTR=1, wait 20, RTS=0, wait 20, DTR=0\r\n"
                                    "RunSequence=RTS=1, wait 20, RTS=0\r\n");
    ASSERT_TRUE(writeFile(chipDef, text));

    Simulator sim(ws_, "ZV1064");
    prefix_->mapPort(sim.link());
    const RunResult r = cli({"--chip", "ZV1064", "--clock", "16MHz", "--port", "COM5", "--trace",
                             "trace.txt", "download", "erase"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << sim.output();
    EXPECT_NE(r.out.find(" Erase OK !!"), std::string::npos) << r.out;
    const std::string log = sim.log();
    EXPECT_NE(log.find("rx check"), std::string::npos) << "the loader heard 115200:\n" << log;
    EXPECT_EQ(log.find("drop "), std::string::npos) << "bytes at a rate the chip ignores";

    // Each line is tried (Wine may or may not move a pseudo-terminal's), and only once the
    // port is open; no second open.
    std::vector<std::string> events;
    std::istringstream in(readFile(ws_.root() / "trace.txt"));
    const std::regex event(R"(^[0-9.]+ ((open|line|rate|close)\b.*)$)");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back(); // a text file of Windows
        }
        std::smatch m;
        if (std::regex_match(line, m, event)) {
            events.push_back(
                std::regex_replace(m[1].str(), std::regex(" (ok|no modem lines)$"), ""));
        }
    }
    ASSERT_FALSE(events.empty());
    events.front() = events.front().substr(0, 4);
    EXPECT_EQ(events, (std::vector<std::string>{"open", "line RTS 1", "line DTR 1", "line RTS 0",
                                                "line DTR 0", "rate 115200", "line RTS 1",
                                                "line RTS 0", "close"}))
        << readFile(ws_.root() / "trace.txt").substr(0, 2000);
}

} // namespace
} // namespace zelvo::test
