// Copy through zelvo-cli against the simulated chip at the edges of the flash: ranges that end at
// the top of the flash, ranges that leave it, a copy that fails over an earlier output file, and
// the Intel HEX and raw binary files that the output's name asks for on every chip.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/srec_cat.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <random>
#include <regex>
#include <set>
#include <sstream>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

/// The read frames in the simulator's log, as (address, bytes).
std::vector<std::pair<std::uint32_t, std::uint32_t>> readFrames(const std::string& log) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> frames;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string dir;
        std::string kind;
        std::string index;
        words >> dir >> kind >> index;
        if (dir != "rx" || kind != "read") {
            continue;
        }
        std::vector<unsigned> bytes;
        std::string hex;
        while (words >> hex) {
            bytes.push_back(static_cast<unsigned>(std::stoul(hex, nullptr, 16)));
        }
        if (bytes.size() == 8) {
            frames.emplace_back((bytes[3] << 16) | (bytes[2] << 8), bytes[6] * 256U);
        }
    }
    return frames;
}

/// Flash contents that differ from page to page, for the simulator's flash file.
std::string randomFlash(std::size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::string flash(bytes, '\0');
    for (char& c : flash) {
        c = static_cast<char>(random());
    }
    return flash;
}

std::string hexText(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%06XH", address);
    return text;
}

// ---- Ranges that end at the top of the flash ------------------------------------------------

struct TopRange {
    const char* name;
    const char* chip;
    std::uint32_t flashFirst; ///< the chip's StartAddress; its flash ends at 0xFFFFFF
    std::uint32_t first;
    std::uint32_t end;
};

void PrintTo(const TopRange& c, std::ostream* os) {
    *os << c.name;
}

class CopyAtTheTop : public ::testing::TestWithParam<TopRange> {};

TEST_P(CopyAtTheTop, ReadsNothingPastTheFlashAndEqualsIt) {
    const TopRange& c = GetParam();
    Workspace ws;
    const std::string flash = randomFlash(0x1000000 - c.flashFirst, 11);
    ASSERT_TRUE(writeFile(ws.root() / "sim-flash.bin", flash));
    const fs::path out = ws.root() / "top.mhx";
    Simulator sim(ws, c.chip);
    const RunResult r = ws.cli({"--chip", c.chip, "--port", sim.link(), "download", "copy",
                                hexText(c.first), hexText(c.end), out.string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" Copy OK !!"), std::string::npos) << r.out;
    const auto frames = readFrames(sim.log());
    ASSERT_FALSE(frames.empty());
    for (const auto& [address, bytes] : frames) {
        EXPECT_GE(address, c.flashFirst) << std::hex << address;
        EXPECT_LE(address + bytes, 0x1000000U) << std::hex << address << " + " << bytes;
    }

    const std::string copied = readFile(out);
    EXPECT_EQ(copied.substr(0, 20), "S00700005A4C3437E7\r\n");
    EXPECT_EQ(copied.substr(copied.size() - 14), "S804000000FB\r\n");
    // Records from the start of the range up to the top, as the flash holds them.
    const std::string back = srecCatRange(out, c.first, 0x1000000, ws.root(), 0x00);
    ASSERT_EQ(back.size(), 0x1000000 - c.first);
    EXPECT_TRUE(back == flash.substr(c.first - c.flashFirst)) << "the copy differs from the flash";
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, CopyAtTheTop,
    ::testing::Values(TopRange{"LastPageOfALargeChip", "ZV1128", 0xFE0000, 0xFFFF00, 0x1000000},
                      TopRange{"LastKiBOfALargeChip", "ZV1128", 0xFE0000, 0xFFFC00, 0xFFFFFF},
                      TopRange{"LastPageOfASmallChip", "ZV1064", 0xFF0000, 0xFFFF00, 0x1000000}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- Ranges outside the flash -----------------------------------------------------------------

TEST(CopyOutsideTheFlash, IsRefusedWith231AndNoReadFrame) {
    Workspace ws;
    const fs::path out = ws.root() / "below.mhx";
    Simulator sim(ws, "ZV1064"); // flash from 0xFF0000
    const RunResult r = ws.cli({"--chip", "ZV1064", "--port", sim.link(), "download", "copy",
                                "FEFF00H", "FF0100H", out.string()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("ERROR !!\n  No.019 Wrong Copy range.\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("fatal error"), std::string::npos) << r.err;
    EXPECT_TRUE(readFrames(sim.log()).empty());
    EXPECT_FALSE(fs::exists(out));
}

// ---- A failed copy over an earlier output -----------------------------------------------------

/// The files of a folder whose names begin with `prefix`.
std::set<std::string> filesStartingWith(const fs::path& dir, const std::string& prefix) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) {
            names.insert(name);
        }
    }
    return names;
}

struct Failure {
    const char* name;
    std::vector<std::string> sim;
    bool hangUpAtTheThirdRead; ///< the line goes just after the third chunk's first read frame
    const char* box;
    bool namesTheFile; ///< the detail line names the file with the data read
};

void PrintTo(const Failure& c, std::ostream* os) {
    *os << c.name;
}

class CopyFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(CopyFailure, LeavesTheEarlierOutputAndKeepsTheDataReadBesideIt) {
    const Failure& c = GetParam();
    Workspace ws;
    const std::string flash = randomFlash(0x10000, 12);
    ASSERT_TRUE(writeFile(ws.root() / "sim-flash.bin", flash));
    const fs::path out = ws.root() / "out.mhx";
    const std::string earlier = "S00700005A4C3437E7\r\nS804000000FB\r\n";
    ASSERT_TRUE(writeFile(out, earlier));

    std::vector<std::string> options = c.sim;
    if (c.hangUpAtTheThirdRead) {
        const auto loader = static_cast<int>(fs::file_size(ws.bin() / "ZVLOAD64.BIN"));
        // sync, load frame (5 bytes, the loader, checksum), second sync, switch frame, check
        const int downloadBytes = 1 + (5 + loader + 1) + 1 + 5 + 1;
        // Every chunk is read twice: frames 0 to 3 are the first two chunks'.
        options.insert(options.end(), {"--hangup-after", std::to_string(downloadBytes + 5 * 8)});
    }
    Simulator sim(ws, "ZV1064", options);
    // Eight chunks of 1 KiB; the third one fails.
    const RunResult r = ws.cli({"--chip", "ZV1064", "--port", sim.link(), "download", "copy",
                                "FF0000H", "FF2000H", out.string()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_NE(r.err.find(c.box), std::string::npos) << r.err;
    EXPECT_TRUE(readFile(out) == earlier) << "the earlier output is intact";

    const std::set<std::string> partial = filesStartingWith(ws.root(), "out.mhx.");
    ASSERT_EQ(partial.size(), 1U) << "one file with the data read";
    const fs::path kept = ws.root() / *partial.begin();
    if (c.namesTheFile) {
        EXPECT_NE(r.err.find("\n The data read so far is in " + kept.string() + "; " +
                             out.string() + " is unchanged.\n"),
                  std::string::npos)
            << r.err;
    }
    const std::string data = readFile(kept);
    EXPECT_EQ(data.substr(0, 20), "S00700005A4C3437E7\r\n");
    EXPECT_EQ(data.find("S804000000FB"), std::string::npos) << "an unfinished copy has no S8";
    const std::string back = srecCatRange(kept, 0xFF0000, 0xFF0800, ws.root(), 0x00);
    EXPECT_TRUE(back == flash.substr(0, 0x800)) << "the two chunks read before the failure";
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 1 + 2 * 64) << "S0 and two chunks";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CopyFailure,
    ::testing::Values(Failure{"Silence",
                              {"--silent", "read:4"},
                              false,
                              "ERROR !!\n  Read  fatal error\n This program abort.\n",
                              true},
                      // The link's own report of the failed read ends the process, and names
                      // the file all the same.
                      Failure{"HangUp", {}, true, "ERROR !!\n  No.016 COM port read error", true}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- Intel HEX, raw binary and S-records on every chip ----------------------------------------

struct FormatRange {
    const char* name;
    const char* chip;
    std::uint32_t first; ///< a range that crosses a 64 KiB bank or a part the chip lacks
    std::uint32_t end;
};

void PrintTo(const FormatRange& c, std::ostream* os) {
    *os << c.name;
}

class CopyFormats : public ::testing::TestWithParam<FormatRange> {};

TEST_P(CopyFormats, HexBinaryAndSRecordsHoldTheFlashOfTheRange) {
    const FormatRange& c = GetParam();
    const auto layout = flashLayout(c.chip);
    std::size_t size = 0;
    for (const AddressRange& range : layout) {
        size += range.end - range.first;
    }
    Workspace ws;
    const std::string flash = randomFlash(size, 13);
    ASSERT_TRUE(writeFile(ws.root() / "sim-flash.bin", flash));
    // What the range holds: the flash, and 0xFF where the chip has none.
    std::string expected;
    for (std::uint32_t a = c.first; a < c.end; ++a) {
        const long long offset = imageOffset(layout, a);
        expected += offset < 0 ? '\xFF' : flash[static_cast<std::size_t>(offset)];
    }
    const fs::path hex = ws.root() / "copy.hex";
    const fs::path bin = ws.root() / "copy.bin";
    const fs::path mhx = ws.root() / "copy.mhx";
    {
        Simulator sim(ws, c.chip);
        std::vector<std::string> args = {"--chip", c.chip, "--port", sim.link(), "download"};
        for (const fs::path& out : {hex, bin, mhx}) {
            args.insert(args.end(), {"copy", hexText(c.first), hexText(c.end), out.string()});
        }
        const RunResult r = ws.cli(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    const std::string binary = readFile(bin);
    ASSERT_EQ(binary.size(), c.end - c.first) << "exactly the range";
    EXPECT_TRUE(binary == expected) << "the binary copy differs from the flash";
    EXPECT_TRUE(srecCatRange(mhx, c.first, c.end, ws.root()) == expected)
        << "the S-records differ from the flash";
    EXPECT_TRUE(srecCatRange(hex, c.first, c.end, ws.root(), 0xFF, "-intel") == expected)
        << "the Intel HEX copy differs from the flash";
    // Past the end too, where the last chunk reaches: the same records in both text formats.
    const std::uint32_t beyond = std::min<std::uint32_t>(c.end + 0x800, 0x1000000);
    EXPECT_TRUE(srecCatRange(hex, c.first, beyond, ws.root(), 0xFF, "-intel") ==
                srecCatRange(mhx, c.first, beyond, ws.root()));

    // Upper-case records of 16 bytes with CR LF, an address record first, the end record last.
    const std::string text = readFile(hex);
    EXPECT_EQ(text.substr(0, 9), ":02000004");
    ASSERT_GE(text.size(), 13U);
    EXPECT_EQ(text.substr(text.size() - 13), ":00000001FF\r\n");
    const std::regex record(
        R"(:(10[0-9A-F]{4}00[0-9A-F]{32}|0200000400[0-9A-F]{2}|00000001)[0-9A-F]{2}\r)");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(std::regex_match(line, record)) << line;
    }
    EXPECT_EQ(readFile(mhx).substr(0, 20), "S00700005A4C3437E7\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Chips, CopyFormats,
    ::testing::Values(FormatRange{"EXAMPLE16", "EXAMPLE16", 0xFEFC00, 0xFF0400},
                      FormatRange{"ZV1064", "ZV1064", 0xFFB000, 0xFFC800},
                      FormatRange{"ZV1128", "ZV1128", 0xFEF000, 0xFF1000},
                      FormatRange{"ZV1256", "ZV1256", 0xFCFF00, 0xFD0100},
                      FormatRange{"QK7010", "QK7010", 0xFDF000, 0xFE9000},
                      FormatRange{"QK7020", "QK7020", 0xFBF000, 0xFD1000},
                      // A range that ends inside the part the chip lacks.
                      FormatRange{"QK7010EndsInTheHole", "QK7010", 0xFDF800, 0xFE4000},
                      FormatRange{"WholeFlashOfQK7010", "QK7010", 0xFC8000, 0x1000000}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace zelvo::test
