// Every write file format on every chip layout, through zelvo-cli against zelvo-sim, with the
// files made by tools from elsewhere: srec_cat writes the Intel HEX of a program, objcopy and ld
// link the ELF (its load addresses apart from its run addresses, little- and big-endian, 32 and
// 64 bits). Whatever the format, Auto leaves the chip holding exactly the program's image, and
// the outside-flash rule refuses a file that does not fit.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/same_bytes.h"
#include "tests/e2e/srec_cat.h"
#include "tests/e2e/srecord_files.h"
#include "tests/e2e/toolchain_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class EveryChipEveryFormat : public ::testing::TestWithParam<const char*> {};

TEST_P(EveryChipEveryFormat, AutoLeavesTheChipHoldingTheImage) {
    const std::string chip = GetParam();
    const auto layout = flashLayout(chip);
    const Program program = makeProgram(layout, 29);
    const std::string image = toImage(program, layout);
    Workspace ws;
    const fs::path dir = ws.root() / "files";
    fs::create_directory(dir);
    const fs::path srecords = ws.write("prog.mhx", toSRecords(program));

    struct Made {
        const char* format; ///< as the record names it
        fs::path file;
    };
    const Made files[] = {
        {"intel-hex", intelHexOf(srecords, dir)},
        {"elf", elfOf(image, layout, kLittle32, dir)},
        {"elf", elfOf(image, layout, kBig64, dir)},
    };
    for (const Made& made : files) {
        SCOPED_TRACE(made.file.filename().string());
        ASSERT_TRUE(fs::exists(made.file));
        Simulator sim(ws, chip, {}, "sim-" + made.file.filename().string());
        const fs::path record = dir / (made.file.filename().string() + ".jsonl");
        const RunResult r = ws.cli({"--chip", chip, "--port", sim.link(), "--write",
                                    made.file.string(), "--record", record.string(), "auto"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, " All OK !!")) << r.out;
        EXPECT_EQ(sim.stop(), 0);
        EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), image)) << "the chip holds the image";
        EXPECT_TRUE(contains(readFile(record),
                             std::string("\"format\":\"") + made.format + "\",\"offset\":null}"))
            << readFile(record);
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, EveryChipEveryFormat,
                         ::testing::Values("EXAMPLE16", "ZV1064", "ZV1128", "ZV1256", "QK7010",
                                           "QK7020"),
                         [](const auto& param) { return std::string(param.param); });

// The outside-flash rule reads every format: an Intel HEX or ELF file with data below the flash
// is refused before the chip hears a byte, and --allow-outside writes the rest.
TEST(WriteFormats, DataOutsideTheFlashIsRefusedInEveryFormat) {
    const std::vector<AddressRange> wider = {{0xFD8000, 0x1000000}};
    Program program;
    for (std::uint32_t a = 0xFDF000; a < 0xFE1000; ++a) {
        program[a] = static_cast<std::uint8_t>(a * 3);
    }
    Workspace ws;
    const fs::path dir = ws.root() / "files";
    fs::create_directory(dir);
    const fs::path srecords = ws.write("prog.mhx", toSRecords(program));
    const std::vector<fs::path> files = {intelHexOf(srecords, dir),
                                         elfOf(toImage(program, wider), wider, kLittle32, dir)};
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        Simulator sim(ws, "EXAMPLE16", {}, "sim-" + file.filename().string());
        const RunResult refused =
            ws.cli({"--chip", "EXAMPLE16", "--port", sim.link(), "--write", file.string(), "auto"});
        EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
        EXPECT_TRUE(contains(refused.err, " No.023 The \"Write File\" does not fit the flash"))
            << refused.err;
        EXPECT_EQ(sim.log(), "") << "the chip heard not one frame";
        const RunResult allowed = ws.cli({"--chip", "EXAMPLE16", "--port", sim.link(), "--write",
                                          file.string(), "--allow-outside", "auto"});
        EXPECT_EQ(allowed.status, 0) << allowed.out << allowed.err;
        EXPECT_TRUE(contains(allowed.out, " All OK !!")) << allowed.out;
    }
}

// ld's default script loads the ELF's own headers in a segment of their own, a page below the
// code: the chip gets the sections, as objcopy writes them, and the headers are neither data
// outside the flash nor bytes in it.
TEST(WriteFormats, AnElfOfTheLinkersDefaultScriptGivesItsSectionsOnly) {
    Workspace ws;
    const fs::path dir = ws.root() / "files";
    fs::create_directory(dir);
    std::string code;
    for (int i = 0; i < 3000; ++i) {
        code += static_cast<char>(i * 7 + 3);
    }
    writeFile(dir / "code.bin", code);
    const std::string d = "'" + dir.string() + "/";
    ASSERT_TRUE(runQuietly("objcopy -I binary -O elf32-i386 -B i386 --rename-section "
                           ".data=.text,alloc,load,contents,code " +
                           d + "code.bin' " + d + "code.o'"));
    for (const char* address : {"0xFE0000", "0xFF1000"}) {
        SCOPED_TRACE(address);
        const fs::path elf = dir / (std::string("code-") + address + ".elf");
        ASSERT_TRUE(runQuietly("ld -m elf_i386 -e 0 -Ttext=" + std::string(address) + " -o '" +
                               elf.string() + "' " + d + "code.o'"));
        const fs::path srec = dir / (std::string("objcopy-") + address + ".srec");
        ASSERT_TRUE(runQuietly("objcopy -O srec '" + elf.string() + "' '" + srec.string() + "'"));
        const std::string expected = srecCatRange(srec, 0xFE0000, 0x1000000, dir);
        Simulator sim(ws, "EXAMPLE16", {}, std::string("sim-") + address);
        const RunResult r =
            ws.cli({"--chip", "EXAMPLE16", "--port", sim.link(), "--write", elf.string(), "auto"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(sim.stop(), 0);
        EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), expected));
    }
}

} // namespace
} // namespace zelvo::test
