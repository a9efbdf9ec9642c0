#pragma once
// Truth from outside: what srec_cat reads from an S-record file (or one of another format).

#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zelvo::test {

/// The bytes first..end of `file` as srec_cat reads them, `fill` where the file has none; the
/// scratch output goes to `dir`. `format` is srec_cat's option for the file's format ("-intel"),
/// empty for S-records. A failing srec_cat fails the test and gives no bytes.
inline std::string srecCatRange(const std::filesystem::path& file, std::uint32_t first,
                                std::uint32_t end, const std::filesystem::path& dir,
                                unsigned fill = 0xFF, const std::string& format = {}) {
    const std::filesystem::path out = dir / "srec_cat.bin";
    char range[64];
    std::snprintf(range, sizeof range, "0x%X 0x%X", first, end);
    char fillText[8];
    std::snprintf(fillText, sizeof fillText, "0x%02X", fill & 0xFF);
    const std::string command = "srec_cat '" + file.string() + "' " + format + " -crop " + range +
                                " -fill " + fillText + " " + range + " -offset -" +
                                std::to_string(first) + " -o '" + out.string() + "' -binary";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "srec_cat failed: " << command;
        return {};
    }
    return readFile(out);
}

} // namespace zelvo::test
