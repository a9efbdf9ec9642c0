#pragma once
// Write files made by tools from elsewhere, for the tests' runs: the Intel HEX srec_cat writes of
// an S-record file, and ELF files that objcopy and ld link from an image (little- and big-endian,
// 32 and 64 bits, load addresses apart from run addresses).

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::test {

namespace fs = std::filesystem;

/// Runs a shell command line with its output thrown away; a failure fails the test.
inline bool runQuietly(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    EXPECT_EQ(status, 0) << command;
    return status == 0;
}

/// 0x1234ABCD, as a linker script writes a number.
inline std::string hexLiteral(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

/// The Intel HEX srec_cat writes of an S-record file, with 32-bit (type 04) addresses.
inline fs::path intelHexOf(const fs::path& srecords, const fs::path& dir) {
    const fs::path out = dir / "prog.hex";
    runQuietly("srec_cat '" + srecords.string() + "' -o '" + out.string() + "' -intel");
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

inline constexpr ElfFlavour kLittle32{"le32", "elf32-i386", "i386", "elf_i386", ""};
inline constexpr ElfFlavour kBig64{"be64", "elf64-x86-64", "i386:x86-64", "elf_x86_64",
                                   "elf64-big"};

/// An ELF linked by ld that loads `image` (the image of `layout`) range by range at the ranges'
/// addresses, one PT_LOAD segment each, run addresses 0x10000000 above them, and a .bss of zero
/// fill after the last (which is not data).
inline fs::path elfOf(const std::string& image, const std::vector<AddressRange>& layout,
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
        runQuietly(std::string("objcopy -I binary -O ") + flavour.objectFormat + " -B " +
                   flavour.machine + " --rename-section .data=" + name +
                   ",alloc,load,contents,readonly '" + piece.string() + "' '" + object.string() +
                   "'");
        objects += " '" + object.string() + "'";
        phdrs += " p" + std::to_string(i) + " PT_LOAD;";
        sections += "  " + name + " " + hexLiteral(layout[i].first + 0x10000000ULL) + " : AT(" +
                    hexLiteral(layout[i].first) + ") { *(" + name + ") } :p" + std::to_string(i) +
                    "\n";
    }
    phdrs += " z PT_LOAD; }\n";
    sections += "  .bss " + hexLiteral(0x20000000) + " : AT(" +
                hexLiteral(layout.back().end - 0x100) +
                ") { . = . + 0x400; } :z\n  /DISCARD/ : { *(*) }\n}\n";
    const fs::path script = dir / "flash.ld";
    writeFile(script, phdrs + sections);
    const fs::path out = dir / (std::string("prog-") + flavour.name + ".elf");
    runQuietly(std::string("ld -m ") + flavour.emulation +
               (*flavour.output != '\0' ? std::string(" --oformat ") + flavour.output : "") +
               " -T '" + script.string() + "' -o '" + out.string() + "'" + objects);
    return out;
}

} // namespace zelvo::test
