// gang_bench: whether one zelvo-cli driving several boards at once keeps each of them as fast as
// a board driven alone, or whether the host becomes the bottleneck.
//
// Build and run:
//   cmake --build BUILD --target gang_bench
//   BUILD/bench-bin/gang_bench [--boards N] [--repeat N] [--read-compare] [--program-dir DIR]
//                              [--keep]
//
// In a fresh temporary folder it copies the program directory and writes an S-record file with
// data in every byte of the 128 KiB chip ZV1128, so that every block is written. With the clock
// 20MHz the loader goes at 19200 bit/s and the flash at 115200 bit/s; one board takes about 12 s
// for auto (24 s with --read-compare). The image is made once beforehand, by the product itself
// (an auto run on a port that does not exist makes it, then stops), so no timed run includes
// the converter.
//
// A single run starts one `zelvo-sim --chip ZV1128 --pace` and times
// `zelvo-cli --chip ZV1128 --clock 20MHz --port LINK --write FILE auto` from its start to its
// exit. A gang run starts N paced simulators (default 4) and times the same command with N
// --port options. Every run must exit 0 and leave every simulated flash equal to the image.
//
// It prints the wall time of the single run and of the gang run, each board's time from the
// gang run's end table, the ratio gang / single, and whether it is within 1.1. With --repeat N it
// keeps the shortest wall time of N runs of each kind, single and gang taking turns so that both
// see the same load. Exit status 1 when a run failed, 0 otherwise (the goal line says whether the
// ratio was within the goal).

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/srecord_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using zelvo::test::readFile;
using zelvo::test::RunResult;
using zelvo::test::Simulator;

constexpr const char* kChip = "ZV1128";
constexpr const char* kClock = "20MHz";
constexpr double kGoal = 1.1;
constexpr auto kRunLimit = std::chrono::minutes(10);

struct Bench {
    fs::path root;
    fs::path programDir;
    fs::path writeFile;
    std::string image;
    std::vector<std::string> steps = {"auto"};
    int runs = 0;
};

/// One timed run of `boards` boards.
struct Result {
    bool ok = false;
    std::string failure;
    double wall = 0;
    std::vector<std::string> boardTimes; ///< from the end table, in the order of the ports
};

/// The TIME column of the end table's rows, in the order of the rows.
std::vector<std::string> tableTimes(const std::string& text) {
    std::vector<std::string> times;
    std::istringstream in(text);
    std::string line;
    bool inTable = false;
    while (std::getline(in, line)) {
        if (line.rfind("PORT", 0) == 0 && line.find("TIME") != std::string::npos) {
            inTable = true;
        } else if (inTable && !line.empty()) {
            const auto cut = line.find_last_not_of(' ');
            const auto start = line.rfind(' ', cut);
            times.push_back(line.substr(start == std::string::npos ? 0 : start + 1,
                                        cut - (start == std::string::npos ? 0 : start + 1) + 1));
        }
    }
    return times;
}

Result runOnce(Bench& bench, std::size_t boards) {
    Result r;
    const fs::path runDir = bench.root / ("run-" + std::to_string(++bench.runs));
    std::vector<std::unique_ptr<Simulator>> sims;
    std::vector<std::string> args = {"--chip", kChip, "--clock", kClock};
    try {
        for (std::size_t i = 0; i < boards; ++i) {
            const fs::path boardDir = runDir / ("board-" + std::to_string(i + 1));
            fs::create_directories(boardDir);
            sims.push_back(std::make_unique<Simulator>(bench.programDir, boardDir, kChip,
                                                       std::vector<std::string>{"--pace"}));
            args.insert(args.end(), {"--port", sims.back()->link()});
        }
    } catch (const std::exception& e) {
        r.failure = std::string("zelvo-sim did not start: ") + e.what();
        return r;
    }
    args.insert(args.end(), {"--write", bench.writeFile.string()});
    args.insert(args.end(), bench.steps.begin(), bench.steps.end());
    const auto started = SteadyClock::now();
    const RunResult cli = zelvo::test::runProgram(bench.programDir / "zelvo-cli", args, bench.root,
                                                  kRunLimit, {"LANG=C", "LC_ALL=C"});
    r.wall = std::chrono::duration<double>(SteadyClock::now() - started).count();
    zelvo::test::writeFile(runDir / "cli.out", cli.out + cli.err);
    if (cli.status != 0) {
        r.failure = "zelvo-cli ended with status " + std::to_string(cli.status) + ":\n" + cli.out +
                    cli.err + "(run folder " + runDir.string() + ")";
        return r;
    }
    for (const auto& sim : sims) {
        if (sim->stop(std::chrono::seconds(10)) != 0) {
            r.failure = "zelvo-sim did not end cleanly: " + sim->output();
            return r;
        }
        if (readFile(sim->flashFile()) != bench.image) {
            r.failure = sim->link() + ": the simulated flash does not hold the image";
            return r;
        }
    }
    if (boards > 1) {
        r.boardTimes = tableTimes(cli.out);
    }
    r.ok = true;
    return r;
}

std::string loadAverage() {
    std::string text = readFile("/proc/loadavg");
    const auto cut = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
    return cut == std::string::npos ? text : text.substr(0, cut);
}

int usage() {
    std::fprintf(stderr, "usage: gang_bench [--boards N] [--repeat N] [--read-compare]\n"
                         "                  [--program-dir DIR] [--keep]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t boards = 4;
    int repeat = 1;
    bool keep = false;
    Bench bench;
    bench.programDir = ZELVO_BENCH_PROGRAM_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--boards" && hasValue) {
            boards = static_cast<std::size_t>(std::max(2, std::atoi(argv[++i])));
        } else if (arg == "--repeat" && hasValue) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--read-compare") {
            bench.steps.push_back("read-compare");
        } else if (arg == "--program-dir" && hasValue) {
            bench.programDir = argv[++i];
        } else if (arg == "--keep") {
            keep = true;
        } else {
            return usage();
        }
    }

    std::string pattern = (fs::temp_directory_path() / "zelvo-gang-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    bench.root = pattern;
    const fs::path sourceDir = bench.programDir;
    bench.programDir = bench.root / "bin";
    zelvo::test::copyProgramDirectory(sourceDir, bench.programDir);
    if (!fs::exists(bench.programDir / "zelvo-cli") ||
        !fs::exists(bench.programDir / "zelvo-sim")) {
        std::fprintf(stderr, "%s is not a program directory\n", sourceDir.c_str());
        return 1;
    }

    // Data in every byte of the flash: every block is written.
    const auto layout = zelvo::test::flashLayout(kChip);
    zelvo::test::Program program;
    std::mt19937 random(4242);
    for (const auto& range : layout) {
        for (std::uint32_t a = range.first; a < range.end; ++a) {
            program[a] = static_cast<std::uint8_t>(random());
        }
    }
    bench.image = zelvo::test::toImage(program, layout);
    bench.writeFile = bench.root / "full.mhx";
    if (!zelvo::test::writeFile(bench.writeFile, zelvo::test::toSRecords(program))) {
        std::fprintf(stderr, "cannot write %s\n", bench.writeFile.c_str());
        return 1;
    }
    const RunResult prepared = zelvo::test::runProgram(
        bench.programDir / "zelvo-cli",
        {"--chip", kChip, "--clock", kClock, "--port", (bench.root / "no-such-port").string(),
         "--write", bench.writeFile.string(), "auto"},
        bench.root, std::chrono::seconds(120), {"LANG=C", "LC_ALL=C"});
    zelvo::test::writeFile(bench.root / "prepare.out", prepared.out + prepared.err);
    if (readFile(bench.root / "full.BIN") != bench.image) {
        std::fprintf(stderr, "the image %s was not made as expected\n",
                     (bench.root / "full.BIN").c_str());
        return 1;
    }

    std::string stepText;
    for (const std::string& step : bench.steps) {
        stepText += " " + step;
    }
    std::printf("zelvo-cli%s on %s (128 KiB, every block written) at %s: loader at 19200 bit/s, "
                "flash at 115200 bit/s, zelvo-sim --pace\n",
                stepText.c_str(), kChip, kClock);
    std::printf("one board alone against %zu boards from one zelvo-cli; folder %s\n", boards,
                bench.root.c_str());
    std::printf("load average at start %s; %u CPUs\n", loadAverage().c_str(),
                std::thread::hardware_concurrency());
    if (repeat > 1) {
        std::printf("shortest wall time of %d runs of each\n", repeat);
    }
    std::fflush(stdout);

    std::optional<Result> single;
    std::optional<Result> gang;
    bool allOk = true;
    for (int k = 0; k < repeat && allOk; ++k) {
        for (const std::size_t n : {std::size_t{1}, boards}) {
            Result r = runOnce(bench, n);
            if (!r.ok) {
                std::fprintf(stderr, "%zu board(s): %s\n", n, r.failure.c_str());
                allOk = false;
                break;
            }
            std::printf("run %d, %zu board(s): %.3f s\n", k + 1, n, r.wall);
            std::fflush(stdout);
            std::optional<Result>& best = n == 1 ? single : gang;
            if (!best || r.wall < best->wall) {
                best = std::move(r);
            }
        }
    }
    if (single && gang) {
        const double ratio = gang->wall / single->wall;
        std::printf("\none board alone:   %8.3f s\n", single->wall);
        std::printf("%zu boards at once: %8.3f s\n", boards, gang->wall);
        std::printf("each board (end table):");
        for (const std::string& t : gang->boardTimes) {
            std::printf(" %s", t.c_str());
        }
        std::printf("%s\n", gang->boardTimes.empty() ? " (no end table found)" : "");
        std::printf("ratio %zu boards / one board: %.3f\n", boards, ratio);
        std::printf("goal: ratio <= %.1f: %s\n", kGoal, ratio <= kGoal ? "met" : "MISSED");
    }
    std::printf("load average at end %s\n", loadAverage().c_str());
    if (keep || !allOk) {
        std::printf("kept %s\n", bench.root.c_str());
    } else {
        std::error_code ignored;
        fs::remove_all(bench.root, ignored);
    }
    return allOk ? 0 : 1;
}
