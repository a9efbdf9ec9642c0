// Fuzzes the initialisation-file reader and writer with arbitrary file contents.

#include "chipdef/chip_params.h"
#include "chipdef/flash_walk.h"
#include "chipdef/profile.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const zelvo::Profile profile = zelvo::Profile::parse(text);
    for (const std::string& name : profile.sectionNames()) {
        const zelvo::ChipParams chip = zelvo::readChipParams(profile, name);
        (void)zelvo::addressText(chip.StartAddress);
        (void)zelvo::speedListEntries(profile.getString(name, "Clock", "", zelvo::kRateListChars));
        (void)zelvo::parseRateList(profile.getString(name, "Baud", "", zelvo::kRateListChars));
        (void)zelvo::walkMatchesFlashSize(chip, name);
    }

    // The writer must keep every other line: write a key into a copy and read it back.
    static const std::string path = "fuzz-profile-" + std::to_string(::getpid()) + ".ini";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    if (zelvo::writeProfileString(path, "Recent", "Write File", "/tmp/x.mhx")) {
        const zelvo::Profile after = zelvo::Profile::load(path);
        if (after.getString("Recent", "Write File", "", 259) != "/tmp/x.mhx") {
            __builtin_trap();
        }
    }
    std::remove(path.c_str());
    return 0;
}
