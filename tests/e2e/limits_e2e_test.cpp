// Oversized inputs through zelvo-cli: a write file of a hundred megabytes, a chip definition of
// ten thousand sections, lines of a hundred thousand characters, a loader too long for its frame.
// Each ends with a clear result, in bounded time and memory, and nothing crashes.

#include "platform/text.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/same_bytes.h"
#include "tests/e2e/srecord_files.h"
#include "tests/support/child_start.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZELVO_E2E_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELVO_E2E_ADDRESS_SANITIZER 1
#endif
#endif

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint64_t kMegabyte = 1024 * 1024;
constexpr std::size_t kLongLine = 100'000;

// Generous bounds: the point is that a run ends and stays small, not that it is fast. Under the
// sanitizers a debug build runs several times slower, and the resident size counts the
// sanitizer's shadow memory and its quarantine of freed blocks: it is not the program's own.
#ifdef ZELVO_E2E_ADDRESS_SANITIZER
constexpr auto kWallBound = std::chrono::seconds(240);
#else
constexpr auto kWallBound = std::chrono::seconds(60);
#endif
constexpr long kResidentBoundKiB = 200 * 1024;

/// A run of zelvo-cli with the most memory it, or any program it waited for, had resident.
struct MeasuredRun {
    RunResult result;
    long maxResidentKiB = 0;
    SteadyClock::duration wall{};
};

/// Runs zelvo-cli of `ws` in `ws.root()` as Workspace::cli does, with its output in files, and
/// takes the child's resource use from wait4(); kills it after kWallBound and a little more.
MeasuredRun runMeasured(const Workspace& ws, const std::vector<std::string>& args) {
    static int runs = 0;
    const std::string stem = "measured-" + std::to_string(++runs);
    const fs::path outPath = ws.root() / (stem + ".out");
    const fs::path errPath = ws.root() / (stem + ".err");

    std::vector<std::string> argv = {(ws.bin() / "zelvo-cli").string()};
    const std::vector<std::string> full = ws.withFirstClock(args);
    argv.insert(argv.end(), full.begin(), full.end());
    std::vector<std::string> env = cLocaleEnvironment();
    auto argvp = pointersTo(argv);
    auto envp = pointersTo(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, ws.root().c_str());
    MeasuredRun run;
    const auto started = SteadyClock::now();
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argvp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start zelvo-cli: " << std::strerror(rc);
        return run;
    }
    const auto deadline = started + kWallBound + std::chrono::seconds(10);
    int status = 0;
    rusage usage{};
    bool killed = false;
    for (;;) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        if (!killed && SteadyClock::now() > deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.wall = SteadyClock::now() - started;
    run.maxResidentKiB = usage.ru_maxrss; // kilobytes on Linux
    run.result.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.result.out = readFile(outPath);
    run.result.err = readFile(errPath);
    return run;
}

void expectBounded(const MeasuredRun& run) {
    EXPECT_LT(run.wall, kWallBound)
        << std::chrono::duration_cast<std::chrono::milliseconds>(run.wall).count() << " ms";
#ifndef ZELVO_E2E_ADDRESS_SANITIZER
    EXPECT_LT(run.maxResidentKiB, kResidentBoundKiB) << run.maxResidentKiB << " KiB resident";
#endif
}

/// Equal byte strings; otherwise the sizes and the first offset that differs (not the bytes).
std::vector<std::string> linesOf(const std::string& text, const std::string& end = "\n") {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto next = text.find(end, pos);
        lines.push_back(text.substr(pos, next == std::string::npos ? next : next - pos));
        pos = next == std::string::npos ? text.size() : next + end.size();
    }
    return lines;
}

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

bool hasTemporaryFiles(const fs::path& dir) {
    for (const char* name : {"batch.bat", "_w_o_r_k.1", "_w_o_r_k.2", "_w_o_r_k.3", "_w_o_r_k.4",
                             "_w_o_r_k.5", "_w_o_r_k.bin"}) {
        if (fs::exists(dir / name)) {
            return true;
        }
    }
    return false;
}

// ---- A write file of a hundred megabytes ------------------------------------------------------

/// Streams text to a file through a large buffer.
class BufferedFile {
public:
    explicit BufferedFile(const fs::path& path) : file_(std::fopen(path.c_str(), "wb")) {
        buffer_.reserve(2 * kChunk);
    }
    ~BufferedFile() { close(); }
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;
    std::string& buffer() { return buffer_; }
    void flushIfFull() {
        if (buffer_.size() >= kChunk) {
            flush();
        }
    }
    bool close() {
        if (file_ == nullptr) {
            return ok_;
        }
        flush();
        ok_ = std::fclose(file_) == 0 && ok_;
        file_ = nullptr;
        return ok_;
    }

private:
    static constexpr std::size_t kChunk = 1024 * 1024;
    void flush() {
        ok_ = ok_ && file_ != nullptr &&
              std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size();
        buffer_.clear();
    }
    std::FILE* file_;
    std::string buffer_;
    bool ok_ = true;
};

void appendHexByte(std::string& out, unsigned byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += kDigits[(byte >> 4) & 0xF];
    out += kDigits[byte & 0xF];
}

struct LargeFile {
    std::uint64_t bytes = 0;
    std::uint64_t badLine = 0; ///< the line of the record with the wrong checksum, 0 for none
};

/// A write file of the program's records and `fillBytes` of S3 records at 0x01000000 and up,
/// an address no chip has: half of the program's records come before them, half after, and the
/// terminator last. The fill record at `badRecord` gets a wrong checksum.
LargeFile writeLargeFile(const fs::path& path, const Program& program, std::uint64_t fillBytes,
                         std::optional<std::uint64_t> badRecord = std::nullopt) {
    const std::vector<std::string> lines = linesOf(toSRecords(program), "\r\n");
    const std::size_t head = 1 + (lines.size() - 2) / 2; // the S0 record and half the data
    constexpr std::size_t kRecordChars = 80;             // "S325", 36 bytes as digits, CR LF
    const std::uint64_t fillRecords = fillBytes / kRecordChars;

    LargeFile made;
    BufferedFile file(path);
    std::string& out = file.buffer();
    for (std::size_t i = 0; i < head; ++i) {
        out += lines[i] + "\r\n";
    }
    for (std::uint64_t r = 0; r < fillRecords; ++r) {
        const auto address = static_cast<std::uint32_t>(0x01000000U + r * 32U);
        unsigned sum = 0x25;
        out += "S325";
        for (int shift = 24; shift >= 0; shift -= 8) {
            const unsigned b = (address >> shift) & 0xFFU;
            sum += b;
            appendHexByte(out, b);
        }
        for (unsigned k = 0; k < 32; ++k) {
            const unsigned b = static_cast<unsigned>(r * 7 + k) & 0xFFU;
            sum += b;
            appendHexByte(out, b);
        }
        unsigned checksum = ~sum & 0xFFU;
        if (badRecord && r == *badRecord) {
            checksum ^= 0x5AU;
            made.badLine = head + r + 1;
        }
        appendHexByte(out, checksum);
        out += "\r\n";
        file.flushIfFull();
    }
    for (std::size_t i = head; i < lines.size(); ++i) {
        out += lines[i] + "\r\n";
    }
    EXPECT_TRUE(file.close()) << path;
    made.bytes = fs::file_size(path);
    return made;
}

TEST(LargeWriteFile, OfAHundredMegabytesIsProgrammedWhileMemoryStaysSmall) {
    Workspace ws;
    const auto layout = flashLayout("ZV1064");
    const Program program = makeProgram(layout, 61);
    const fs::path writeFile = ws.root() / "big.mhx";
    const LargeFile made = writeLargeFile(writeFile, program, 100 * kMegabyte);
    ASSERT_GE(made.bytes, 100 * kMegabyte - 100);
    Simulator sim(ws, "ZV1064");

    // Its fill lies past the flash: the run is told to leave it out.
    const MeasuredRun run =
        runMeasured(ws, {"--chip", "ZV1064", "--port", sim.link(), "--write", writeFile.string(),
                         "--allow-outside", "auto", "read-compare"});
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_TRUE(contains(run.result.out, " All OK !!")) << run.result.out;
    EXPECT_TRUE(contains(run.result.out, " Compare OK !!")) << run.result.out;
    expectBounded(run);
    EXPECT_EQ(sim.stop(), 0);
    // The records after the hundred megabytes are in the image too.
    const std::string image = toImage(program, layout);
    EXPECT_TRUE(sameBytes(readFile(ws.root() / "big.BIN"), image));
    EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), image));
}

struct RefusedWriteFile {
    const char* name;
    /// Writes the file; returns the line hxcv must name.
    std::uint64_t (*make)(const fs::path& path, const Program& program);
    const char* fault; ///< part of hxcv's text for the fault
};

class WriteFileRefused : public ::testing::TestWithParam<RefusedWriteFile> {};

TEST_P(WriteFileRefused, WithWrongWriteFileNoImageAndNothingSent) {
    Workspace ws;
    const Program program = makeProgram(flashLayout("ZV1064"), 62);
    const fs::path writeFile = ws.root() / "refused.mhx";
    const std::uint64_t line = GetParam().make(writeFile, program);
    ASSERT_GT(line, 0U);
    Simulator sim(ws, "ZV1064");

    const MeasuredRun run = runMeasured(
        ws, {"--chip", "ZV1064", "--port", sim.link(), "--write", writeFile.string(), "auto"});
    EXPECT_EQ(run.result.status, 1) << run.result.out << run.result.err;
    EXPECT_TRUE(contains(run.result.err, " No.103 Wrong \"Write File\".")) << run.result.err;
    // The converter's own message (on standard output, as the image preparation passes it on)
    // names the line.
    const std::string all = run.result.out + run.result.err;
    EXPECT_TRUE(contains(all, writeFile.string() + ":" + std::to_string(line) + ": ")) << all;
    EXPECT_TRUE(contains(all, GetParam().fault)) << all;
    EXPECT_FALSE(contains(run.result.out, "OK !!")) << run.result.out;
    expectBounded(run);
    EXPECT_FALSE(fs::exists(ws.root() / "refused.BIN")) << "no image of a faulty file";
    EXPECT_FALSE(hasTemporaryFiles(ws.bin()));
    EXPECT_FALSE(contains(sim.log(), "rx "))
        << "Auto stops before the download: " << sim.log().substr(0, 300);
}

INSTANTIATE_TEST_SUITE_P(
    Oversized, WriteFileRefused,
    ::testing::Values(
        RefusedWriteFile{
            "BadChecksumNearTheEndOfAHundredMegabytes",
            [](const fs::path& path, const Program& program) {
                const std::uint64_t records = 100 * kMegabyte / 80;
                return writeLargeFile(path, program, 100 * kMegabyte, records - 50).badLine;
            },
            "checksum"},
        RefusedWriteFile{"LineOfAHundredThousandCharacters",
                         [](const fs::path& path, const Program& program) {
                             // "S2" and digits: it would be a record but for its length.
                             std::vector<std::string> lines = linesOf(toSRecords(program), "\r\n");
                             const std::size_t at = lines.size() / 2;
                             lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
                                          "S2" + std::string(kLongLine - 2, '0'));
                             std::string text;
                             for (const std::string& l : lines) {
                                 text += l + "\r\n";
                             }
                             writeFile(path, text);
                             return static_cast<std::uint64_t>(at + 1);
                         },
                         "longer than"}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- A chip definition of ten thousand sections ------------------------------------------------

/// The keys of a bundled chip's section, from the line after its name up to the next section.
std::string sectionBody(const std::string& chipDef, const std::string& chip) {
    const auto at = chipDef.find("[" + chip + "]");
    const auto begin = chipDef.find('\n', at) + 1;
    const auto end = chipDef.find("\n[", begin);
    return chipDef.substr(begin, end == std::string::npos ? end : end + 1 - begin);
}

struct ManySections {
    std::string text;
    std::vector<std::string> names; ///< in file order
};

/// 10,000 sections: the bundled chips after the tenth, one name of 2,000 characters at
/// `longNameAt`, and around them sections named Fnnnnn with the keys of ZV1064.
ManySections manySections(const std::string& bundled, std::size_t longNameAt) {
    constexpr std::size_t kSections = 10'000;
    const std::string keys = sectionBody(bundled, "ZV1064");
    ManySections file;
    const auto add = [&file](const std::string& name, const std::string& body) {
        file.text += "[" + name + "]\n" + body + "\n";
        file.names.push_back(name);
    };
    for (std::size_t filler = 0; file.names.size() < kSections; ++filler) {
        if (file.names.size() == 10) {
            for (const char* chip :
                 {"EXAMPLE16", "ZV1064", "ZV1128", "ZV1256", "QK7010", "QK7020"}) {
                add(chip, sectionBody(bundled, chip));
            }
        }
        if (file.names.size() == longNameAt) {
            add(std::string(2000, 'L'), keys);
        }
        char name[16];
        std::snprintf(name, sizeof name, "F%05zu", filler);
        add(name, keys);
    }
    return file;
}

struct SectionLayout {
    const char* name;
    std::size_t longNameAt;
};

class TenThousandSections : public ::testing::TestWithParam<SectionLayout> {};

TEST_P(TenThousandSections, ListEverySectionAndTheLastOneWorksAsAChip) {
    Workspace ws;
    const ManySections file =
        manySections(readFile(ws.bin() / "CHIPDEF.INI"), GetParam().longNameAt);
    ASSERT_EQ(file.names.size(), 10'000U);
    const std::string path = ws.write("many.ini", file.text);
    // Every section is a chip: a name buffer of 1024 characters would have held fewer than 200.
    const std::vector<std::string>& listed = file.names;

    const MeasuredRun chips = runMeasured(ws, {"chips", "--chipdef", path});
    EXPECT_EQ(chips.result.status, 0) << chips.result.err;
    expectBounded(chips);
    const std::vector<std::string> lines = linesOf(chips.result.out);
    ASSERT_EQ(lines.size(), listed.size()) << chips.result.out;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, lines[i].find('\t')), listed[i]) << "line " << i;
    }
    EXPECT_TRUE(contains(chips.result.out, "ZV1064\tFF0000H\tFFFFFFH\t010000H\t8MHz\t16MHz\n"))
        << chips.result.out;
    EXPECT_TRUE(contains(chips.result.out, "F00000\tFF0000H\tFFFFFFH\t010000H\t8MHz\t16MHz\n"))
        << chips.result.out;

    // The program directory's own file: the controller reads it at every use (the CPU list, the
    // chip's parameters, the keys of the download), which must not add up to minutes.
    writeFile(ws.bin() / "CHIPDEF.INI", file.text);
    const auto layout = flashLayout("ZV1064");
    const Program program = makeProgram(layout, 63);
    const std::string writeFile = ws.write("prog.mhx", toSRecords(program));
    Simulator sim(ws, "ZV1064");
    // The file's last section, named in another letter case: the keys of ZV1064.
    const MeasuredRun run =
        runMeasured(ws, {"--chip", lowerCase(file.names.back()), "--port", sim.link(), "--write",
                         writeFile, "auto", "read-compare"});
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_TRUE(contains(run.result.out, " Compare OK !!")) << run.result.out;
    expectBounded(run);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), toImage(program, layout)));
}

INSTANTIATE_TEST_SUITE_P(Layouts, TenThousandSections,
                         ::testing::Values(SectionLayout{"LongNameEarly", 30},
                                           SectionLayout{"LongNameLate", 5000}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- Lines of a hundred thousand characters ---------------------------------------------------

TEST(LongLine, AClockValueOfAHundredThousandCharactersIsCutTo249AndTheChipStillWorks) {
    Workspace ws;
    const fs::path chipDef = ws.bin() / "CHIPDEF.INI";
    std::string text = readFile(chipDef);
    const auto at = text.find("\nClock=8MHz,16MHz\r\n", text.find("[ZV1064]"));
    ASSERT_NE(at, std::string::npos);
    // The Baud, Baud2 and DownloadFile lines after it are still read.
    const std::string value = "8MHz,16MHz," + std::string(kLongLine - 11, 'X');
    text.replace(at + 1, std::string("Clock=8MHz,16MHz").size(), "Clock=" + value);
    writeFile(chipDef, text);

    const MeasuredRun chips = runMeasured(ws, {"chips"});
    EXPECT_EQ(chips.result.status, 0) << chips.result.err;
    expectBounded(chips);
    EXPECT_TRUE(contains(chips.result.out, "ZV1064\tFF0000H\tFFFFFFH\t010000H\t8MHz\t16MHz\t" +
                                               std::string(249 - 11, 'X') + "\n"))
        << chips.result.out.substr(0, 400);

    const auto layout = flashLayout("ZV1064");
    const Program program = makeProgram(layout, 64);
    const std::string writeFile = ws.write("prog.mhx", toSRecords(program));
    Simulator sim(ws, "ZV1064");
    const MeasuredRun run =
        runMeasured(ws, {"--chip", "ZV1064", "--clock", "16MHz", "--port", sim.link(), "--write",
                         writeFile, "auto", "read-compare"});
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_TRUE(contains(run.result.out, " Compare OK !!")) << run.result.out;
    expectBounded(run);
    EXPECT_TRUE(contains(sim.log(), "clock 16MHz 19200 115200")) << "the second clock's rates";
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), toImage(program, layout)));
}

TEST(LongLine, ARememberedWriteFileOfAHundredThousandCharactersIsLeftAloneByTheCommandLine) {
    Workspace ws;
    // The window's remembered Write File is no input of a scripted run: the command line neither
    // reads it nor rewrites the file, however odd its content.
    const std::string folder = ws.root().string() + "/";
    const std::string name = "prog.mhx";
    const std::string path = folder + name;
    const auto layout = flashLayout("ZV1064");
    const Program program = makeProgram(layout, 65);
    ws.write(name, toSRecords(program));
    const std::string remembered = folder + "other.mhx" + std::string(kLongLine, 'x');
    const std::string recentBefore =
        "[Recent]\r\nCPU=1\r\nRATE=0\r\nCOM=0\r\nWrite File=" + remembered + "\r\n";
    writeFile(ws.bin() / "datafile.txt", recentBefore);

    Simulator sim(ws, "ZV1064");
    const MeasuredRun run = runMeasured(
        ws, {"--chip", "ZV1064", "--port", sim.link(), "--write", path, "auto", "read-compare"});
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err.substr(0, 2000);
    EXPECT_TRUE(contains(run.result.out, " Compare OK !!")) << run.result.out;
    EXPECT_FALSE(contains(run.result.err, "other.mhx"));
    expectBounded(run);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), toImage(program, layout)));
    EXPECT_TRUE(readFile(ws.bin() / "datafile.txt") == recentBefore) << "datafile.txt is unchanged";
}

// ---- A loader longer than its frame can say ----------------------------------------------------

struct LoaderSize {
    const char* name;
    std::size_t bytes;
    bool sent;
};

class LoaderLength : public ::testing::TestWithParam<LoaderSize> {};

TEST_P(LoaderLength, UpTo65535BytesIsSentAndLongerStopsBeforeAnyByte) {
    Workspace ws;
    std::string loader(GetParam().bytes, '\0');
    for (std::size_t i = 0; i < loader.size(); ++i) {
        loader[i] = static_cast<char>(i * 31 + 7);
    }
    writeFile(ws.bin() / "ZVLOAD64.BIN", loader);
    Simulator sim(ws, "ZV1064");
    const MeasuredRun run =
        runMeasured(ws, {"--chip", "ZV1064", "--port", sim.link(), "--json", "download"});
    expectBounded(run);
    if (GetParam().sent) {
        EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
        EXPECT_TRUE(contains(run.result.out, "\"id\":307")) << run.result.out;
        // The length field says 0xFFFF, and the loader answered at the second rate.
        EXPECT_TRUE(contains(sim.log(), "rx load 0 00 01 00 ff ff ")) << sim.log().substr(0, 200);
        EXPECT_TRUE(contains(sim.log(), "rx check"));
        return;
    }
    EXPECT_EQ(run.result.status, 1) << run.result.out << run.result.err;
    EXPECT_TRUE(contains(run.result.out, "\"id\":232")) << run.result.out;
    EXPECT_TRUE(contains(run.result.err, " No.020 Download file is too long.")) << run.result.err;
    EXPECT_FALSE(contains(sim.log(), "rx "))
        << "nothing went on the line: " << sim.log().substr(0, 300);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LoaderLength,
                         ::testing::Values(LoaderSize{"Largest", 65535, true},
                                           LoaderSize{"OneByteTooMany", 65536, false},
                                           LoaderSize{"SeventyThousand", 70000, false}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace zelvo::test
