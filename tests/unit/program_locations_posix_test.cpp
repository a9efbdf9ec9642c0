// Where a copy in its own folder and an installed copy keep their files on POSIX.

#include "platform/program_locations.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

TEST(ProgramLocations, AFolderWithItsOwnChipDefinitionsKeepsEverythingThere) {
    test::TempDir temp;
    // Chip definitions beside the program select the self-contained layout, so the home folder
    // passed below has no effect.
    temp.write("bin/CHIPDEF.INI", "[A]\r\n");
    // The folder is passed without its final slash, and the results must carry one, since callers
    // append file names directly.
    const ProgramLocations where = locateProgramFrom(temp.dir() + "bin", "/home/u", "", "");
    EXPECT_EQ(where.programDir, temp.dir() + "bin/");
    EXPECT_EQ(where.toolDir, temp.dir() + "bin/");
    EXPECT_EQ(where.dataDirs, std::vector<std::string>{temp.dir() + "bin/"});
}

TEST(ProgramLocations, AnInstalledCopyReadsTheUsersCopyFirstAndWorksInTheStateFolder) {
    test::TempDir temp;
    temp.write("usr/share/zelvo/CHIPDEF.INI", "[A]\r\n");
    // With no CHIPDEF.INI in bin, the shared data is expected beside it: usr/bin leads to
    // usr/share/zelvo. The two empty arguments select the default folders under the home
    // directory.
    const ProgramLocations where = locateProgramFrom(temp.dir() + "usr/bin/", "/home/u", "", "");
    EXPECT_EQ(where.toolDir, temp.dir() + "usr/bin/");
    EXPECT_EQ(where.programDir, "/home/u/.local/state/zelvo/");
    EXPECT_EQ(where.dataDirs, (std::vector<std::string>{"/home/u/.config/zelvo/",
                                                        temp.dir() + "usr/share/zelvo/"}));

    // The last two arguments replace .config and .local/state under the home folder, and each
    // still gets its own zelvo/ below it.
    const ProgramLocations xdg =
        locateProgramFrom(temp.dir() + "usr/bin", "/home/u", "/cfg", "/st");
    EXPECT_EQ(xdg.programDir, "/st/zelvo/");
    EXPECT_EQ(xdg.dataDirs.front(), "/cfg/zelvo/");
}

} // namespace
} // namespace zelvo
