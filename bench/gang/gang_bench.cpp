// gang_bench: whether one zelvo-cli driving several boards at once keeps each of them as fast as
// a board driven alone, or whether the host becomes the bottleneck.
//
// Build and run:
//   cmake --build BUILD --target gang_bench
//   BUILD/bench-bin/gang_bench [--boards N] [--repeat N] [--read-compare] [--serial]
//                              [--program-dir DIR] [--keep]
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
//
// With --serial it also times the gang with a serial number per board (--serial-address FFF000H
// --serial-format u32le from a counter file, --serial-overlap as every byte has data): each board
// then writes its own copy of the image, and the figure is that gang's wall time against the
// gang without serial numbers. Every board's flash must equal the image but for its number's
// four bytes, and the numbers must differ.

#include "bench/support/bench_support.h"
#include "tests/e2e/srecord_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zelvo::bench::loadAverage;
using zelvo::test::readFile;
using zelvo::test::RunResult;
using zelvo::test::Simulator;

constexpr const char* kChip = "ZV1128";
constexpr const char* kClock = "20MHz";
constexpr double kGoal = 1.1;
/// Where --serial puts each board's number, and its offset in the image (the flash from FE0000H).
constexpr const char* kSerialAddress = "FFF000H";
constexpr std::size_t kSerialOffset = 0xFFF000 - 0xFE0000;
constexpr std::size_t kSerialBytes = 4;

struct Bench : zelvo::bench::Folder {
    fs::path writeFile;
    std::string image;
    std::vector<std::string> steps = {"auto"};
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

Result runOnce(Bench& bench, std::size_t boards, bool serials = false) {
    Result r;
    const fs::path runDir = zelvo::bench::nextRunFolder(bench);
    std::vector<std::unique_ptr<Simulator>> sims;
    std::vector<std::string> args = {"--chip", kChip, "--clock", kClock};
    for (std::size_t i = 0; i < boards; ++i) {
        const fs::path boardDir = runDir / ("board-" + std::to_string(i + 1));
        sims.push_back(zelvo::bench::startSimulator(bench, boardDir, kChip, {"--pace"}, r.failure));
        if (!sims.back()) {
            return r;
        }
        args.insert(args.end(), {"--port", sims.back()->link()});
    }
    args.insert(args.end(), {"--write", bench.writeFile.string()});
    if (serials) {
        args.insert(args.end(),
                    {"--serial-address", kSerialAddress, "--serial-format", "u32le",
                     "--serial-counter", (runDir / "serial.txt").string(), "--serial-overlap"});
    }
    args.insert(args.end(), bench.steps.begin(), bench.steps.end());
    const zelvo::bench::TimedRun run = zelvo::bench::timedCli(bench, args, runDir / "cli.out");
    const RunResult& cli = run.result;
    r.wall = run.wall;
    if (cli.status != 0) {
        r.failure = "zelvo-cli ended with status " + std::to_string(cli.status) + ":\n" + cli.out +
                    cli.err + "(run folder " + runDir.string() + ")";
        return r;
    }
    std::set<std::string> numbers;
    for (const auto& sim : sims) {
        if (sim->stop(std::chrono::seconds(10)) != 0) {
            r.failure = "zelvo-sim did not end cleanly: " + sim->output();
            return r;
        }
        std::string flash = readFile(sim->flashFile());
        if (serials && flash.size() == bench.image.size()) {
            const std::string number = flash.substr(kSerialOffset, kSerialBytes);
            if (!numbers.insert(number).second) {
                r.failure = sim->link() + ": a serial number given twice";
                return r;
            }
            flash.replace(kSerialOffset, kSerialBytes, bench.image, kSerialOffset, kSerialBytes);
        }
        if (flash != bench.image) {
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

int usage() {
    std::fprintf(stderr, "usage: gang_bench [--boards N] [--repeat N] [--read-compare] [--serial]\n"
                         "                  [--program-dir DIR] [--keep]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t boards = 4;
    int repeat = 1;
    bool keep = false;
    bool serial = false;
    Bench bench;
    fs::path sourceDir = ZELVO_BENCH_PROGRAM_DIR;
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
            sourceDir = argv[++i];
        } else if (arg == "--keep") {
            keep = true;
        } else if (arg == "--serial") {
            serial = true;
        } else {
            return usage();
        }
    }

    if (!zelvo::bench::makeFolder(bench, "gang", sourceDir)) {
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
    if (!zelvo::bench::prepareImage(bench, kChip, kClock, bench.writeFile, bench.root / "full.BIN",
                                    bench.image, bench.root / "prepare.out")) {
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
    std::optional<Result> gangSerial;
    bool allOk = true;
    for (int k = 0; k < repeat && allOk; ++k) {
        for (int kind = 0; kind < (serial ? 3 : 2); ++kind) {
            const std::size_t n = kind == 0 ? 1 : boards;
            Result r = runOnce(bench, n, kind == 2);
            if (!r.ok) {
                std::fprintf(stderr, "%zu board(s)%s: %s\n", n,
                             kind == 2 ? " with serial numbers" : "", r.failure.c_str());
                allOk = false;
                break;
            }
            std::printf("run %d, %zu board(s)%s: %.3f s\n", k + 1, n,
                        kind == 2 ? " with serial numbers" : "", r.wall);
            std::fflush(stdout);
            std::optional<Result>& best = kind == 0 ? single : kind == 1 ? gang : gangSerial;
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
        if (gangSerial) {
            std::printf("%zu boards with serial numbers: %8.3f s, %.3f x the gang without\n",
                        boards, gangSerial->wall, gangSerial->wall / gang->wall);
        }
    }
    std::printf("load average at end %s\n", loadAverage().c_str());
    zelvo::bench::keepOrRemove(bench, keep || !allOk);
    return allOk ? 0 : 1;
}
