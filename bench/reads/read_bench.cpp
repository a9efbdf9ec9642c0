// read_bench: what the steps that read the flash back cost in system calls, beside their time.
//
// Build and run:
//   cmake --build BUILD --target read_bench
//   BUILD/bench-bin/read_bench [--repeat N] [--kib N] [--program-dir DIR] [--keep]
//
// In a fresh temporary folder it copies the program directory and writes an S-record file with
// N KiB of data (default 32) from the start of the 384 KiB chip QK7020 (0xF90000). The copy's
// CHIPDEF.INI gets a third clock entry for QK7020, "96MHz": boot ROM at 38400 bit/s, loader at
// 921600 bit/s (the bundled entries run the loader at 115200 and 230400). The steps run at the
// loader's rate of clock 12MHz (115200 bit/s) and of that entry (921600 bit/s).
//
// Every run starts `zelvo-sim --chip QK7020 --pace --log FILE` on a pseudo-terminal in a folder of
// its own, its flash already holding the program, and runs zelvo-cli with the steps:
//   download                              the cost every run shares
//   download verify                       reads back the blocks of the image that hold data
//   download read-compare                 reads back the whole flash
//   download copy F90000 END FILE         copies the N KiB of data into an S-record file, each
//                                         piece read until two reads agree
//   --read-once download copy ...         the same, each piece read once: Copy's check costs
//                                         the difference
// Each kind is run once plainly, timed from start to exit (the shortest of --repeat N runs), and
// once under `strace -f -c`, which counts its system calls. From the simulator's log of that run
// come the Read frames it heard (the round trips) and the bytes it sent (the host's received line
// bytes: every '1', data byte, busy byte and status). A step's figures are its run's less the
// download run's. Without strace on the PATH the system-call columns say "n/a".
//
// The figures are printed, nothing is asserted about them. Exit status 1 when a run failed, 0
// otherwise.

#include "bench/support/bench_support.h"
#include "tests/e2e/srecord_files.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zelvo::test::readFile;
using zelvo::test::RunResult;
using zelvo::test::Simulator;
using zelvo::test::writeFile;

constexpr const char* kChip = "QK7020";
constexpr std::uint32_t kFlashStart = 0xF90000;

/// A clock entry of the chip and the loader's rate it gives.
struct LineRate {
    const char* clock;
    double rate;
};
constexpr LineRate kRates[] = {{"12MHz", 115200}, {"96MHz", 921600}};
// What the copy's CHIPDEF.INI adds to the chip's lists for the second of them.
constexpr const char* kAddedClock = "96MHz";
constexpr const char* kAddedBaud = "38400";
constexpr const char* kAddedBaud2 = "921600";

struct Bench : zelvo::bench::Folder {
    std::string writeFile;
    std::string image;  ///< what the simulated flash holds at the start of every run
    std::string strace; ///< the strace program, empty when there is none
};

/// What one run of a kind gave.
struct Figures {
    double wall = 0;                    ///< shortest plain run, seconds
    long long readFrames = 0;           ///< Read frames the simulator heard
    long long receivedBytes = 0;        ///< bytes the simulator sent to the host
    std::optional<long long> calls;     ///< system calls of zelvo-cli under strace
    std::optional<long long> readCalls; ///< of them read()
};

/// The first program called `name` on the PATH, or empty.
std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return {};
    }
    std::istringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) {
            continue;
        }
        const fs::path candidate = fs::path(dir) / name;
        std::error_code error;
        if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

/// Adds the 921600 bit/s entry to the chip's Clock, Baud and Baud2 lists in the copy's
/// CHIPDEF.INI. False when the section or one of its lists is not there.
bool addFastClock(const fs::path& chipDef) {
    std::istringstream in(readFile(chipDef));
    std::string out;
    std::string line;
    bool inChip = false;
    int changed = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.starts_with("[")) {
            inChip = line == std::string("[") + kChip + "]";
        } else if (inChip && line.starts_with("Clock=")) {
            line += std::string(",") + kAddedClock;
            ++changed;
        } else if (inChip && line.starts_with("Baud=")) {
            line += std::string(",") + kAddedBaud;
            ++changed;
        } else if (inChip && line.starts_with("Baud2=")) {
            line += std::string(",") + kAddedBaud2;
            ++changed;
        }
        out += line + "\r\n";
    }
    return changed == 3 && writeFile(chipDef, out);
}

/// The Read frames heard and the bytes sent in answer, from the simulator's log.
void countLog(const std::string& log, Figures& f) {
    f.readFrames = zelvo::test::framesHeard(log, "read");
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("tx ")) {
            continue;
        }
        std::istringstream words(line);
        std::string word;
        int n = 0;
        while (words >> word) {
            ++n;
        }
        f.receivedBytes += std::max(0, n - 3); // tx KIND INDEX HEX...
    }
}

/// The calls of the "total" line of `strace -c`, and those of read(); false when there is none.
bool countCalls(const std::string& summary, Figures& f) {
    std::istringstream lines(summary);
    std::string line;
    bool total = false;
    long long reads = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        std::string word;
        while (words >> word) {
            w.push_back(word);
        }
        if (w.size() < 5 || w[0].find_first_not_of("0123456789.") != std::string::npos) {
            continue;
        }
        if (w.back() == "total") {
            f.calls = std::atoll(w[3].c_str());
            total = true;
        } else if (w.back() == "read") {
            reads = std::atoll(w[3].c_str());
        }
    }
    f.readCalls = reads;
    return total;
}

/// One zelvo-cli run of `steps` at `rate` against a paced simulator whose flash holds the image.
/// Under strace (`counted`) its calls and the simulator's log are taken, else its wall time.
/// False after printing why it failed.
bool run(Bench& bench, const LineRate& rate, const std::vector<std::string>& steps, bool counted,
         Figures& f) {
    const fs::path runDir = zelvo::bench::nextRunFolder(bench);
    if (!writeFile(runDir / "flash.bin", bench.image)) {
        std::fprintf(stderr, "cannot write %s\n", (runDir / "flash.bin").c_str());
        return false;
    }
    std::vector<std::string> simOptions = {"--pace", "--clock", rate.clock};
    const fs::path logFile = runDir / "sim.log";
    if (counted) {
        simOptions.insert(simOptions.end(), {"--log", logFile.string()});
    }
    std::string why;
    const std::unique_ptr<Simulator> sim =
        zelvo::bench::startSimulator(bench, runDir, kChip, simOptions, why);
    if (!sim) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return false;
    }
    std::vector<std::string> args = {"--chip", kChip,       "--clock", rate.clock,
                                     "--port", sim->link(), "--write", bench.writeFile};
    for (std::string step : steps) {
        args.push_back(step == "OUT" ? (runDir / "copy.mot").string() : step);
    }
    RunResult r;
    const fs::path summary = runDir / "strace.txt";
    if (counted && !bench.strace.empty()) {
        std::vector<std::string> traced = {"-f", "-c", "-o", summary.string(),
                                           (bench.programDir / "zelvo-cli").string()};
        traced.insert(traced.end(), args.begin(), args.end());
        r = zelvo::test::runProgram(bench.strace, traced, bench.root, std::chrono::minutes(10),
                                    {"LANG=C", "LC_ALL=C"});
        writeFile(runDir / "cli.out", r.out + r.err);
    } else {
        const zelvo::bench::TimedRun timed =
            zelvo::bench::timedCli(bench, args, runDir / "cli.out");
        r = timed.result;
        f.wall = timed.wall;
    }
    sim->stop(std::chrono::seconds(10));
    const std::string& last = steps.back() == "OUT" ? steps.front() : steps.back();
    const bool compares = last == "verify" || last == "read-compare";
    const bool copies = std::find(steps.begin(), steps.end(), "copy") != steps.end();
    if (r.status != 0 || (compares && r.out.find(" Compare OK !!") == std::string::npos) ||
        (copies && r.out.find(" Copy OK !!") == std::string::npos)) {
        std::fprintf(stderr, "zelvo-cli %s ended with status %d:\n%s%s(run folder %s)\n",
                     steps.size() > 1 ? steps[1].c_str() : steps[0].c_str(), r.status,
                     r.out.c_str(), r.err.c_str(), runDir.c_str());
        return false;
    }
    if (counted) {
        countLog(readFile(logFile), f);
        if (!bench.strace.empty() && !countCalls(readFile(summary), f)) {
            std::fprintf(stderr, "no strace summary in %s\n", summary.c_str());
            return false;
        }
    }
    return true;
}

std::string perByte(const std::optional<long long>& calls, const std::optional<long long>& base,
                    long long bytes) {
    if (!calls || !base || bytes <= 0) {
        return "n/a";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.4f",
                  static_cast<double>(*calls - *base) / static_cast<double>(bytes));
    return text;
}

std::string difference(const std::optional<long long>& calls,
                       const std::optional<long long>& base) {
    return calls && base ? std::to_string(*calls - *base) : "n/a";
}

int usage() {
    std::fprintf(stderr, "usage: read_bench [--repeat N] [--kib N] [--program-dir DIR] [--keep]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int repeat = 1;
    int kib = 32;
    bool keep = false;
    fs::path sourceDir = ZELVO_BENCH_PROGRAM_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--repeat" && hasValue) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--kib" && hasValue) {
            kib = std::atoi(argv[++i]);
        } else if (arg == "--program-dir" && hasValue) {
            sourceDir = argv[++i];
        } else if (arg == "--keep") {
            keep = true;
        } else {
            return usage();
        }
    }
    if (kib < 1 || kib > 192) { // the first three banks, below the chip's hole
        return usage();
    }

    Bench bench;
    if (!zelvo::bench::makeFolder(bench, "reads", sourceDir)) {
        return 1;
    }
    if (!addFastClock(bench.programDir / "CHIPDEF.INI")) {
        std::fprintf(stderr, "cannot add the %s entry to %s's CHIPDEF.INI\n", kAddedClock,
                     bench.programDir.c_str());
        return 1;
    }
    bench.strace = findOnPath("strace");

    // The program: pseudo-random bytes, none of its blocks all 0xFF.
    zelvo::test::Program program;
    std::uint32_t seed = 20261221u;
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(kib) * 1024u;
    for (std::uint32_t i = 0; i < dataBytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        program[kFlashStart + i] =
            static_cast<std::uint8_t>((seed >> 16) & (i % 512 ? 0xFF : 0x7F));
    }
    bench.image = zelvo::test::toImage(program, zelvo::test::flashLayout(kChip));
    bench.writeFile = (bench.root / "prog.mhx").string();
    if (!writeFile(bench.writeFile, zelvo::test::toSRecords(program))) {
        std::fprintf(stderr, "cannot write %s\n", bench.writeFile.c_str());
        return 1;
    }
    char copyEnd[16];
    std::snprintf(copyEnd, sizeof copyEnd, "%06X", kFlashStart + dataBytes - 1);
    char copyStart[16];
    std::snprintf(copyStart, sizeof copyStart, "%06X", kFlashStart);

    std::printf("zelvo-cli reads: %d KiB (%d blocks) on %s (384 KiB), zelvo-sim --pace, load %s\n",
                kib, zelvo::test::dataBlocks(bench.image), kChip,
                zelvo::bench::loadAverage().c_str());
    std::printf("folder %s\n", bench.root.c_str());
    if (bench.strace.empty()) {
        std::printf("strace not found on the PATH: no system calls counted\n");
    }
    std::fflush(stdout);

    const std::vector<std::vector<std::string>> kinds = {
        {"download"},
        {"download", "verify"},
        {"download", "read-compare"},
        {"download", "copy", copyStart, copyEnd, "OUT"},
        {"--read-once", "download", "copy", copyStart, copyEnd, "OUT"}};
    const char* names[] = {"download", "download verify", "download read-compare", "download copy",
                           "copy --read-once"};
    int failed = 0;
    for (const LineRate& rate : kRates) {
        // Untimed: makes the image, and shows that the comparison passes at all.
        Figures first;
        if (!run(bench, rate, {"download", "verify"}, false, first)) {
            ++failed;
            continue;
        }
        std::vector<Figures> figures(kinds.size());
        bool ok = true;
        for (std::size_t i = 0; i < kinds.size() && ok; ++i) {
            for (int k = 0; k < repeat && ok; ++k) {
                Figures plain;
                ok = run(bench, rate, kinds[i], false, plain);
                figures[i].wall = k == 0 ? plain.wall : std::min(figures[i].wall, plain.wall);
            }
            ok = ok && run(bench, rate, kinds[i], true, figures[i]);
        }
        if (!ok) {
            ++failed;
            continue;
        }
        std::printf("\nloader at %.0f bit/s (clock %s)%s\n", rate.rate, rate.clock,
                    repeat > 1 ? ", shortest wall time of the runs" : "");
        std::printf("%-22s %8s %8s %7s %9s %9s %8s %10s %10s\n", "zelvo-cli steps", "wall s",
                    "step s", "frames", "rx bytes", "calls", "reads", "calls/byte", "reads/byte");
        const Figures& base = figures[0];
        std::printf("%-22s %8.3f %8s %7lld %9lld %9s %8s\n", names[0], base.wall, "", 0LL,
                    base.receivedBytes, base.calls ? std::to_string(*base.calls).c_str() : "n/a",
                    base.readCalls ? std::to_string(*base.readCalls).c_str() : "n/a");
        for (std::size_t i = 1; i < kinds.size(); ++i) {
            const Figures& f = figures[i];
            const long long bytes = f.receivedBytes - base.receivedBytes;
            std::printf("%-22s %8.3f %8.3f %7lld %9lld %9s %8s %10s %10s\n", names[i], f.wall,
                        f.wall - base.wall, f.readFrames - base.readFrames, bytes,
                        difference(f.calls, base.calls).c_str(),
                        difference(f.readCalls, base.readCalls).c_str(),
                        perByte(f.calls, base.calls, bytes).c_str(),
                        perByte(f.readCalls, base.readCalls, bytes).c_str());
        }
        std::fflush(stdout);
    }
    std::printf(
        "\ncolumns: wall time of the plain zelvo-cli run; step: less the download run's; frames: "
        "Read frames\nthe simulator heard (round trips); rx bytes: what it sent; calls, reads: "
        "zelvo-cli's system calls\n(and read() calls) under strace -f -c; the steps' figures are "
        "less the download run's\n");
    if (failed > 0) {
        std::printf("kept %s\n", bench.root.c_str());
        return 1;
    }
    zelvo::bench::keepOrRemove(bench, keep);
    return 0;
}
