// verify_bench: how much quicker `verify` checks a small program than `read-compare`.
//
// Build and run:
//   cmake --build BUILD --target verify_bench
//   BUILD/bench-bin/verify_bench [--repeat N] [--kib N] [--program-dir DIR] [--keep]
//
// In a fresh temporary folder it copies the program directory and writes an S-record file with
// N KiB of data (default 8) from the start of the 384 KiB chip QK7020 (0xF90000; the flash is
// banks 0xF9-0xFB and 0xFD-0xFF). The chip definition is the bundled one, clock 12MHz: the boot
// ROM at 9600 bit/s, the loader at 115200 bit/s, the rate every step after the download runs at.
//
// Every run starts `zelvo-sim --chip QK7020 --pace` on a pseudo-terminal in a folder of its own,
// its flash already holding the program, and times zelvo-cli from its start to its exit:
//   download                  the cost every run shares: start-up, loader, the three pauses
//   download verify           reads back the blocks of the image that hold data
//   download read-compare     reads back the whole flash
// Each run must end with status 0 (and " Compare OK !!" for the comparisons). A step's time is
// its run's wall time less the download run's. The floor of a step is the time its bytes take on
// the line, 10 bits each at 115200 bit/s: an 8-byte frame, the '1' that accepts it, the data and
// the status after it, per frame: verify joins the consecutive blocks of the program into
// frames of 2 KiB as read-compare reads the whole flash. The image (FILE.BIN)
// is made by a first run that is not timed, so no timed run converts.
//
// --repeat N keeps the shortest wall time of N runs of each kind (default 1). Exit status 1 when
// a run failed, 0 otherwise.

#include "bench/support/bench_support.h"
#include "tests/e2e/srecord_files.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zelvo::test::RunResult;
using zelvo::test::Simulator;
using zelvo::test::writeFile;

constexpr const char* kChip = "QK7020";
constexpr const char* kClock = "12MHz";
constexpr double kRate = 115200.0; // the loader's rate at 12MHz in the bundled CHIPDEF.INI
constexpr double kBitsPerByte = 10.0;
constexpr std::uint32_t kFlashStart = 0xF90000;
constexpr double kFlashBytes = 0x60000;
constexpr double kBlockBytes = 512;
constexpr double kPieceBytes = 2048;         // read-compare's piece on a flash above 64 KiB
constexpr double kFrameOverhead = 8 + 1 + 1; // frame, its '1', the status after the data

struct Bench : zelvo::bench::Folder {
    std::string writeFile;
    std::string image; ///< what the simulated flash holds at the start of every run
};

/// One zelvo-cli run with `steps` against a paced simulator whose flash holds the image; its wall
/// time, or nullopt after printing why it failed.
std::optional<double> timedRun(Bench& bench, const std::vector<std::string>& steps) {
    const fs::path runDir = zelvo::bench::nextRunFolder(bench);
    if (!writeFile(runDir / "flash.bin", bench.image)) {
        std::fprintf(stderr, "cannot write %s\n", (runDir / "flash.bin").c_str());
        return std::nullopt;
    }
    std::string why;
    const std::unique_ptr<Simulator> sim =
        zelvo::bench::startSimulator(bench, runDir, kChip, {"--pace"}, why);
    if (!sim) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return std::nullopt;
    }
    std::vector<std::string> args = {"--chip", kChip,       "--clock", kClock,
                                     "--port", sim->link(), "--write", bench.writeFile};
    args.insert(args.end(), steps.begin(), steps.end());
    const zelvo::bench::TimedRun run = zelvo::bench::timedCli(bench, args, runDir / "cli.out");
    const RunResult& r = run.result;
    sim->stop(std::chrono::seconds(10));
    const bool compares = steps.size() > 1;
    if (r.status != 0 || (compares && r.out.find(" Compare OK !!") == std::string::npos)) {
        std::fprintf(stderr, "zelvo-cli %s ended with status %d:\n%s%s(run folder %s)\n",
                     steps.back().c_str(), r.status, r.out.c_str(), r.err.c_str(), runDir.c_str());
        return std::nullopt;
    }
    return run.wall;
}

int usage() {
    std::fprintf(stderr,
                 "usage: verify_bench [--repeat N] [--kib N] [--program-dir DIR] [--keep]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int repeat = 1;
    int kib = 8;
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
    if (!zelvo::bench::makeFolder(bench, "verify", sourceDir)) {
        return 1;
    }

    // The program: pseudo-random bytes, none of its blocks all 0xFF.
    zelvo::test::Program program;
    std::uint32_t seed = 20261221u;
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(kib) * 1024u;
    for (std::uint32_t i = 0; i < dataBytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        program[kFlashStart + i] =
            static_cast<std::uint8_t>((seed >> 16) & (i % 512 ? 0xFF : 0x7F));
    }
    const auto layout = zelvo::test::flashLayout(kChip);
    bench.image = zelvo::test::toImage(program, layout);
    bench.writeFile = (bench.root / "prog.mhx").string();
    if (!writeFile(bench.writeFile, zelvo::test::toSRecords(program))) {
        std::fprintf(stderr, "cannot write %s\n", bench.writeFile.c_str());
        return 1;
    }
    const int dataBlocks = zelvo::test::dataBlocks(bench.image);

    std::printf("zelvo-cli verify against read-compare: %d KiB (%d blocks) on %s (384 KiB), loader "
                "at %.0f bit/s, zelvo-sim --pace\n",
                kib, dataBlocks, kChip, kRate);
    std::printf("folder %s\n", bench.root.c_str());
    std::fflush(stdout);
    // Untimed: makes the image, and shows that the comparison passes at all.
    if (!timedRun(bench, {"download", "verify"})) {
        return 1;
    }

    const std::vector<std::vector<std::string>> kinds = {
        {"download"}, {"download", "verify"}, {"download", "read-compare"}};
    std::vector<double> best(kinds.size(), 0.0);
    for (int k = 0; k < repeat; ++k) {
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            const auto wall = timedRun(bench, kinds[i]);
            if (!wall) {
                std::printf("kept %s\n", bench.root.c_str());
                return 1;
            }
            best[i] = k == 0 ? *wall : std::min(best[i], *wall);
        }
    }

    const double byteSeconds = kBitsPerByte / kRate;
    // The program's blocks follow one another from the start of a bank: 2 KiB frames, the
    // last one shorter.
    const double verifyFrames = std::ceil(dataBlocks * kBlockBytes / kPieceBytes);
    const double verifyFloor =
        (verifyFrames * kFrameOverhead + dataBlocks * kBlockBytes) * byteSeconds;
    const double compareFloor =
        kFlashBytes / kPieceBytes * (kFrameOverhead + kPieceBytes) * byteSeconds;
    const double verifyStep = best[1] - best[0];
    const double compareStep = best[2] - best[0];
    if (repeat > 1) {
        std::printf("shortest wall time of %d runs each\n", repeat);
    }
    std::printf("\n%-26s %9s %9s %9s %10s\n", "zelvo-cli steps", "wall s", "step s", "floor s",
                "floor/step");
    std::printf("%-26s %9.3f\n", "download", best[0]);
    std::printf("%-26s %9.3f %9.3f %9.3f %10.3f\n", "download verify", best[1], verifyStep,
                verifyFloor, verifyFloor / verifyStep);
    std::printf("%-26s %9.3f %9.3f %9.3f %10.3f\n", "download read-compare", best[2], compareStep,
                compareFloor, compareFloor / compareStep);
    std::printf("\nread-compare / verify: %.1f times the step's time (%.1f for the whole runs)\n",
                compareStep / verifyStep, best[2] / best[1]);
    std::printf(
        "columns: wall time of the zelvo-cli run; step: less the download run's; floor: the "
        "step's bytes\non the line at 10 bits each; floor/step: how close the step comes "
        "to the line's speed\n");
    zelvo::bench::keepOrRemove(bench, keep);
    return 0;
}
