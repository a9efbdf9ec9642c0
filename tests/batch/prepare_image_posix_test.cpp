// PrepareImage where POSIX tells more: an image on another file system than the program
// directory, and program folders whose names hold the batch language's characters, with decoy
// converters (shell scripts) where a wrong search would lead.

#include "tests/batch/current_directory_guard.h"
#include "tests/batch/program_dir_test.h"
#include "tests/batch/scoped_environment.h"
#include "tests/batch/srecord_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sys/stat.h>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

// ---- The image on another file system ---------------------------------------------------

TEST_F(ProgramDirTest, AnImageOnAnotherFileSystemThanTheProgramDirectoryIsKept) {
    // A rename cannot cross file systems; the image is then copied over.
    std::string pattern = "/dev/shm/zelvo-test-XXXXXX";
    struct stat shm {};
    struct stat tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(programPath().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev || ::mkdtemp(pattern.data()) == nullptr) {
        GTEST_SKIP() << "no second file system (/dev/shm) to put the write file on";
    }
    const fs::path other = pattern;
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removeAfter{other};

    selectChip(0xFE0000, 0x20000);
    const std::string text = srecordText(richRecords());
    std::ofstream(other / "prog.mhx", std::ios::binary) << text;
    dialog->WriteFilePath = (other / "prog.mhx").string();
    ASSERT_TRUE(session().PrepareImage(false));
    EXPECT_TRUE(fileBytes(other / "prog.BIN") ==
                srecCatImage(other / "prog.mhx", {{0xFE0000, 0xFEFFFF}, {0xFF0000, 0xFFFFFF}},
                             temp.path()));
    EXPECT_FALSE(fs::exists(runPath() / "_w_o_r_k.5"));
}

// ---- Program folders named with the batch language's characters -------------------------

/// A program folder whose name holds ';' (the search path's separator) or '%' (the batch
/// language's variables, arguments and its escape "%%"). Decoy converters wait where a search
/// path split at ';' leads and at the front of PATH; each would leave a marker file.
class OddProgramFolder : public ::testing::TestWithParam<const char*> {
protected:
    OddProgramFolder() {
        copyProgramDirectory(programPath());
        fs::create_directories(temp.path() / "work");
        const std::string folder = programPath().string() + "/";
        std::vector<fs::path> decoys = {temp.path() / "early"};
        // The pieces of the batch file's search path that name a folder outright.
        for (std::size_t begin = 0, end = 0; begin < folder.size(); begin = end + 1) {
            end = std::min(folder.find(';', begin), folder.size());
            const std::string piece = folder.substr(begin, end - begin);
            if (piece.starts_with("/") && end < folder.size()) {
                decoys.emplace_back(piece);
            }
        }
        for (const fs::path& dir : decoys) {
            fs::create_directories(dir);
            std::ofstream(dir / "hxcv")
                << "#!/bin/sh\necho \"$0\" >> '" << marker().string() << "'\nexit 0\n";
            fs::permissions(dir / "hxcv", fs::perms::owner_all);
        }
        const char* inherited = std::getenv("PATH");
        path.emplace("PATH", (temp.path() / "early").string() + ":" +
                                 (inherited != nullptr ? inherited : "/usr/bin:/bin"));
        DialogConfig config;
        config.programDir = folder;
        dialog = std::make_unique<WriterDialog>(view, clock, port, config);
    }

    fs::path programPath() const { return temp.path() / GetParam() / "bin"; }
    fs::path marker() const { return temp.path() / "decoy-ran"; }

    CurrentDirectoryGuard cwdGuard;
    TempDir temp;
    ScopedEnvironment language{"LC_ALL", "C"};
    std::optional<ScopedEnvironment> path;
    RecordingView view;
    FakeClock clock;
    FakeSerialPort port{clock};
    std::unique_ptr<WriterDialog> dialog;

    FlashSession& session() {
        dialog->session().select(dialog->selection());
        return dialog->session();
    }
};

TEST_P(OddProgramFolder, ConvertsWithItsOwnConverter) {
    dialog->Chip.StartAddress = 0xFE0000;
    dialog->Chip.EndAddress = 0xFFFFFF;
    dialog->Chip.FlashSize = 0x20000;
    const fs::path writeFile = temp.path() / "work" / "prog.mhx";
    std::ofstream(writeFile, std::ios::binary) << srecordText(richRecords());
    dialog->WriteFilePath = writeFile.string();

    ASSERT_TRUE(session().PrepareImage(false)) << ::testing::PrintToString(view.messageTexts());
    EXPECT_TRUE(session().reports().empty());
    EXPECT_TRUE(fileBytes(session().ImagePath) ==
                srecCatImage(writeFile, {{0xFE0000, 0xFEFFFF}, {0xFF0000, 0xFFFFFF}}, temp.path()))
        << "the image differs from srec_cat's";
    const std::vector<std::uint8_t> ran = fileBytes(marker());
    EXPECT_FALSE(fs::exists(marker()))
        << "a decoy converter ran: " << std::string(ran.begin(), ran.end());
    // The batch file's lines are the usual ones, the folders written into them with every '%'
    // doubled, which the batch language reads as one.
    const auto literal = [](std::string text) {
        for (std::size_t at = text.find('%'); at != std::string::npos;
             at = text.find('%', at + 2)) {
            text.insert(at, 1, '%');
        }
        return text;
    };
    const std::string folder = literal(programPath().string() + "/");
    const std::string expected = "cd " + literal(session().WorkDir()) + "\r\nSET PATH=" + folder +
                                 ";%PATH%\r\nSET QZTOOL=" + folder +
                                 "\r\nSET QZLANG=ASCII\r\nhxcv %1 -ran 0xfe0000 -o _w_o_r_k.3\r\n";
    const std::vector<std::uint8_t> batch = fileBytes(fs::path(session().WorkDir()) / "batch.bat");
    EXPECT_EQ(std::string(batch.begin(), batch.end()).substr(0, expected.size()), expected);
    EXPECT_FALSE(fs::exists(fs::path(session().WorkDir()) / "_w_o_r_k.5"));
}

INSTANTIATE_TEST_SUITE_P(Names, OddProgramFolder,
                         ::testing::Values("R&D; tools", "100%", "R&D; 100% tools", "10%_off% sale",
                                           "a;b;100%_x%;c", "%PATH%", "x%PATH%y;%QZTOOL%", "%%",
                                           "50%% off", "%1", "a%1%2b", "%0 %9"),
                         [](const auto& param) { return "folder" + std::to_string(param.index); });

} // namespace
} // namespace zelvo::test
