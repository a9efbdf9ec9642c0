// Image preparation with Windows paths: both separators, and the forms of an absolute path, as
// the window's file dialog and a typed path give them. The image lies beside the write file, a
// dot in a folder's name is no extension, and a relative write file is the program directory's.

#include "platform/files.h"
#include "tests/batch/program_dir_test.h"
#include "tests/batch/recorded_start.h"
#include "tests/batch/srecord_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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

/// A program folder whose name holds the batch language's '%': a decoy converter (the argv
/// recorder as hxcv.exe) waits at the front of PATH, where a folder read as "%PATH%" would
/// lead. Both our batch runner and the system's command interpreter must run the program
/// folder's own converter.
class PercentProgramFolder : public ::testing::TestWithParam<const char*> {
protected:
    PercentProgramFolder() : record("ZELVO_ARGV_RECORD", (temp.path() / "argv.record").string()) {
        copyProgramDirectory(programPath());
        fs::create_directories(temp.path() / "work");
        fs::create_directories(temp.path() / "early");
        fs::copy_file(argvRecorder(), temp.path() / "early" / "hxcv.exe");
        const char* inherited = std::getenv("PATH");
        path.emplace("PATH", (temp.path() / "early").string() + ";" +
                                 (inherited != nullptr ? inherited : ""));
        DialogConfig config;
        config.programDir = programPath().string() + "\\";
        dialog = std::make_unique<WriterDialog>(view, clock, port, config);
    }

    fs::path programPath() const { return temp.path() / GetParam() / "bin"; }
    bool decoyRan() const { return fs::exists(temp.path() / "argv.record"); }
    /// An image of 64 KiB that starts with 1, 2, 3, the rest erased.
    static bool isTheImage(const fs::path& file) {
        std::vector<std::uint8_t> expected(0x10000, 0xFF);
        expected[0] = 1;
        expected[1] = 2;
        expected[2] = 3;
        return fileBytes(file) == expected;
    }

    CurrentDirectoryGuard cwdGuard;
    TempDir temp;
    ScopedEnvironment record;
    std::optional<ScopedEnvironment> path;
    RecordingView view;
    FakeClock clock;
    FakeSerialPort port{clock};
    std::unique_ptr<WriterDialog> dialog;
};

TEST_P(PercentProgramFolder, OurRunnerAndTheSystemsInterpreterRunItsOwnConverter) {
    dialog->Chip.StartAddress = 0xFF0000;
    dialog->Chip.EndAddress = 0xFFFFFF;
    dialog->Chip.FlashSize = 0x10000;
    const fs::path writeFile = temp.path() / "work" / "prog.mhx";
    std::ofstream(writeFile, std::ios::binary) << srecordText({{2, 0xFF0000, {1, 2, 3}}});
    dialog->WriteFilePath = writeFile.string();
    FlashSession& session = dialog->session();
    session.select(dialog->selection());

    ASSERT_TRUE(session.PrepareImage(false)) << ::testing::PrintToString(view.messageTexts());
    EXPECT_TRUE(isTheImage(session.ImagePath));
    EXPECT_FALSE(decoyRan()) << "zelvo-batch ran the converter at the front of PATH";

    // The same batch file, run by the system's own command interpreter, which knows nothing of
    // QZTOOL: only the search path leads it to the program folder's converter.
    const fs::path work = session.WorkDir();
    ASSERT_TRUE(fs::exists(work / "batch.bat"));
    ASSERT_EQ(changeCurrentDirectory(work.string()), 0);
    const std::string command = "batch.bat \"" + writeFile.string() + "\" >nul 2>&1";
    std::system(command.c_str());
    EXPECT_TRUE(isTheImage(work / "_w_o_r_k.5")) << "cmd.exe made no image";
    EXPECT_FALSE(decoyRan()) << "cmd.exe ran the converter at the front of PATH";
}

INSTANTIATE_TEST_SUITE_P(Names, PercentProgramFolder,
                         ::testing::Values("%PATH%", "a%1b %%PATH%% 100%"),
                         [](const auto& param) { return "folder" + std::to_string(param.index); });

} // namespace
} // namespace zelvo::test
