// Two copies of Zelvo at work at once: two runs side by side on two simulated chips, each from
// its own program directory, and a second run on a port that the first one holds.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/same_bytes.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace zelvo::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

/// Equal byte strings; otherwise the sizes and the first offset that differs (not the bytes).
/// A run of zelvo-cli on a thread of its own, with the moments it started and ended.
struct TimedRun {
    RunResult result;
    SteadyClock::time_point started;
    SteadyClock::time_point ended;
};

std::future<TimedRun> startRun(const Workspace& ws, std::vector<std::string> args) {
    return std::async(std::launch::async, [&ws, args = std::move(args)] {
        TimedRun run;
        run.started = SteadyClock::now();
        run.result = ws.cli(args);
        run.ended = SteadyClock::now();
        return run;
    });
}

/// `text` with the line of `key` in section `section` replaced by `line`.
std::string withLineInSection(std::string text, const std::string& section, const std::string& key,
                              const std::string& line) {
    const auto sectionAt = text.find("[" + section + "]");
    const auto keyAt = text.find("\n" + key + "=", sectionAt);
    if (sectionAt == std::string::npos || keyAt == std::string::npos) {
        ADD_FAILURE() << "no " << key << " in [" << section << "]";
        return text;
    }
    const auto lineEnd = text.find_first_of("\r\n", keyAt + 1);
    return text.replace(keyAt + 1, lineEnd - keyAt - 1, line);
}

TEST(TwoInstances, RunSideBySideOnTwoChipsEachFromItsOwnProgramDirectory) {
    // The same chip and the same file names in both folders: a temporary file, an image piece or
    // a lock shared by the two runs would mix their images up or stop one of them.
    const std::string chip = "ZV1256";
    const auto layout = flashLayout(chip);
    struct Side {
        Workspace ws;
        Program program;
        std::string writeFile;
        std::unique_ptr<Simulator> sim;
    };
    Side sides[2];
    for (int i = 0; i < 2; ++i) {
        sides[i].program = makeProgram(layout, 101 + static_cast<unsigned>(i));
        sides[i].writeFile = sides[i].ws.write("prog.mhx", toSRecords(sides[i].program));
        sides[i].sim = std::make_unique<Simulator>(sides[i].ws, chip);
    }
    ASSERT_NE(toImage(sides[0].program, layout), toImage(sides[1].program, layout));

    std::future<TimedRun> runs[2];
    for (int i = 0; i < 2; ++i) {
        runs[i] = startRun(sides[i].ws, {"--chip", chip, "--port", sides[i].sim->link(), "--write",
                                         sides[i].writeFile, "auto", "read-compare"});
    }
    TimedRun done[2] = {runs[0].get(), runs[1].get()};
    EXPECT_LT(done[0].started, done[1].ended);
    EXPECT_LT(done[1].started, done[0].ended) << "the two runs overlapped in time";

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const RunResult& r = done[i].result;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(" All OK !!"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" Compare OK !!"), std::string::npos) << r.out;
        EXPECT_EQ(sides[i].sim->stop(), 0);
        const std::string image = toImage(sides[i].program, layout);
        EXPECT_TRUE(sameBytes(readFile(sides[i].sim->flashFile()), image))
            << "each chip holds its own image";
        EXPECT_TRUE(sameBytes(readFile(sides[i].ws.root() / "prog.BIN"), image));
    }
}

TEST(TwoInstances, ASecondRunOnAPortInUseIsRefusedAtOnceAndTheFirstRunCarriesOn) {
    // QK7020 on a paced line at 115200 for the loader: Auto takes some seconds, most of them
    // writing, and holds the port all that time.
    Workspace first;
    const auto chipDef = first.bin() / "CHIPDEF.INI";
    writeFile(chipDef,
              withLineInSection(readFile(chipDef), "QK7020", "Baud2", "Baud2=115200,115200"));
    const auto layout = flashLayout("QK7020");
    Program program = makeProgram(layout, 33);
    for (std::uint32_t a = 0xF98000; a < 0xFA0000; ++a) {
        program[a] = static_cast<std::uint8_t>(a * 13);
    }
    const std::string writeFile = first.write("prog.mhx", toSRecords(program));
    Simulator sim(first, "QK7020", {"--pace"});
    auto firstRun =
        startRun(first, {"--chip", "QK7020", "--port", sim.link(), "--write", writeFile, "auto"});

    // The loader writes: the first run has the port open now.
    const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
    while (sim.log().find("rx write ") == std::string::npos) {
        ASSERT_EQ(firstRun.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
            << "the first run ended before it wrote: " << firstRun.get().result.err;
        ASSERT_LT(SteadyClock::now(), deadline) << sim.log();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // From a copy of its own, as a second window or another user would run it. Run as root, the
    // open itself succeeds (the driver's exclusive mode does not stop root): the lock refuses it.
    Workspace second;
    const RunResult refused = second.cli(
        {"--chip", "QK7020", "--port", sim.link(), "--json", "download"}, std::chrono::seconds(30));
    EXPECT_EQ(firstRun.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the second run was refused while the first still ran, not after it";
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("\"id\":206"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("\"hint\":\"hint: Another program is using " + sim.link() + ".\""),
              std::string::npos)
        << refused.out;
    EXPECT_NE(refused.err.find(" No.006 Unable to open COM port."), std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out.find("OK !!"), std::string::npos) << refused.out;

    const RunResult r = firstRun.get().result;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" All OK !!"), std::string::npos) << r.out;
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), toImage(program, layout)));
}

} // namespace
} // namespace zelvo::test
