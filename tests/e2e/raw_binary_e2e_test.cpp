// A raw binary write file through zelvo-cli --offset against zelvo-sim: the chip holds the file's
// bytes from the offset on (srec_cat, placing the same binary, is the judge), nothing is made or
// deleted beside the binary, and the record names the binary itself. Files that cannot be placed
// are refused with the reason.

#include "tests/cli/json_check.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/same_bytes.h"
#include "tests/e2e/sha256sum.h"
#include "tests/e2e/srec_cat.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChip = "EXAMPLE16"; // FE0000H-FFFFFFH
constexpr const char* kClock = "4MHz";
constexpr std::uint32_t kFlashFirst = 0xFE0000;
constexpr std::uint32_t kFlashEnd = 0x1000000;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

/// The flash srec_cat says a chip holds when `binary` is placed at `offset` on an erased chip.
std::string srecCatPlaced(const fs::path& binary, std::uint32_t offset, const fs::path& dir) {
    const fs::path placed = dir / "placed.srec";
    const std::string command = "srec_cat '" + binary.string() + "' -binary -offset " +
                                std::to_string(offset) + " -o '" + placed.string() + "'";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "srec_cat failed: " << command;
        return {};
    }
    return srecCatRange(placed, kFlashFirst, kFlashEnd, dir);
}

struct Placed {
    const char* name;
    const char* fileName;
    std::string bytes;
    const char* offset;
    std::uint32_t address;
};

void PrintTo(const Placed& c, std::ostream* out) {
    *out << c.name;
}

std::string counting(std::size_t size, unsigned seed) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
        bytes += static_cast<char>(i * 31 + seed + (i >> 8));
    }
    return bytes;
}

class RawBinary : public ::testing::TestWithParam<Placed> {};

TEST_P(RawBinary, HoldsTheFileFromTheOffsetOnAndNothingAppearsBesideIt) {
    const Placed& c = GetParam();
    Workspace ws;
    const fs::path folder = ws.root() / "firmware";
    fs::create_directory(folder);
    const fs::path binary = folder / c.fileName;
    writeFile(binary, c.bytes);
    const std::set<std::string> before = namesIn(folder);
    const fs::path dir = ws.root() / "judge";
    fs::create_directory(dir);
    const std::string expected = srecCatPlaced(binary, c.address, dir);
    ASSERT_EQ(expected.size(), kFlashEnd - kFlashFirst);

    Simulator sim(ws, kChip);
    const fs::path record = ws.root() / "record.jsonl";
    const RunResult r = ws.cliExactly({"--chip", kChip, "--clock", kClock, "--port", sim.link(),
                                       "--write", binary.string(), "--offset", c.offset, "--record",
                                       record.string(), "auto", "read-compare"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, " All OK !!")) << r.out;
    EXPECT_TRUE(contains(r.out, " Compare OK !!")) << r.out;
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), expected));

    // The binary is as it was and has no image beside it, whatever letter case names them.
    EXPECT_EQ(namesIn(folder), before);
    EXPECT_EQ(readFile(binary), c.bytes);

    const auto line = parseJsonObject(readFile(record).substr(0, readFile(record).find('\n')));
    ASSERT_TRUE(line.has_value());
    const auto file = parseJsonObject(line->at("write_file"));
    ASSERT_TRUE(file.has_value()) << line->at("write_file");
    EXPECT_EQ(file->at("path"), binary.string());
    EXPECT_EQ(file->at("size"), std::to_string(c.bytes.size()));
    EXPECT_EQ(file->at("sha256"), sha256Of(binary));
    EXPECT_EQ(file->at("format"), "binary");
    char offset[16];
    std::snprintf(offset, sizeof offset, "%06XH", c.address);
    EXPECT_EQ(file->at("offset"), offset);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RawBinary,
    ::testing::Values(Placed{"MidFlash", "fw.bin", counting(0x1234, 1), "FF0000H", 0xFF0000},
                      // Up to the last address, the offset written in C's way.
                      Placed{"UpToTheTop", "top.bin", counting(0x100, 2), "0xffff00", 0xFFFF00},
                      // Its name is the name an image of it would have.
                      Placed{"NamedLikeAnImage", "prog.BIN", counting(0x800, 3), "00fe0000",
                             0xFE0000},
                      // Text that an S-record reader would take is still raw binary with --offset.
                      Placed{"LooksLikeSRecords", "fw.mhx", "S00600004844521B\r\nS804000000FB\r\n",
                             "FE8000H", 0xFE8000}),
    [](const auto& param) { return std::string(param.param.name); });

struct Refused {
    const char* name;
    std::size_t size;
    std::vector<std::string> options;
    int status;
    std::string said; ///< on standard error
    bool portOpened;
};

void PrintTo(const Refused& c, std::ostream* out) {
    *out << c.name;
}

class RawBinaryRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(RawBinaryRefused, SaysWhyAndProgramsNothing) {
    const Refused& c = GetParam();
    Workspace ws;
    const std::string binary = ws.write("fw.bin", counting(c.size, 4));
    const std::string earlier = readFile(ws.root() / "fw.bin");
    Simulator sim(ws, kChip);
    std::vector<std::string> args = {"--chip", kChip, "--clock", kClock, "--port", sim.link()};
    for (const std::string& option : c.options) {
        args.push_back(option == "FILE" ? binary : option);
    }
    args.push_back("auto");
    const RunResult r = ws.cliExactly(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, c.said)) << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "OK !!")) << r.out << r.err;
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(framesOf(sim.log(), "write").size(), 0u) << "nothing written";
    EXPECT_EQ(framesOf(sim.log(), "erase").size(), 0u) << "nothing erased";
    if (!c.portOpened) {
        EXPECT_EQ(sim.log(), "") << "the chip heard not one frame";
    }
    EXPECT_EQ(readFile(ws.root() / "fw.bin"), earlier);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RawBinaryRefused,
    ::testing::Values(
        Refused{"Empty",
                0,
                {"--write", "FILE", "--offset", "FF0000H"},
                1,
                "  No.103 Wrong \"Write File\".\n The Write File ",
                true},
        Refused{"PastTheAddressSpace",
                0x101,
                {"--write", "FILE", "--offset", "FFFF00H"},
                1,
                " placed at FFFF00H has 257 bytes and runs past FFFFFFH, the end of the 24-bit "
                "address space.\n",
                true},
        Refused{"PartlyBelowTheFlash",
                0x2000,
                {"--write", "FILE", "--offset", "FDF000H"},
                1,
                " No.023 The \"Write File\" does not fit the flash of this chip.\n 4096 bytes of "
                "the Write File lie outside the flash (FE0000H-FFFFFFH): FDF000H-FDFFFFH\n",
                false},
        Refused{"OffsetNotAnAddress",
                16,
                {"--write", "FILE", "--offset", "FF00zz"},
                2,
                "zelvo-cli: --offset takes a flash address in hexadecimal",
                false},
        Refused{"OffsetPastTheAddressSpace",
                16,
                {"--write", "FILE", "--offset", "1000000H"},
                2,
                "zelvo-cli: --offset takes a flash address in hexadecimal",
                false},
        Refused{"OffsetWithoutWriteFile",
                16,
                {"--offset", "FF0000H"},
                2,
                "zelvo-cli: auto needs --write FILE",
                false}),
    [](const auto& param) { return std::string(param.param.name); });

// A binary given without --offset is read as S-records and refused; the hint names the option. A
// damaged file of a known format gets no such hint.
TEST(RawBinaryWithoutOffset, IsRefusedWithAHintThatNamesTheOption) {
    const std::string hint = "hint: The Write File is neither S-records nor Intel HEX nor ELF. A "
                             "raw binary file is programmed with zelvo-cli --offset ADDR, the "
                             "address of its first byte.\n";
    struct Case {
        const char* name;
        std::string bytes;
        bool hinted;
    };
    const Case cases[] = {
        {"Binary", counting(0x400, 5), true},
        {"DamagedSRecords", "S00600004844521B\r\nS2FF\r\n", false},
        {"DamagedIntelHex", ":10000000\r\n", false},
    };
    Workspace ws;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = ws.write(std::string(c.name) + ".bin", c.bytes);
        Simulator sim(ws, kChip, {}, std::string("sim-") + c.name);
        const RunResult r = ws.cliExactly(
            {"--chip", kChip, "--clock", kClock, "--port", sim.link(), "--write", file, "auto"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "  No.103 Wrong \"Write File\".\n")) << r.err;
        EXPECT_EQ(contains(r.err, hint), c.hinted) << r.err;
    }
}

} // namespace
} // namespace zelvo::test
