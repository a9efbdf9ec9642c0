// The path helpers that are the same on every platform, and what tells one file from another.

#include "platform/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace zelvo::test {
namespace {

struct NumberedCase {
    std::string path;
    std::size_t n;
    std::string numbered;
};

TEST(FilesTest, NumberedPathNumbersTheFileBeforeItsExtension) {
    const NumberedCase cases[] = {
        {"/tmp/run/trace.txt", 2, "/tmp/run/trace-2.txt"},
        {"trace.txt", 12, "trace-12.txt"},
        {"trace", 1, "trace-1"},
        {"/tmp/run/trace", 1, "/tmp/run/trace-1"},
        // Only the last dot of the file's own name begins its extension.
        {"copy.tar.mhx", 2, "copy.tar-2.mhx"},
        {"/tmp/run.d/trace", 3, "/tmp/run.d/trace-3"},
        {"/tmp/run.d/trace.log", 3, "/tmp/run.d/trace-3.log"},
        {"run.d/sub.e/trace", 5, "run.d/sub.e/trace-5"},
        // A dot that starts the name begins no extension.
        {".trace", 4, ".trace-4"},
        {"/tmp/.trace", 4, "/tmp/.trace-4"},
        {"/tmp/.trace.txt", 4, "/tmp/.trace-4.txt"},
        {"trace.", 2, "trace-2."},
        {"", 1, "-1"},
    };
    for (const NumberedCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(numberedPath(c.path, c.n), c.numbered);
    }
}

bool sameFile(const std::string& a, const std::string& b) {
    const auto first = fileIdentity(a);
    const auto second = fileIdentity(b);
    return first && second && *first == *second;
}

TEST(FilesTest, AFileIsKnownByItsIdentityNotByItsSpelling) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "sub");
    const std::string file = dir.write("fw.mhx", "S0");
    const std::string other = dir.write("other.mhx", "S0");
    std::filesystem::create_hard_link(file, dir.dir() + "hard.mhx");
    struct Case {
        std::string a;
        std::string b;
        bool same;
    };
    const Case cases[] = {
        {file, file, true},
        {file, dir.dir() + "sub/../fw.mhx", true},
        {file, dir.dir() + "./fw.mhx", true},
        {file, dir.dir() + "hard.mhx", true},
        {file, other, false},
        // Not there yet: the file a write would make, by its folder and its name.
        {dir.dir() + "new.txt", dir.dir() + "sub/../new.txt", true},
        {dir.dir() + "new.txt", dir.dir() + "sub/new.txt", false},
        {dir.dir() + "new.txt", dir.dir() + "new.log", false},
        {dir.dir() + "fw", file, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " and " + c.b);
        EXPECT_EQ(sameFile(c.a, c.b), c.same);
    }
    // A file whose folder is not there cannot be made: it has no identity.
    EXPECT_FALSE(fileIdentity(dir.dir() + "missing/new.txt").has_value());
    EXPECT_FALSE(fileIdentity(file + "/new.txt").has_value()) << "a file is no folder";
    EXPECT_FALSE(fileIdentity("").has_value());
}

#ifndef _WIN32
TEST(FilesTest, ALinkLeadsToItsFileAlsoBeforeTheFileIsThere) {
    TempDir dir;
    const std::string file = dir.write("fw.mhx", "S0");
    std::filesystem::create_symlink("fw.mhx", dir.path() / "link.mhx");
    std::filesystem::create_directory_symlink(".", dir.path() / "here");
    std::filesystem::create_symlink("later.txt", dir.path() / "dangling");
    std::filesystem::create_symlink("loop", dir.path() / "loop");
    EXPECT_TRUE(sameFile(file, dir.dir() + "link.mhx"));
    EXPECT_TRUE(sameFile(file, dir.dir() + "here/fw.mhx"));
    // A write through a link to a file not there makes that file.
    EXPECT_TRUE(sameFile(dir.dir() + "dangling", dir.dir() + "later.txt"));
    EXPECT_TRUE(sameFile(dir.dir() + "here/new.txt", dir.dir() + "new.txt"));
    EXPECT_FALSE(sameFile(dir.dir() + "dangling", dir.dir() + "new.txt"));
    EXPECT_FALSE(fileIdentity(dir.dir() + "loop").has_value());
}
#endif
TEST(FileLockTest, OneHolderAtATimeAndTheNextAfterIt) {
    TempDir dir;
    const std::string path = dir.dir() + "run.lock";
    EXPECT_EQ(FileLock::take(path, false).state(), FileLock::State::Missing);
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is made without being asked";
    FileLock held = FileLock::take(path, true);
    ASSERT_TRUE(held.held());
    // Another holder in the same process is refused as one in another process is: the lock
    // belongs to its open file, not to the process.
    EXPECT_EQ(FileLock::take(path, true).state(), FileLock::State::HeldElsewhere);
    FileLock moved = std::move(held);
    EXPECT_TRUE(moved.held());
    EXPECT_EQ(FileLock::take(path, false).state(), FileLock::State::HeldElsewhere);
    moved.release();
    EXPECT_TRUE(FileLock::take(path, false).held()) << "free once its holder let go";
    EXPECT_TRUE(std::filesystem::exists(path)) << "the file stays";
}

TEST(FileLockTest, AFileBeingWrittenIsLeftToItsWriterAndDeletedOnceClosed) {
    TempDir dir;
    const auto writing = createUniqueFile(dir.dir() + "fw.BIN.", ".new");
    ASSERT_TRUE(writing.has_value());
    EXPECT_FALSE(deleteFileNobodyWrites(writing->path));
    EXPECT_TRUE(std::filesystem::exists(writing->path));
    std::fclose(writing->file);
    EXPECT_TRUE(deleteFileNobodyWrites(writing->path));
    EXPECT_FALSE(std::filesystem::exists(writing->path));
    EXPECT_TRUE(deleteFileNobodyWrites(writing->path)) << "a missing file is gone";
}

TEST(FilesTest, MakeFoldersMakesTheParentsAndSaysWhyNot) {
    TempDir dir;
    EXPECT_EQ(makeFolders(dir.dir() + "a/b/c"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b" / "c"));
    EXPECT_EQ(makeFolders(dir.dir() + "a/b/c/"), 0) << "one that is there is no error";
    dir.write("file", "x");
    EXPECT_NE(makeFolders(dir.dir() + "file"), 0);
    EXPECT_NE(makeFolders(dir.dir() + "file/sub"), 0);
}

TEST(FilesTest, ThisProcessExistsAndAnImpossibleNumberDoesNot) {
    EXPECT_TRUE(processExists(currentProcessId()));
    EXPECT_FALSE(processExists(0));
    EXPECT_FALSE(processExists(-5));
}

} // namespace
} // namespace zelvo::test
