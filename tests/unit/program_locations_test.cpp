// Where an installed copy and a copy in its own folder keep their files.

#include "app/writer_dialog.h"
#include "platform/program_locations.h"
#include "tests/support/fake_serial_port.h"
#include "tests/support/recording_view.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

TEST(ProgramLocations, TheUsersChipDefinitionTakesPrecedenceOverTheInstalledOne) {
    test::TempDir temp;
    temp.write("share/CHIPDEF.INI", "[INSTALLED]\r\n");
    temp.write("share/L.BIN", "x");
    test::FakeClock clock;
    test::FakeSerialPort port(clock);
    test::RecordingView view;
    DialogConfig config;
    config.programDir = temp.dir() + "work/";
    config.dataDirs = {temp.dir() + "user/", temp.dir() + "share/"};

    // The command line reads the file the window reads.
    const ProgramLocations where{config.programDir, "", config.dataDirs};
    WriterDialog installedOnly(view, clock, port, config);
    installedOnly.initialize();
    EXPECT_EQ(installedOnly.ChipName(), "INSTALLED");
    EXPECT_EQ(installedOnly.ChipDefPath, temp.dir() + "share/CHIPDEF.INI");
    EXPECT_EQ(chipDefinitionPath(where), installedOnly.ChipDefPath);
    EXPECT_EQ(findInFolders(installedOnly.DataDirs, "L.BIN"), temp.dir() + "share/L.BIN");

    temp.write("user/CHIPDEF.INI", "[MINE]\r\n");
    WriterDialog withUserCopy(view, clock, port, config);
    withUserCopy.initialize();
    EXPECT_EQ(withUserCopy.ChipName(), "MINE");
    EXPECT_EQ(chipDefinitionPath(where), withUserCopy.ChipDefPath);
    EXPECT_EQ(findInFolders(withUserCopy.DataDirs, "NONE.BIN"), temp.dir() + "user/NONE.BIN");
}

TEST(ProgramLocations, WithoutDataFoldersTheChipDefinitionIsTheProgramDirectorys) {
    test::TempDir temp;
    test::FakeClock clock;
    test::FakeSerialPort port(clock);
    test::RecordingView view;
    DialogConfig config;
    config.programDir = temp.dir();
    WriterDialog dialog(view, clock, port, config);
    dialog.initialize();
    EXPECT_EQ(dialog.ChipDefPath, temp.dir() + "CHIPDEF.INI") << "even when there is none";
    EXPECT_EQ(chipDefinitionPath(ProgramLocations{temp.dir(), "", {}}), dialog.ChipDefPath);
}

} // namespace
} // namespace zelvo
