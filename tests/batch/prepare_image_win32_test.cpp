// Image preparation with Windows paths: both separators, and the forms of an absolute path, as
// the window's file dialog and a typed path give them. The image lies beside the write file, a
// dot in a folder's name is no extension, and a relative write file is the program directory's.

#include "platform/files.h"
#include "tests/batch/program_dir_test.h"
#include "tests/batch/srecord_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

TEST_F(ProgramDirTest, WindowsPathsOfTheWriteFileGiveTheImageBesideIt) {
    selectChip(0xFF0000, 0x10000);
    fs::create_directories(workPath() / "dotted.dir");
    std::ofstream(workPath() / "dotted.dir" / "prog", std::ios::binary)
        << srecordText({{2, 0xFF0000, {1, 2, 3}}});
    std::string backslashed = workPath().string() + "\\dotted.dir\\prog";
    std::string slashed = backslashed;
    for (char& c : slashed) {
        c = c == '\\' ? '/' : c;
    }
    for (const std::string& path : {backslashed, slashed}) {
        ASSERT_TRUE(isAbsolutePath(path)) << path;
        dialog->WriteFilePath = path;
        ASSERT_TRUE(session().PrepareImage(false)) << path;
        EXPECT_EQ(session().ImagePath, path + ".BIN");
        EXPECT_TRUE(fs::exists(workPath() / "dotted.dir" / "prog.BIN")) << path;
        fs::remove(workPath() / "dotted.dir" / "prog.BIN");
    }
}

TEST_F(ProgramDirTest, ARelativeWindowsPathIsTheProgramDirectorysFile) {
    selectChip(0xFF0000, 0x10000);
    fs::create_directories(programPath() / "sub");
    std::ofstream(programPath() / "sub" / "typed.mhx", std::ios::binary)
        << srecordText({{2, 0xFF0000, {1, 2, 3}}});
    dialog->WriteFilePath = "sub\\typed.mhx";
    ASSERT_TRUE(session().PrepareImage(false)) << ::testing::PrintToString(view.messageTexts());
    EXPECT_EQ(session().ImagePath, programDir() + "sub\\typed.BIN");
    EXPECT_TRUE(fs::exists(programPath() / "sub" / "typed.BIN"));
}

} // namespace
} // namespace zelvo::test
