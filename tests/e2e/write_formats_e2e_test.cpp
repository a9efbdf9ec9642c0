// Every write file format on every chip layout, through zelvo-cli against zelvo-sim, with the
// files made by tools from elsewhere: srec_cat writes the Intel HEX of a program, objcopy and ld
// link the ELF (its load addresses apart from its run addresses, little- and big-endian, 32 and
// 64 bits). Whatever the format, Auto leaves the chip holding exactly the program's image, and
// the outside-flash rule refuses a file that does not fit.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/same_bytes.h"
#include "tests/e2e/srecord_files.h"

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

bool run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    EXPECT_EQ(status, 0) << command;
    return status == 0;
}

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

/// The Intel HEX srec_cat writes of an S-record file, with 32-bit (type 04) addresses.
fs::path intelHexOf(const fs::path& srecords, const fs::path& dir) {
    const fs::path out = dir / "prog.hex";
    run("srec_cat '" + srecords.string() + "' -o '" + out.string() + "' -intel");
    return out;
}

/// How binutils is asked for an ELF flavour.
struct ElfFlavour {
    const char* name;
    const char* objectFormat; ///< objcopy -O
    const char* machine;      ///< objcopy -B
    const char* emulation;    ///< ld -m
    const char* output;       ///< ld --oformat; empty: the emulation's own
};

constexpr ElfFlavour kLittle32{"le32", "elf32-i386", "i386", "elf_i386", ""};
constexpr ElfFlavour kBig64{"be64", "elf64-x86-64", "i386:x86-64", "elf_x86_64", "elf64-big"};

/// An ELF linked by ld that loads `image` (the image of `layout`) range by range at the ranges'
/// addresses, one PT_LOAD segment each, run addresses 0x10000000 above them, and a .bss of zero
/// fill after the last (which is not data).
fs::path elfOf(const std::string& image, const std::vector<AddressRange>& layout,
               const ElfFlavour& flavour, const fs::path& dir) {
    std::string phdrs = "PHDRS {";
    std::string sections = "SECTIONS {\n";
    std::string objects;
    std::size_t at = 0;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const std::string name = ".r" + std::to_string(i);
        const fs::path piece = dir / ("r" + std::to_string(i) + ".bin");
        const std::size_t size = layout[i].end - layout[i].first;
        writeFile(piece, image.substr(at, size));
        at += size;
        const fs::path object = dir / ("r" + std::to_string(i) + ".o");
        run(std::string("objcopy -I binary -O ") + flavour.objectFormat + " -B " + flavour.machine +
            " --rename-section .data=" + name + ",alloc,load,contents,readonly '" + piece.string() +
            "' '" + object.string() + "'");
        objects += " '" + object.string() + "'";
        phdrs += " p" + std::to_string(i) + " PT_LOAD;";
        sections += "  " + name + " " + hex(layout[i].first + 0x10000000ULL) + " : AT(" +
                    hex(layout[i].first) + ") { *(" + name + ") } :p" + std::to_string(i) + "\n";
    }
    phdrs += " z PT_LOAD; }\n";
    sections += "  .bss " + hex(0x20000000) + " : AT(" + hex(layout.back().end - 0x100) +
                ") { . = . + 0x400; } :z\n  /DISCARD/ : { *(*) }\n}\n";
    const fs::path script = dir / "flash.ld";
    writeFile(script, phdrs + sections);
    const fs::path out = dir / (std::string("prog-") + flavour.name + ".elf");
    run(std::string("ld -m ") + flavour.emulation +
        (*flavour.output != '\0' ? std::string(" --oformat ") + flavour.output : "") + " -T '" +
        script.string() + "' -o '" + out.string() + "'" + objects);
    return out;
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

} // namespace
} // namespace zelvo::test
