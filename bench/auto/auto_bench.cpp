// auto_bench: how close `zelvo-cli ... auto` comes to the speed of the line.
//
// Build and run:
//   cmake --build BUILD --target auto_bench
//   BUILD/bench-bin/auto_bench [--rates 115200,921600] [--latencies 0,1,16] [--fills full,half]
//                              [--read-back both|on|off] [--repeat N] [--rebuild-image]
//                              [--program-dir DIR] [--keep]
//
// In a fresh temporary folder it copies the program directory and gives the 384 KiB chip QK7020
// (StartAddress 0xF90000, FlashSize 0x60000: banks 0xF9-0xFB and 0xFD-0xFF) a single clock whose
// Baud and Baud2 are both the rate under test, so that the whole session runs at one rate. It
// writes two S-record files: "full" has data in every 512-byte block of the flash, "half" only in
// the blocks of 0xF90000-0xFBFFFF (the other half is skipped as empty).
//
// Each run starts `zelvo-sim --chip QK7020 --pace [--latency MS]` on a pseudo-terminal in that
// folder, times `zelvo-cli --chip QK7020 --port LINK --write FILE --trace TRACE auto` from its
// start to its exit, and checks its exit status and that the simulated flash then holds the image.
//
// The floor is the least time the line allows: every byte of the trace, both directions, at 10
// bits per byte at the rate the port was open at, plus the three 250 ms pauses of the download.
// The image (FILE.BIN) is made once before the runs, by the product itself (an auto run on a port
// that does not exist makes the image, then stops at the download), so a timed run finds it
// current and runs no converter. With --rebuild-image every run makes it anew, and its floor also
// counts the 1000 ms pause after the converter. The ratio floor / wall time is the figure of
// merit; the goal is 0.95 or more at 115200 bit/s without latency.
//
// With a latency the simulator waits that long before each reply, as a USB serial adapter does
// with its latency timer (16 ms by default on FTDI chips, 1 ms once set low); the "+lat" columns
// add that wait once per reply in the trace (a run of bytes from the chip: a round trip) to the
// floor, and "trips" counts them. "wr/B" is the write requests the run made on its port (the
// write_calls of its JSON summary) per byte on the line.
//
// Every case runs twice: `auto` as it is, which ends with a read-back of the blocks it wrote, and
// `auto --no-read-back` ("rb" off). The read-back cost is the ratio of their wall times, printed
// per rate and latency for each fill; its goal is 2.05 or less (the line's floor is about 2.0 on a
// full flash: the read-back moves as many bytes as the write). --read-back on|off runs one kind.
//
// --repeat N keeps the shortest wall time of N runs of each case (default 1). Exit status 1 when a
// run failed, 0 otherwise (the goal lines say whether the goals were met).

#include "bench/support/bench_support.h"
#include "platform/text.h"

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
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zelvo::lowerCase;
using zelvo::bench::loadAverage;
using zelvo::test::readFile;
using zelvo::test::RunResult;
using zelvo::test::Simulator;
using zelvo::test::writeFile;

constexpr const char* kChip = "QK7020";
constexpr std::uint32_t kBanks[] = {0xF9, 0xFA, 0xFB, 0xFD, 0xFE, 0xFF};
constexpr std::size_t kBankBytes = 0x10000;
constexpr std::size_t kFlashBytes = sizeof kBanks / sizeof kBanks[0] * kBankBytes; // 0x60000
constexpr std::size_t kBlockBytes = 512;
constexpr std::size_t kRecordBytes = 32;
constexpr double kBitsPerByte = 10.0;
constexpr double kDownloadPauses = 3 * 0.250;
constexpr double kConverterPause = 1.000;
constexpr double kGoal = 0.95;
constexpr double kReadBackGoal = 2.05; // auto / auto --no-read-back, full flash

// ---- Files ------------------------------------------------------------------------------------

/// `ini` with the keys of `values` set in section `section` (names compared without case):
/// existing lines replaced in place, missing keys added at the end of the section.
std::string setSectionKeys(const std::string& ini, const std::string& section,
                           const std::vector<std::pair<std::string, std::string>>& values) {
    std::istringstream in(ini);
    std::string out;
    std::string line;
    bool inSection = false;
    bool sectionSeen = false;
    std::vector<bool> done(values.size(), false);
    const auto addMissing = [&] {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!done[i]) {
                out += values[i].first + "=" + values[i].second + "\r\n";
                done[i] = true;
            }
        }
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line.front() == '[') {
            if (inSection) {
                addMissing();
            }
            const auto close = line.find(']');
            inSection = close != std::string::npos &&
                        lowerCase(line.substr(1, close - 1)) == lowerCase(section);
            sectionSeen = sectionSeen || inSection;
        } else if (inSection) {
            const auto equals = line.find('=');
            const std::string key = lowerCase(line.substr(0, equals));
            bool replaced = false;
            for (std::size_t i = 0; i < values.size() && equals != std::string::npos; ++i) {
                if (key == lowerCase(values[i].first)) {
                    out += values[i].first + "=" + values[i].second + "\r\n";
                    done[i] = true;
                    replaced = true;
                }
            }
            if (replaced) {
                continue;
            }
        }
        out += line + "\r\n";
    }
    if (!sectionSeen) {
        out += "[" + section + "]\r\n";
        inSection = true;
    }
    if (inSection) {
        addMissing();
    }
    return out;
}

bool writeChipDefinition(const fs::path& programDir, const std::string& original,
                         std::uint32_t rate) {
    const std::string r = std::to_string(rate);
    return writeFile(programDir / "CHIPDEF.INI", setSectionKeys(original, kChip,
                                                                {{"StartAddress", "0xF90000"},
                                                                 {"EndAddress", "0xFFFFFF"},
                                                                 {"FlashSize", "0x60000"},
                                                                 {"Clock", "12MHz"},
                                                                 {"Baud", r},
                                                                 {"Baud2", r}}));
}

// ---- The write files --------------------------------------------------------------------------

std::string hexByte(unsigned value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

std::string sRecord(int type, std::uint32_t address, const std::uint8_t* data, std::size_t count) {
    const int addressBytes = type == 0 ? 2 : (type == 2 || type == 8 ? 3 : 4);
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(count + addressBytes + 1)};
    for (int i = addressBytes - 1; i >= 0; --i) {
        bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    }
    bytes.insert(bytes.end(), data, data + count);
    std::string line = "S" + std::to_string(type);
    unsigned sum = 0;
    for (const auto b : bytes) {
        sum += b;
        line += hexByte(b);
    }
    return line + hexByte(~sum & 0xFF) + "\r\n";
}

std::uint32_t imageAddress(std::size_t offset) {
    return (kBanks[offset / kBankBytes] << 16) | static_cast<std::uint32_t>(offset % kBankBytes);
}

/// The image (flash order, erased bytes 0xFF) with data in the first `filledBytes` bytes.
std::string makeImage(std::size_t filledBytes, std::uint32_t seed) {
    std::string image(kFlashBytes, '\xFF');
    for (std::size_t i = 0; i < filledBytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        image[i] = static_cast<char>(seed >> 16);
        if (i % kBlockBytes == 0) {
            image[i] = static_cast<char>(image[i] & 0x7F); // no block is all 0xFF
        }
    }
    return image;
}

/// S2 records of 32 bytes for every record-sized piece of `image` that is not all 0xFF.
std::string sRecordFile(const std::string& image, const std::string& name) {
    std::string text =
        sRecord(0, 0, reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.data());
    for (std::size_t offset = 0; offset < image.size(); offset += kRecordBytes) {
        if (std::all_of(bytes + offset, bytes + offset + kRecordBytes,
                        [](std::uint8_t b) { return b == 0xFF; })) {
            continue;
        }
        text += sRecord(2, imageAddress(offset), bytes + offset, kRecordBytes);
    }
    return text + sRecord(8, 0, nullptr, 0);
}

// ---- The simulator ----------------------------------------------------------------------------

/// The options of a paced simulator that waits `latencyMs` before each reply.
std::vector<std::string> simulatorOptions(unsigned latencyMs) {
    std::vector<std::string> options = {"--pace"};
    if (latencyMs > 0) {
        options.push_back("--latency");
        options.push_back(std::to_string(latencyMs));
    }
    return options;
}

// ---- The trace --------------------------------------------------------------------------------

/// What a zelvo-cli trace says about the line.
struct LineFigures {
    std::uint64_t toChip = 0;
    std::uint64_t fromChip = 0;
    std::uint64_t replies = 0; ///< runs of bytes from the chip
    double lineSeconds = 0;    ///< all bytes at 10 bits each at their rate
    double downloadLineSeconds = 0;
    int opens = 0;
    double firstOpen = -1;   ///< trace time of the first open
    double downloadEnd = -1; ///< the chip's answer to the check byte after the second open
    double lastByte = 0;     ///< trace time of the last byte
    std::uint32_t rate = 0;  ///< the rate of the last open
    bool consistent = true;  ///< every line understood, every byte sent at an open rate
};

LineFigures readTrace(const fs::path& path) {
    LineFigures f;
    std::istringstream in(readFile(path));
    std::string line;
    bool lastFromChip = false;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        char* end = nullptr;
        const double t = std::strtod(line.c_str(), &end);
        if (end == line.c_str() || *end != ' ') {
            f.consistent = false;
            continue;
        }
        const std::string rest(end + 1);
        if (rest.rfind("open ", 0) == 0) {
            const auto okAt = rest.rfind(" ok");
            const auto rateAt = okAt == std::string::npos ? okAt : rest.rfind(' ', okAt - 1);
            if (rateAt == std::string::npos || okAt + 3 != rest.size()) {
                f.consistent = false;
                continue;
            }
            f.rate = static_cast<std::uint32_t>(
                std::strtoul(rest.substr(rateAt + 1, okAt - rateAt - 1).c_str(), nullptr, 10));
            if (++f.opens == 1) {
                f.firstOpen = t;
            }
            continue;
        }
        // The marks of the trace that move no byte: the steps, the input dropped before each
        // frame, the modem lines and the rate changes in place.
        if (rest == "close" || rest == "< silence" || rest == "discard input" ||
            rest.rfind("step ", 0) == 0 || rest.rfind("line ", 0) == 0) {
            continue;
        }
        const bool out = rest.rfind("> ", 0) == 0;
        const bool inward = rest.rfind("< ", 0) == 0;
        if ((!out && !inward) || rest.size() < 4 || rest.find("failed") != std::string::npos ||
            f.rate == 0) {
            f.consistent = false;
            continue;
        }
        const double byteSeconds = kBitsPerByte / f.rate;
        f.lineSeconds += byteSeconds;
        if (f.downloadEnd < 0) {
            f.downloadLineSeconds += byteSeconds;
        }
        if (out) {
            ++f.toChip;
        } else {
            ++f.fromChip;
            if (!lastFromChip) {
                ++f.replies;
            }
            if (f.downloadEnd < 0 && f.opens >= 2) {
                f.downloadEnd = t;
            }
        }
        lastFromChip = inward;
        f.lastByte = t;
    }
    return f;
}

// ---- Runs -------------------------------------------------------------------------------------

struct Fill {
    std::string name;
    fs::path writeFile;
    fs::path imageFile;
    std::string image;
};

struct Case {
    const Fill* fill = nullptr;
    std::uint32_t rate = 0;
    unsigned latencyMs = 0;
    bool readBack = true;
};

struct Result {
    bool ok = false;
    std::string failure;
    double wall = 0;
    LineFigures line;
    double floor = 0;
    double floorWithLatency = 0;
    double downloadWall = 0;
    double downloadFloor = 0;
    double restWall = 0;
    double restFloor = 0;
    double outside = 0;
    double writesPerByte = -1; ///< write requests per line byte; -1 when the summary lacks them
};

/// The number after "\"KEY\":" in the last line of `out` that has one, or -1.
double summaryNumber(const std::string& out, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    const auto at = out.rfind(marker);
    if (at == std::string::npos) {
        return -1;
    }
    return std::strtod(out.c_str() + at + marker.size(), nullptr);
}

struct Bench : zelvo::bench::Folder {
    std::string chipDefinition; ///< the original CHIPDEF.INI
    bool rebuildImage = false;
};

Result runOnce(Bench& bench, const Case& c) {
    Result r;
    const fs::path runDir = zelvo::bench::nextRunFolder(bench);
    if (!writeChipDefinition(bench.programDir, bench.chipDefinition, c.rate)) {
        r.failure = "cannot write CHIPDEF.INI";
        return r;
    }
    if (bench.rebuildImage) {
        std::error_code ignored;
        fs::remove(c.fill->imageFile, ignored);
    }
    const std::unique_ptr<Simulator> sim = zelvo::bench::startSimulator(
        bench, runDir, kChip, simulatorOptions(c.latencyMs), r.failure);
    if (!sim) {
        return r;
    }
    const fs::path trace = runDir / "trace.txt";
    std::vector<std::string> args = {"--json",    "--chip",      kChip,
                                     "--clock",   "12MHz",       "--port",
                                     sim->link(), "--write",     c.fill->writeFile.string(),
                                     "--trace",   trace.string()};
    if (!c.readBack) {
        args.emplace_back("--no-read-back");
    }
    args.emplace_back("auto");
    const zelvo::bench::TimedRun run = zelvo::bench::timedCli(bench, args, runDir / "cli.out");
    const RunResult& cli = run.result;
    r.wall = run.wall;
    const bool simOk = sim->stop(std::chrono::seconds(10)) == 0;
    if (cli.status != 0) {
        r.failure = "zelvo-cli ended with status " + std::to_string(cli.status) + ":\n" + cli.out +
                    cli.err + "(run folder " + runDir.string() + ")";
        return r;
    }
    if (!simOk) {
        r.failure = "zelvo-sim did not end cleanly: " + sim->output();
        return r;
    }
    if (readFile(sim->flashFile()) != c.fill->image) {
        r.failure =
            "the simulated flash does not hold the image (run folder " + runDir.string() + ")";
        return r;
    }
    r.line = readTrace(trace);
    if (!r.line.consistent || r.line.opens != 2 || r.line.downloadEnd < 0 ||
        r.line.rate != c.rate) {
        r.failure = "unexpected trace " + trace.string();
        return r;
    }
    const double pauses = kDownloadPauses + (bench.rebuildImage ? kConverterPause : 0.0);
    r.floor = r.line.lineSeconds + pauses;
    r.floorWithLatency = r.floor + static_cast<double>(r.line.replies) * c.latencyMs / 1000.0;
    r.downloadWall = r.line.downloadEnd - r.line.firstOpen;
    r.downloadFloor = r.line.downloadLineSeconds + kDownloadPauses;
    r.restWall = r.line.lastByte - r.line.downloadEnd;
    r.restFloor = r.line.lineSeconds - r.line.downloadLineSeconds;
    r.outside = r.wall - (r.line.lastByte - r.line.firstOpen);
    const double writes = summaryNumber(cli.out, "write_calls");
    const double lineBytes = summaryNumber(cli.out, "line_bytes");
    if (writes >= 0 && lineBytes > 0) {
        r.writesPerByte = writes / lineBytes;
    }
    r.ok = true;
    std::error_code ignored;
    fs::remove(sim->flashFile(), ignored);
    return r;
}

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        if (comma > from) {
            items.push_back(text.substr(from, comma - from));
        }
        from = comma + 1;
    }
    return items;
}

int usage() {
    std::fprintf(stderr,
                 "usage: auto_bench [--rates R,R...] [--latencies MS,MS...] [--fills full,half]\n"
                 "                  [--read-back both|on|off] [--repeat N] [--rebuild-image]\n"
                 "                  [--program-dir DIR] [--keep]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::uint32_t> rates = {115200, 921600};
    std::vector<unsigned> latencies = {0, 1, 16};
    std::vector<std::string> fillNames = {"full", "half"};
    int repeat = 1;
    bool keep = false;
    std::vector<bool> readBacks = {true, false};
    Bench bench;
    fs::path sourceDir = ZELVO_BENCH_PROGRAM_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--rates" && hasValue) {
            rates.clear();
            for (const auto& r : splitList(argv[++i])) {
                rates.push_back(static_cast<std::uint32_t>(std::strtoul(r.c_str(), nullptr, 10)));
            }
        } else if (arg == "--latencies" && hasValue) {
            latencies.clear();
            for (const auto& l : splitList(argv[++i])) {
                latencies.push_back(static_cast<unsigned>(std::strtoul(l.c_str(), nullptr, 10)));
            }
        } else if (arg == "--fills" && hasValue) {
            fillNames = splitList(argv[++i]);
        } else if (arg == "--read-back" && hasValue) {
            const std::string kind = argv[++i];
            if (kind != "both" && kind != "on" && kind != "off") {
                return usage();
            }
            readBacks =
                kind == "both" ? std::vector<bool>{true, false} : std::vector<bool>{kind == "on"};
        } else if (arg == "--repeat" && hasValue) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--rebuild-image") {
            bench.rebuildImage = true;
        } else if (arg == "--program-dir" && hasValue) {
            sourceDir = argv[++i];
        } else if (arg == "--keep") {
            keep = true;
        } else {
            return usage();
        }
    }
    if (rates.empty() || latencies.empty() || fillNames.empty() ||
        std::count(rates.begin(), rates.end(), 0u) > 0) {
        return usage();
    }
    for (const auto& name : fillNames) {
        if (name != "full" && name != "half") {
            return usage();
        }
    }

    if (!zelvo::bench::makeFolder(bench, "auto", sourceDir)) {
        return 1;
    }
    bench.chipDefinition = readFile(bench.programDir / "CHIPDEF.INI");
    if (bench.chipDefinition.empty()) {
        std::fprintf(stderr, "%s is not a program directory\n", sourceDir.c_str());
        return 1;
    }

    // The write files, and their images made by an auto run that stops at the missing port.
    std::vector<Fill> fills;
    for (const auto& name : fillNames) {
        Fill f;
        f.name = name;
        f.image = makeImage(name == "full" ? kFlashBytes : kFlashBytes / 2, 20240u);
        f.writeFile = bench.root / (name + ".mhx");
        f.imageFile = bench.root / (name + ".BIN");
        if (!writeFile(f.writeFile, sRecordFile(f.image, name))) {
            std::fprintf(stderr, "cannot write %s\n", f.writeFile.c_str());
            return 1;
        }
        fills.push_back(std::move(f));
    }
    writeChipDefinition(bench.programDir, bench.chipDefinition, rates.front());
    for (const Fill& f : fills) {
        if (!zelvo::bench::prepareImage(bench, kChip, "12MHz", f.writeFile, f.imageFile, f.image,
                                        bench.root / ("prepare-" + f.name + ".out"))) {
            return 1;
        }
    }

    std::printf("zelvo-cli auto on %s (384 KiB, one rate for both phases), zelvo-sim --pace\n",
                kChip);
    std::printf("folder %s; load average at start %s; %u CPUs\n", bench.root.c_str(),
                loadAverage().c_str(), std::thread::hardware_concurrency());
    std::printf("floor = bytes on the line x 10 bits / rate + 0.75 s download pauses%s\n",
                bench.rebuildImage ? " + 1.0 s converter pause (image rebuilt every run)"
                                   : " (image made beforehand: no converter in the runs)");
    if (repeat > 1) {
        std::printf("shortest wall time of %d runs per case\n", repeat);
    }
    std::printf("\n%-5s %7s %4s %3s %8s %7s %6s %8s %8s %6s %8s %6s %7s %15s %15s %7s %6s\n",
                "fill", "rate", "lat", "rb", "to chip", "from", "trips", "wall s", "floor s",
                "ratio", "+lat s", "ratio", "ms/rep", "download w/f", "erase..write w/f", "other",
                "wr/B");
    std::fflush(stdout);

    bool allOk = true;
    std::optional<double> goalRatio;
    // The wall times with and without the read-back, for the read-back's cost.
    struct ReadBackCost {
        std::string fill;
        std::uint32_t rate;
        unsigned latency;
        double with = 0;
        double without = 0;
    };
    std::vector<ReadBackCost> costs;
    for (const Fill& fill : fills) {
        for (const std::uint32_t rate : rates) {
            for (const unsigned latency : latencies) {
                ReadBackCost cost{fill.name, rate, latency};
                for (const bool readBack : readBacks) {
                    const Case c{&fill, rate, latency, readBack};
                    std::optional<Result> best;
                    for (int k = 0; k < repeat; ++k) {
                        Result r = runOnce(bench, c);
                        if (!r.ok) {
                            std::fprintf(stderr, "%s %u %ums: %s\n", fill.name.c_str(), rate,
                                         latency, r.failure.c_str());
                            allOk = false;
                            best.reset();
                            break;
                        }
                        if (!best || r.wall < best->wall) {
                            best = r;
                        }
                    }
                    if (!best) {
                        continue;
                    }
                    const Result& r = *best;
                    const double ratio = r.floor / r.wall;
                    if (fill.name == "full" && rate == 115200 && latency == 0 && readBack) {
                        goalRatio = ratio;
                    }
                    (readBack ? cost.with : cost.without) = r.wall;
                    const double lostPerReply =
                        (r.wall - r.floorWithLatency) * 1000.0 /
                        static_cast<double>(std::max<std::uint64_t>(r.line.replies, 1));
                    std::printf(
                        "%-5s %7u %2ums %3s %8llu %7llu %6llu %8.3f %8.3f %6.3f %8.3f %6.3f "
                        "%7.3f %7.2f/%-7.2f %7.2f/%-7.2f %7.3f %6.4f\n",
                        fill.name.c_str(), rate, latency, readBack ? "on" : "off",
                        static_cast<unsigned long long>(r.line.toChip),
                        static_cast<unsigned long long>(r.line.fromChip),
                        static_cast<unsigned long long>(r.line.replies), r.wall, r.floor, ratio,
                        r.floorWithLatency, r.floorWithLatency / r.wall, lostPerReply,
                        r.downloadWall, r.downloadFloor, r.restWall, r.restFloor, r.outside,
                        r.writesPerByte);
                    std::fflush(stdout);
                }
                if (cost.with > 0 && cost.without > 0) {
                    costs.push_back(cost);
                }
            }
        }
    }
    std::printf("\ncolumns: bytes to and from the chip; trips: replies (runs of bytes from the\n"
                "chip); wall time of the zelvo-cli run; floor and floor / wall; +lat: the floor\n"
                "plus the latency once per reply, and its ratio;\n"
                "ms/rep: wall time beyond +lat per reply (a run of bytes from the chip); download\n"
                "and erase..write: wall/floor seconds of that part of the trace; other: wall time\n"
                "outside the line session (start-up, chip file, image, exit); wr/B: write\n"
                "requests on the port per byte on the line\n");
    if (!costs.empty()) {
        std::printf("\nread-back cost: wall time of auto / auto --no-read-back (goal <= %.2f)\n",
                    kReadBackGoal);
        for (const ReadBackCost& cost : costs) {
            const double ratio = cost.with / cost.without;
            std::printf("  %-5s %7u bit/s %2u ms: %7.3f s / %7.3f s = %.3f%s\n", cost.fill.c_str(),
                        cost.rate, cost.latency, cost.with, cost.without, ratio,
                        cost.fill == "full" && ratio > kReadBackGoal ? "  MISSED" : "");
        }
    }
    std::printf("load average at end %s\n", loadAverage().c_str());
    if (goalRatio) {
        std::printf("goal: ratio >= %.2f at 115200 bit/s, no latency, full flash: %.3f, %s\n",
                    kGoal, *goalRatio, *goalRatio >= kGoal ? "met" : "MISSED");
    }
    zelvo::bench::keepOrRemove(bench, keep || !allOk);
    return allOk ? 0 : 1;
}
