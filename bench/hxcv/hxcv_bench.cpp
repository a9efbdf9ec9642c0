// hxcv_bench: how fast hxcv makes the 384 KiB image of a flash laid out from 0xF90000 (banks
// 0xF9, 0xFA, 0xFB, 0xFD, 0xFE, 0xFF), beside srec_cat making the same image from the same file,
// for a write file in each format hxcv reads.
//
// Build and run:
//   cmake --build BUILD --target hxcv_bench
//   BUILD/bench/hxcv/hxcv_bench [--repeat N] [--hxcv PATH] [--keep]
// srec_cat (package srecord), objcopy and ld (binutils) must be on PATH. Into a fresh temporary
// folder it writes a file of about 1 MiB of S2 records with 32 data bytes each over
// 0xF90000-0xFFFFFF, every 16th record left out as a hole; srec_cat turns it into Intel HEX (16
// data bytes a line, about 1 MiB too); objcopy and ld link an ELF that loads 1 MiB at
// 0xF00000-0xFFFFFF. Then, N times (default 5), for each file it runs the six one-bank hxcv calls
// the batch file makes and, for S-records and Intel HEX, the same six srec_cat calls (and for the
// S-records one srec_cat call that makes the whole image at once). It prints the best time of
// each call and of each set of six calls and their ratio, and checks that all images are equal
// (exit status 1 if not).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t banks[] = {0xF9, 0xFA, 0xFB, 0xFD, 0xFE, 0xFF};
constexpr std::uint32_t bankSize = 0x10000;

struct Run {
    bool ok = false;
    double milliseconds = 0;
};

// Runs `args` in `dir` with standard output and error thrown away; times it from start to exit.
Run run(const std::vector<std::string>& args, const fs::path& dir) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    Run result;
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return result;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string hexByte(unsigned value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

std::string s2Line(int type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
    const int addressBytes = type == 0 ? 2 : 3;
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size() + addressBytes + 1)};
    for (int i = addressBytes - 1; i >= 0; --i) {
        bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::string line = "S" + std::to_string(type);
    unsigned sum = 0;
    for (const auto b : bytes) {
        sum += b;
        line += hexByte(b);
    }
    return line + hexByte(~sum & 0xFF) + "\r\n";
}

// The input: S0, S2 records of 32 bytes over 0xF90000-0xFFFFFF with every 16th left out, S8.
std::size_t writeInput(const fs::path& path) {
    std::string text = s2Line(0, 0, {'b', 'e', 'n', 'c', 'h'});
    std::uint32_t seed = 12345;
    std::size_t records = 0;
    for (std::uint32_t address = 0xF90000, n = 0; address < 0x1000000; address += 32, ++n) {
        if (n % 16 == 15) {
            continue;
        }
        std::vector<std::uint8_t> data(32);
        for (auto& b : data) {
            seed = seed * 1103515245 + 12345;
            b = static_cast<std::uint8_t>(seed >> 16);
        }
        text += s2Line(2, address, data);
        ++records;
    }
    text += s2Line(8, 0, {});
    std::ofstream(path, std::ios::binary) << text;
    return records;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string list = path != nullptr ? path : "";
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const fs::path candidate = fs::path(list.substr(start, end - start)) / name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

/// Runs a shell command line quietly; true when it succeeded.
bool shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

/// 1 MiB of counted bytes linked by ld into an ELF that loads them at 0xF00000 (one PT_LOAD
/// segment, run address elsewhere); the bytes themselves go to `raw`.
bool writeElf(const fs::path& dir, const fs::path& elf, std::string& raw) {
    raw.resize(0x100000);
    std::uint32_t seed = 777;
    for (char& c : raw) {
        seed = seed * 1103515245 + 12345;
        c = static_cast<char>(seed >> 16);
    }
    std::ofstream(dir / "elf.raw", std::ios::binary) << raw;
    std::ofstream(dir / "elf.ld") << "PHDRS { p PT_LOAD; }\nSECTIONS { .flash 0x10F00000 : "
                                     "AT(0xF00000) { *(.flash) } :p /DISCARD/ : { *(*) } }\n";
    const std::string d = "'" + dir.string() + "/";
    return shell("objcopy -I binary -O elf32-i386 -B i386 --rename-section "
                 ".data=.flash,alloc,load,contents " +
                 d + "elf.raw' " + d + "elf.o'") &&
           shell("ld -m elf_i386 -T " + d + "elf.ld' -o '" + elf.string() + "' " + d + "elf.o'");
}

struct Best {
    double milliseconds = std::numeric_limits<double>::infinity();
    void take(const Run& r) { milliseconds = std::min(milliseconds, r.milliseconds); }
};

} // namespace

/// The six bank images hxcv makes of `input` (and srec_cat with `srecFormat`, when given), best
/// of `repeat`; prints the table. False when a program failed or the images differ from each
/// other or from `expected` (when given).
bool benchFormat(const char* title, const fs::path& input, const char* srecFormat,
                 const std::string& expected, const std::string& hxcv, const fs::path& srecCat,
                 const fs::path& dir, int repeat) {
    std::printf("== %s: %s, %ju bytes\n", title, input.filename().c_str(),
                static_cast<std::uintmax_t>(fs::file_size(input)));
    Best hxcvBank[6];
    Best srecBank[6];
    Best hxcvTotal;
    Best srecTotal;
    bool allOk = true;
    std::string ours;
    std::string theirs;
    for (int round = 0; round < repeat; ++round) {
        Run hxcvSum{true, 0};
        Run srecSum{true, 0};
        ours.clear();
        theirs.clear();
        for (std::size_t b = 0; b < 6; ++b) {
            const std::uint32_t first = banks[b] << 16;
            const std::string piece = "_w_o_r_k." + std::to_string(b);
            const Run h = run({hxcv, input.string(), "-ran", hex(first), "-o", piece}, dir);
            allOk = allOk && h.ok;
            ours += readFile(dir / piece);
            hxcvBank[b].take(h);
            hxcvSum.milliseconds += h.milliseconds;
            if (srecFormat == nullptr) {
                continue;
            }
            const std::string theirPiece = "srec." + std::to_string(b);
            const Run s =
                run({srecCat.string(), input.string(), srecFormat, "-fill", "0xFF", hex(first),
                     hex(first + bankSize), "-crop", hex(first), hex(first + bankSize), "-offset",
                     "-" + hex(first), "-o", theirPiece, "-binary"},
                    dir);
            allOk = allOk && s.ok;
            theirs += readFile(dir / theirPiece);
            srecBank[b].take(s);
            srecSum.milliseconds += s.milliseconds;
        }
        hxcvTotal.take(hxcvSum);
        srecTotal.take(srecSum);
    }
    const bool withSrecCat = srecFormat != nullptr;
    std::printf("%-12s %12s %14s\n", "bank", "hxcv ms", withSrecCat ? "srec_cat ms" : "");
    for (std::size_t b = 0; b < 6; ++b) {
        std::printf("%-12s %12.2f", hex(banks[b] << 16).c_str(), hxcvBank[b].milliseconds);
        if (withSrecCat) {
            std::printf(" %14.2f", srecBank[b].milliseconds);
        }
        std::printf("\n");
    }
    std::printf("%-12s %12.2f", "six calls", hxcvTotal.milliseconds);
    if (withSrecCat) {
        std::printf(" %14.2f\nsrec_cat / hxcv, six calls each: %.1f", srecTotal.milliseconds,
                    srecTotal.milliseconds / hxcvTotal.milliseconds);
    }
    std::printf("\n");
    const bool equal = allOk && ours.size() == 6 * bankSize && (!withSrecCat || ours == theirs) &&
                       (expected.empty() || ours == expected);
    std::printf("images: %zu bytes, %s\n\n", ours.size(),
                !allOk  ? "a program failed"
                : equal ? (withSrecCat ? "equal to srec_cat's" : "equal to the linked bytes")
                        : "DIFFERENT");
    return equal;
}

int main(int argc, char** argv) {
    int repeat = 5;
    bool keep = false;
    std::string hxcv = HXCV_PATH;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--hxcv" && i + 1 < argc) {
            hxcv = argv[++i];
        } else if (arg == "--keep") {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: hxcv_bench [--repeat N] [--hxcv PATH] [--keep]\n");
            return 2;
        }
    }
    const fs::path srecCat = onPath("srec_cat");
    if (srecCat.empty() || onPath("objcopy").empty() || onPath("ld").empty()) {
        std::fprintf(stderr,
                     "srec_cat, objcopy or ld is not on PATH: run scripts/install-deps.sh\n");
        return 1;
    }

    std::string pattern = (fs::temp_directory_path() / "hxcv-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path input = dir / "prog.mhx";
    const std::size_t records = writeInput(input);
    std::printf("input: %s, %ju bytes, %zu S2 records of 32 bytes, 0xF90000-0xFFFFFF with holes\n",
                input.c_str(), static_cast<std::uintmax_t>(fs::file_size(input)), records);
    std::printf("best of %d runs, wall time per program call (start to exit)\n\n", repeat);

    bool ok = benchFormat("S-records", input, "-motorola", {}, hxcv, srecCat, dir, repeat);

    // The whole image in one srec_cat call: banks 0xF9-0xFB, then 0xFD-0xFF moved down by one.
    Best srecOneCall;
    std::string theirsOneCall;
    for (int round = 0; round < repeat; ++round) {
        const Run one = run({srecCat.string(), input.string(), "-crop",    "0xF90000",  "0xFC0000",
                             "-fill",          "0xFF",         "0xF90000", "0xFC0000",  "-offset",
                             "-0xF90000",      input.string(), "-crop",    "0xFD0000",  "0x1000000",
                             "-fill",          "0xFF",         "0xFD0000", "0x1000000", "-offset",
                             "-0xFA0000",      "-o",           "srec.all", "-binary"},
                            dir);
        ok = ok && one.ok;
        srecOneCall.take(one);
        theirsOneCall = readFile(dir / "srec.all");
    }
    std::printf("srec_cat, whole S-record image in one call: %.2f ms\n\n",
                srecOneCall.milliseconds);

    const fs::path intelHex = dir / "prog.hex";
    ok = ok && shell("'" + srecCat.string() + "' '" + input.string() + "' -o '" +
                     intelHex.string() + "' -intel -Output_Block_Size 16");
    ok = ok &&
         benchFormat("Intel HEX", intelHex, "-intel", theirsOneCall, hxcv, srecCat, dir, repeat);

    const fs::path elf = dir / "prog.elf";
    std::string raw;
    if (writeElf(dir, elf, raw)) {
        // The banks of the flash from 0xF90000 in the 1 MiB loaded from 0xF00000.
        std::string expected;
        for (const std::uint32_t bank : banks) {
            expected += raw.substr((bank << 16) - 0xF00000, bankSize);
        }
        ok = benchFormat("ELF", elf, nullptr, expected, hxcv, srecCat, dir, repeat) && ok;
    } else {
        std::printf("ELF: objcopy or ld failed\n");
        ok = false;
    }

    if (keep) {
        std::printf("kept %s\n", dir.c_str());
    } else {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    return ok ? 0 : 1;
}
