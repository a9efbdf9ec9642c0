// Two things on the line that a good session must shrug off, through zelvo-cli against the
// simulated chip:
//  - bytes the host never asked for (a doubled or late reply, noise) waiting in the input when
//    the next command frame goes out: they are never taken as that frame's answer;
//  - a wall clock that runs fast or stands still (libfaketime preloaded into zelvo-cli only):
//    every time limit and pause runs on the monotonic clock, so nothing changes.
// A run that reports success must leave exactly the image in the chip; one that fails must
// leave the chip as the failure explains.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChip = "ZV1064";
constexpr const char* kBlankCheckError = "ERROR !!\n  No.014 Blankcheck error";
constexpr const char* kTimeout = "ERROR !!\n  No.003 Timeout error";

/// Frames of one kind the chip must have heard: fixed + perDataBlock x (blocks holding data).
struct FrameCount {
    const char* kind;
    int fixed;
    int perDataBlock = 0;
};

enum class Flash { Image, Erased };

/// The program, its image and a workspace holding its write file.
struct Session {
    std::vector<AddressRange> layout = flashLayout(kChip);
    Program program = makeProgram(layout, 61);
    std::string image = toImage(program, layout);
    Workspace ws;
    std::string writeFile = ws.write("prog.mhx", toSRecords(program));

    std::vector<std::string> args(const Simulator& sim,
                                  const std::vector<std::string>& steps) const {
        std::vector<std::string> a = {"--chip", kChip,      "--clock", "8MHz",
                                      "--port", sim.link(), "--write", writeFile};
        a.insert(a.end(), steps.begin(), steps.end());
        return a;
    }
    std::string flashAfter(Flash what) const {
        return what == Flash::Image ? image : toImage(Program{}, layout);
    }
};

void expectFrames(const std::string& log, const std::vector<FrameCount>& frames, int blocks) {
    for (const FrameCount& f : frames) {
        EXPECT_EQ(framesHeard(log, f.kind), f.fixed + f.perDataBlock * blocks) << f.kind;
    }
}

// ---- Stray bytes ------------------------------------------------------------------------------

struct StrayCase {
    const char* name;
    std::vector<std::string> sim;
    std::vector<std::string> steps;
    const char* shown; ///< on standard output after success, else the error box on stderr
    bool ok;
    Flash flash;
    std::vector<FrameCount> frames;
};

void PrintTo(const StrayCase& c, std::ostream* os) {
    *os << c.name;
}

class StrayBytes : public ::testing::TestWithParam<StrayCase> {};

TEST_P(StrayBytes, AreNeverTakenAsTheAnswerToTheNextFrame) {
    const StrayCase& c = GetParam();
    Session s;
    Simulator sim(s.ws, kChip, c.sim);
    const RunResult r = s.ws.cli(s.args(sim, c.steps));
    EXPECT_EQ(r.status, c.ok ? 0 : 1) << r.out << r.err;
    if (c.ok) {
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.err.find("ERROR !!"), std::string::npos) << r.err;
    } else {
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.out << r.err;
    }
    ASSERT_EQ(sim.stop(), 0);
    EXPECT_NE(sim.log().find("stray "), std::string::npos) << "the stray bytes went out";
    expectFrames(sim.log(), c.frames, dataBlocks(s.image));
    EXPECT_TRUE(readFile(sim.flashFile()) == s.flashAfter(c.flash))
        << (c.flash == Flash::Image ? "the chip must hold the image" : "the chip must be erased");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, StrayBytes, ::testing::Values(
    // A doubled "1" after the erase's answer, while the chip is not blank: the blank check must
    // read the chip's "4", so nothing is written.
    StrayCase{"DoneAfterEraseDoesNotPassANonBlankChip",
              {"--stray", "erase:0=1", "--answer", "blank:0=4"}, {"auto"},
              kBlankCheckError, false, Flash::Erased,
              {{"erase", 1}, {"blank", 1}, {"write", 0}, {"write-data", 0}}},
    // A "1" waiting before the first write frame, which the chip refuses three times: no data
    // goes to a chip that waits for a frame; after a resync the block is sent again.
    StrayCase{"DoneBeforeARefusedWriteFrameSendsNoData",
              {"--stray", "blank:0=1", "--answer", "write:0=2,2,2"}, {"auto"},
              " All OK !!", true, Flash::Image,
              {{"write", 3, 1}, {"write-data", 0, 1}, {"resync", 1}}},
    // A "2" waiting before a write frame that the chip accepts: no resend into its data phase.
    StrayCase{"RefusalBeforeAnAcceptedWriteFrameIsNoResend",
              {"--stray", "blank:0=2"}, {"auto"},
              " All OK !!", true, Flash::Image,
              {{"write", 0, 1}, {"write-data", 0, 1}, {"resync", 0}}},
    // A late "2" after the download's check byte is not the erase's answer.
    StrayCase{"RefusalAfterTheDownloadIsNotTheEraseAnswer",
              {"--stray", "check:0=2"}, {"auto"},
              " All OK !!", true, Flash::Image,
              {{"erase", 1}, {"write", 0, 1}}},
    // A doubled status after the first read's data: the next read frame gets its own chunk.
    StrayCase{"DoubledStatusAfterReadDataIsNotTheNextReadAnswer",
              {"--stray", "read-data:0=1", "--stray", "read-data:1=2"}, {"auto", "read-compare"},
              " Compare OK !!", true, Flash::Image,
              {{"write", 0, 1}}}),
    [](const auto& param) { return std::string(param.param.name); });
// clang-format on

// ---- Wall-clock steps -------------------------------------------------------------------------

/// libfaketime's preload library, or empty when it is not installed.
fs::path fakeTimeLibrary() {
    std::vector<fs::path> candidates;
    if (std::FILE* list = ::popen("dpkg-query -L libfaketime 2>/dev/null", "r")) {
        char line[4096];
        while (std::fgets(line, sizeof line, list) != nullptr) {
            std::string path(line);
            while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) {
                path.pop_back();
            }
            if (fs::path(path).filename() == "libfaketime.so.1") {
                candidates.emplace_back(path);
            }
        }
        ::pclose(list);
    }
    // Where the packages put it: a multiarch folder, or a plain one.
    std::error_code ec;
    for (const char* root : {"/usr/lib", "/usr/local/lib", "/usr/lib64"}) {
        candidates.push_back(fs::path(root) / "faketime" / "libfaketime.so.1");
        for (const auto& entry : fs::directory_iterator(root, ec)) {
            candidates.push_back(entry.path() / "faketime" / "libfaketime.so.1");
        }
    }
    for (const fs::path& p : candidates) {
        if (fs::is_regular_file(p, ec)) {
            return p;
        }
    }
    return {};
}

/// The environment that runs a program on the fake wall clock `faketime`, the monotonic clock
/// left alone.
std::vector<std::string> fakeWallClock(const fs::path& library, const std::string& faketime) {
    std::vector<std::string> env = {"LANG=C", "LC_ALL=C", "LD_PRELOAD=" + library.string(),
                                    "FAKETIME=" + faketime, "DONT_FAKE_MONOTONIC=1"};
    // A sanitizer build wants its runtime loaded first; the preloaded clock comes before it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    return env;
}

struct TracedEvent {
    double seconds;
    std::string text;
};

/// The "SECONDS EVENT" lines of a trace file, after its heading.
std::vector<TracedEvent> traceEvents(const std::string& trace) {
    std::istringstream in(trace);
    std::string line;
    std::getline(in, line);
    const std::regex stamped(R"((\d+\.\d{6}) (.+))");
    std::vector<TracedEvent> events;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, stamped)) {
            events.push_back({std::stod(m[1]), m[2]});
        }
    }
    return events;
}

std::size_t indexOf(const std::vector<TracedEvent>& events, const std::string& text,
                    std::size_t from) {
    for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i].text == text) {
            return i;
        }
    }
    return events.size();
}

struct ClockCase {
    const char* name;
    const char* faketime; ///< starts in 2001: the test can see that the fake clock is in force
    std::vector<std::string> sim;
    const char* shown; ///< as for StrayCase
    bool ok;
    Flash flash;
    std::chrono::seconds limit; ///< the run is killed after this
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

class WallClockSteps : public ::testing::TestWithParam<ClockCase> {
protected:
    void SetUp() override {
        library_ = fakeTimeLibrary();
        if (library_.empty()) {
            GTEST_SKIP() << "libfaketime is not installed (Debian package faketime; "
                            "scripts/install-deps.sh installs it)";
        }
    }
    fs::path library_;
};

TEST_P(WallClockSteps, ChangeNoTimeLimitAndNoPause) {
    const ClockCase& c = GetParam();
    Session s;
    const std::vector<std::string> env = fakeWallClock(library_, c.faketime);
    const RunResult date =
        runProgram("/bin/sh", {"-c", "date +%Y"}, s.ws.root(), std::chrono::seconds(10), env);
    ASSERT_EQ(date.out, "2001\n") << "the fake wall clock is not in force: " << date.err;

    // The simulator keeps the real clock: only zelvo-cli gets the preload.
    Simulator sim(s.ws, kChip, c.sim);
    const fs::path trace = s.ws.root() / "trace.txt";
    std::vector<std::string> args = s.args(sim, {"auto"});
    args.insert(args.begin(), {"--trace", trace.string()});
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = runProgram(s.ws.bin() / "zelvo-cli", args, s.ws.root(), c.limit, env);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_NE(r.status, -1) << "still waiting after " << c.limit.count() << " s:\n" << r.out;
    EXPECT_EQ(r.status, c.ok ? 0 : 1) << r.out << r.err;
    if (c.ok) {
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out << r.err;
    } else {
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.out << r.err;
        // A 5 s limit gives up after more than 5 and at most about 6.2 seconds.
        EXPECT_GT(took, std::chrono::seconds(5));
    }
    ASSERT_EQ(sim.stop(), 0);
    EXPECT_TRUE(readFile(sim.flashFile()) == s.flashAfter(c.flash))
        << (c.flash == Flash::Image ? "the chip must hold the image" : "the chip must be erased");

    // The trace's times are the monotonic clock's. The download's quarter-second pauses around
    // the change of rate stay whole, and a read with nothing arriving still takes its 200 ms.
    const std::vector<TracedEvent> events = traceEvents(readFile(trace));
    const std::size_t switched = indexOf(events, "< 31", 0);
    const std::size_t reopened = indexOf(events, "close", switched) + 1;
    const std::size_t check = indexOf(events, "> E8", reopened);
    ASSERT_LT(check, events.size()) << readFile(trace);
    EXPECT_GE(events[reopened].seconds - events[switched].seconds, 0.24);
    EXPECT_GE(events[check].seconds - events[reopened].seconds, 0.24);
    // The erase frame went out on an empty input, and the trace says so.
    const std::size_t erase = indexOf(events, "> 38", check);
    ASSERT_LT(erase, events.size());
    EXPECT_EQ(events[erase - 1].text, "discard input");
    std::optional<double> previousSilence;
    for (const TracedEvent& e : events) {
        if (e.text == "< silence") {
            if (previousSilence) {
                ASSERT_GE(e.seconds - *previousSilence, 0.19) << "an empty read ended early";
            }
            previousSilence = e.seconds;
        } else {
            previousSilence.reset();
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, WallClockSteps, ::testing::Values(
    // Twenty seconds pass on the wall clock for each real one: an erase answered after 3 s is in
    // time (30 s limit), though the wall clock has moved on by a minute.
    ClockCase{"FastWallClockDoesNotEndAGoodEraseEarly", "@2001-02-03 04:05:06 x20",
              {"--delay", "erase:0=3000"}, " All OK !!", true, Flash::Image,
              std::chrono::seconds(120)},
    // The wall clock stands still: a blank check that is never answered still times out.
    ClockCase{"StoppedWallClockStillEndsAWait", "2001-02-03 04:05:06",
              {"--silent", "blank:0"}, kTimeout, false, Flash::Erased,
              std::chrono::seconds(40)}),
    [](const auto& param) { return std::string(param.param.name); });
// clang-format on

} // namespace
} // namespace zelvo::test
