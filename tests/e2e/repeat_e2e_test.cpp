// zelvo-cli --repeat against zelvo-sim, the rounds read from standard input as lines: each round
// programs the board anew (the simulated chip resets into its boot ROM at the next sync, as a
// new board would answer), a failed board does not end the session, the totals follow every
// round, and q or the end of the input ends it with the session's exit status.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/same_bytes.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo::test {
namespace {

constexpr const char* kChip = "ZV1064";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

struct Session {
    explicit Session(std::vector<std::string> simOptions = {}) {
        simOptions.insert(simOptions.begin(), "--auto-reset");
        sim = std::make_unique<Simulator>(ws, kChip, simOptions);
        writeFilePath = ws.write("fw.mhx", toSRecords(program));
    }
    RunResult run(const std::string& input, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {
            "--chip",    kChip,     "--clock",     "8MHz",     "--port",
            sim->link(), "--write", writeFilePath, "--record", record().string(),
            "--repeat"};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back("auto");
        return ws.cliWithInput(args, input);
    }
    std::filesystem::path record() const { return ws.root() / "boards.jsonl"; }

    Workspace ws;
    const Program program = makeProgram(flashLayout(kChip), 83);
    std::unique_ptr<Simulator> sim;
    std::string writeFilePath;
};

TEST(Repeat, RunsARoundPerLineUntilQAndKeepsTheTotals) {
    Session s;
    const RunResult r = s.run("\n\nq\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count(r.out, " All OK !!"), 3u) << r.out;
    EXPECT_TRUE(contains(r.err, "zelvo-cli: round 3: 1 passed, 0 failed; session: 3 rounds, 3 "
                                "boards passed, 0 failed, yield 100.0%\n"))
        << r.err;
    EXPECT_EQ(count(r.err, "Connect the next board and press Enter (q and Enter ends): "), 3u)
        << r.err;
    EXPECT_FALSE(contains(r.err, "round 4")) << r.err;
    EXPECT_EQ(count(readFile(s.record()), "\n"), 3u) << "one record line a round";
    EXPECT_EQ(s.sim->stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(s.sim->flashFile()), toImage(s.program, flashLayout(kChip))));
}

TEST(Repeat, AFailedBoardDoesNotEndTheSessionAndFailsItsExitStatus) {
    // The second round's erase is refused by the chip.
    Session s({"--answer", "erase:1=0x37"});
    const RunResult r = s.run("\n\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "zelvo-cli: round 2: 0 passed, 1 failed;")) << r.err;
    EXPECT_TRUE(contains(r.err, "zelvo-cli: round 3: 1 passed, 0 failed; session: 3 rounds, 2 "
                                "boards passed, 1 failed, yield 66.7%\n"))
        << r.err;
}

TEST(Repeat, TheEndOfTheInputEndsTheSessionAfterItsRound) {
    Session s;
    const RunResult r = s.run("", {"--json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "session: 1 round, 1 board passed, 0 failed")) << r.err;
    EXPECT_TRUE(contains(r.out, "\"event\":\"round\",\"round\":1,\"passed\":1,\"failed\":0"))
        << r.out;
}

} // namespace
} // namespace zelvo::test
