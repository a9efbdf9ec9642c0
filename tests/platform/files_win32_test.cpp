// The file services on Windows: which paths are absolute, where a path's folder ends, what a
// look at a file tells, and the files and folders made, replaced and deleted.

#include "platform/files.h"
#include "tests/support/temp_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

// A drive counts only with a separator right after its colon, and it must be a letter, so
// C:prog.mhx and 1:\x both fail. A single leading separator is not enough either, as the path
// still depends on the current drive.
TEST(WindowsPaths, AbsoluteMeansADriveWithItsRootOrTwoSeparators) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\Temp\\a.mhx", true}, {"c:/temp", true},        {"\\\\server\\share\\x", true},
        {"\\\\.\\COM5", true},     {"//server/share", true}, {"C:", false},
        {"C:prog.mhx", false},    // the drive's current folder
        {"\\Temp\\a.mhx", false}, // the current drive's root
        {"/home/a.mhx", false},    {"prog.mhx", false},      {"", false},
        {"1:\\x", false},
    };
    for (const auto& [path, absolute] : cases) {
        EXPECT_EQ(isAbsolutePath(path), absolute) << path;
    }
}

TEST(WindowsPaths, BothSlashesSeparateFolders) {
    EXPECT_EQ(pathSeparator(), '\\');
    EXPECT_TRUE(isPathSeparator('\\'));
    EXPECT_TRUE(isPathSeparator('/'));
    EXPECT_FALSE(isPathSeparator(':'));
    // Positions count from 0: the separators of C:\dir.v2/sub\prog.mhx are at 2, 9 and 13, and the
    // last one wins whichever slash it is.
    EXPECT_EQ(lastPathSeparator("C:\\dir.v2/sub\\prog.mhx"), 13U);
    EXPECT_EQ(lastPathSeparator("C:\\dir.v2/prog"), 9U);
    EXPECT_EQ(lastPathSeparator("prog.mhx"), std::string::npos);
}

TEST(WindowsPaths, ANumberedPathTakesBothSeparators) {
    EXPECT_EQ(numberedPath("C:\\run.d\\trace", 2), "C:\\run.d\\trace-2");
    EXPECT_EQ(numberedPath("C:\\run\\trace.txt", 2), "C:\\run\\trace-2.txt");
    EXPECT_EQ(numberedPath("C:/run.d/trace", 3), "C:/run.d/trace-3");
    EXPECT_EQ(numberedPath("C:\\run.d/sub\\trace", 3), "C:\\run.d/sub\\trace-3");
}

TEST(WindowsPaths, AbsolutePathCompletesEveryRelativeForm) {
    TempDir dir;
    const std::string cwd = fs::current_path().string();
    EXPECT_EQ(absolutePath("prog.mhx"), (fs::current_path() / "prog.mhx").string());
    EXPECT_EQ(absolutePath("sub\\prog.mhx"), (fs::current_path() / "sub\\prog.mhx").string());
    // The first two characters of the current folder are taken as its drive, such as C:, so the
    // tests have to run from a folder on a drive and not from a network share.
    EXPECT_EQ(absolutePath("\\Temp\\x"), cwd.substr(0, 2) + "\\Temp\\x") << "the drive's root";
    EXPECT_EQ(absolutePath("C:\\keep/as\\is"), "C:\\keep/as\\is");
    EXPECT_EQ(absolutePath("\\\\.\\COM5"), "\\\\.\\COM5");
    const std::string exe = executableDirectory();
    EXPECT_TRUE(isAbsolutePath(exe)) << exe;
    EXPECT_EQ(exe.back(), '\\');
    // The folder ends with its separator, so a file name can be appended directly. The check
    // relies on the test program being called zelvo_platform_tests.exe.
    EXPECT_TRUE(fs::exists(exe + "zelvo_platform_tests.exe")) << exe;
}

TEST(WindowsFiles, ALookAtAFileTellsItsKindSizeAndIdentity) {
    TempDir dir;
    const std::string file = dir.write("a.mhx", "12345");
    const std::string other = dir.write("b.mhx", "12345");
    const auto a = lookUpFile(file);
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(a->isRegular);
    EXPECT_FALSE(a->isDirectory);
    EXPECT_EQ(a->size, 5U);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Two minutes of slack still catch a wrong epoch or unit: Windows file times count steps of
    // 100 ns from 1601, not seconds from 1970.
    EXPECT_NEAR(static_cast<double>(a->lastWriteSeconds), static_cast<double>(now), 120.0);
    EXPECT_NE(a->fileId, lookUpFile(other)->fileId) << "two files of one size and time";
    EXPECT_EQ(a->fileId, lookUpFile(dir.dir() + "./a.mhx")->fileId) << "one file, two spellings";

    // Rewritten within the second: the change time tells.
    std::FILE* rewrite = std::fopen(file.c_str(), "wb");
    ASSERT_NE(rewrite, nullptr);
    std::fputs("54321", rewrite);
    std::fclose(rewrite);
    // The new text is 5 bytes long like the old one, so neither the size nor the time in whole
    // seconds is sure to show the change.
    EXPECT_NE(lookUpFile(file)->changeNanoseconds, a->changeNanoseconds);

    const auto folder = lookUpFile(dir.dir());
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->isDirectory);
    EXPECT_FALSE(folder->isRegular);
    const auto device = lookUpFile("NUL");
    ASSERT_TRUE(device.has_value());
    EXPECT_FALSE(device->isRegular) << "a device is no plain file";
    // NUL can be opened for reading, so a successful open alone must not make a file readable
    // here.
    EXPECT_FALSE(isReadableFile("NUL"));
    EXPECT_FALSE(lookUpFile(dir.dir() + "missing").has_value());
    EXPECT_TRUE(isReadableFile(file));
    EXPECT_TRUE(isWritableFile(file));
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(isWritableFile(file));
    // Windows refuses to delete a read-only file, so the attribute is taken off again before the
    // test ends.
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsFiles, NamesThatDifferInLetterCaseOrTrailingDotsAreOneFile) {
    TempDir dir;
    const std::string file = dir.write("fw.mhx", "S0");
    const auto same = [](const std::string& a, const std::string& b) {
        const auto first = fileIdentity(a);
        const auto second = fileIdentity(b);
        return first && second && *first == *second;
    };
    EXPECT_TRUE(same(file, dir.dir() + "FW.MHX"));
    EXPECT_TRUE(same(file, dir.dir() + "sub\\..\\fw.mhx"));
    // Not there yet: the names the system takes for one.
    EXPECT_TRUE(same(dir.dir() + "New.Txt", dir.dir() + "NEW.TXT"));
    EXPECT_TRUE(same(dir.dir() + "new.txt", dir.dir() + "new.txt. "));
    EXPECT_FALSE(same(dir.dir() + "new.txt", dir.dir() + "new.log"));
    EXPECT_FALSE(fileIdentity("NUL").has_value()) << "a device has none";
}

TEST(WindowsFiles, NewFilesAndFoldersGetNamesOfTheirOwn) {
    TempDir dir;
    const auto first = createUniqueFile(dir.dir() + "out.mhx.", ".part");
    const auto second = createUniqueFile(dir.dir() + "out.mhx.", ".part");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path, second->path);
    EXPECT_TRUE(first->path.starts_with(dir.dir() + "out.mhx."));
    EXPECT_TRUE(first->path.ends_with(".part"));
    // After the folder come the 8 characters of the prefix, 6 that make the name unique and the 5
    // of .part, 19 in all.
    EXPECT_EQ(first->path.size(), (dir.dir() + "out.mhx.").size() + 6 + 5);
    EXPECT_GE(std::fputs("data", first->file), 0);
    // The C library may hold the text in its buffer until fclose, so the file is closed before it
    // is read back.
    std::fclose(first->file);
    std::fclose(second->file);
    EXPECT_EQ(dir.read(fs::path(first->path).filename().string()), "data");

    const auto made = makePrivateDirectory(dir.dir(), "run-1-");
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->back(), '\\');
    EXPECT_TRUE(made->starts_with(dir.dir() + "run-1-"));
    EXPECT_TRUE(fs::is_directory(*made));
    EXPECT_NE(*makePrivateDirectory(dir.dir(), "run-1-"), *made);
    // Cleared first, so that an ENOENT left over from an earlier call cannot pass for the one this
    // call must set.
    errno = 0;
    EXPECT_FALSE(makePrivateDirectory(dir.dir() + "missing\\", "run-").has_value());
    EXPECT_EQ(errno, ENOENT);
}

TEST(WindowsFiles, ReplacingAndDeletingFiles) {
    TempDir dir;
    const std::string from = dir.write("image.new", "new");
    const std::string to = dir.write("image.BIN", "old");
    EXPECT_TRUE(replaceFile(from, to));
    EXPECT_EQ(dir.read("image.BIN"), "new");
    EXPECT_FALSE(fs::exists(from));
    errno = 0;
    EXPECT_FALSE(replaceFile(from, to)) << "nothing to move";
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(dir.read("image.BIN"), "new") << "a failed move changes nothing";

    EXPECT_TRUE(deleteFile(to));
    EXPECT_FALSE(fs::exists(to));
    EXPECT_TRUE(deleteFile(to)) << "a missing file is no error";
    fs::create_directories(dir.path() / "folder");
    EXPECT_FALSE(deleteFile(dir.dir() + "folder")) << "a folder is not a file";
}

TEST(WindowsFiles, TheCurrentDirectoryChangesForTheWholeProcess) {
    TempDir dir;
    const auto before = currentDirectory();
    ASSERT_TRUE(before.has_value());
    // The result is the error code itself, 0 for success, where replaceFile and
    // makePrivateDirectory report failure through their result and errno.
    EXPECT_EQ(changeCurrentDirectory(dir.dir()), 0);
    EXPECT_EQ(fs::path(*currentDirectory()), fs::path(dir.path()));
    EXPECT_EQ(changeCurrentDirectory(dir.dir() + "missing"), ENOENT);
    // The current folder belongs to the whole process, and Windows does not delete a folder that
    // is in use as one. So the test goes back before dir is destroyed, and later tests in this
    // process start from the usual folder.
    EXPECT_EQ(changeCurrentDirectory(*before), 0);
    EXPECT_EQ(currentProcessId(), static_cast<long>(GetCurrentProcessId()));
}

} // namespace
} // namespace zelvo::test
