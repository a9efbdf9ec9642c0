// Where a copy in its own folder and an installed copy keep their files on Windows.

#include "platform/program_locations.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo {
namespace {

TEST(ProgramLocations, AFolderWithoutTheInstallersMarkKeepsEverythingThere) {
    test::TempDir temp;
    temp.write("Zelvo\\CHIPDEF.INI", "[A]\r\n");
    // The folder is given with and without its final backslash, and both must lead to the same
    // text. CHIPDEF.INI alone does not make an installation, so the user's folders passed here go
    // unused.
    for (const std::string& exe : {temp.dir() + "Zelvo", temp.dir() + "Zelvo\\"}) {
        const ProgramLocations where = locateProgramFrom(
            exe, "C:\\Users\\u", "C:\\Users\\u\\AppData\\Roaming", "C:\\Users\\u\\AppData\\Local");
        EXPECT_EQ(where.programDir, temp.dir() + "Zelvo\\");
        EXPECT_EQ(where.toolDir, temp.dir() + "Zelvo\\");
        EXPECT_EQ(where.dataDirs, std::vector<std::string>{temp.dir() + "Zelvo\\"});
    }
}

TEST(ProgramLocations, AnInstalledCopyReadsTheUsersCopyFirstAndWorksInLocalAppData) {
    test::TempDir temp;
    temp.write("Program Files/Zelvo/CHIPDEF.INI", "[A]\r\n");
    // The mark counts by its presence; its content is empty.
    temp.write("Program Files/Zelvo/zelvo.installed", "");
    // Spelled with backslashes because the results are compared as text, while the files above may
    // be created with either separator.
    const std::string exe = temp.dir() + "Program Files\\Zelvo\\";
    // The roaming folder comes without a final backslash and the local one with it, yet each
    // result must have exactly one before Zelvo.
    const ProgramLocations where = locateProgramFrom(
        exe, "C:\\Users\\u", "C:\\Users\\u\\AppData\\Roaming", "C:\\Users\\u\\AppData\\Local\\");
    EXPECT_EQ(where.toolDir, exe);
    EXPECT_EQ(where.programDir, "C:\\Users\\u\\AppData\\Local\\Zelvo\\");
    EXPECT_EQ(where.dataDirs,
              (std::vector<std::string>{"C:\\Users\\u\\AppData\\Roaming\\Zelvo\\", exe}));

    // Without the user's folders (a service account) it stays where it is.
    const ProgramLocations bare = locateProgramFrom(exe, "", "", "");
    // The installer's mark is still there, but with empty base folders there is nothing to build a
    // user path on, so one folder serves for both work and data.
    EXPECT_EQ(bare.programDir, exe);
    EXPECT_EQ(bare.dataDirs, std::vector<std::string>{exe});
}

} // namespace
} // namespace zelvo
