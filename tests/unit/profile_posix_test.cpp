// What a write of an initialisation file keeps of the file it changes where files have modes,
// owners and symbolic links (POSIX).

#include "chipdef/profile.h"
#include "tests/support/normal_user.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr const char* kBefore = "[Recent]\r\nCPU=1\r\n";
/// kBefore after CPU=2, and also what CPU=2 makes of a missing file.
constexpr const char* kAfter = "[Recent]\r\nCPU=2\r\n";

/// Permission bits in octal, as chmod writes them.
std::string octal(unsigned mode) {
    std::ostringstream text;
    text << std::oct << std::setw(4) << std::setfill('0') << mode;
    return text.str();
}

std::string modeOf(const fs::path& path) {
    return octal(static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask));
}

/// Files a write left behind anywhere in `dir` (its temporary files).
std::vector<std::string> leftOver(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (entry.path().extension() == ".new") {
            names.push_back(entry.path().string());
        }
    }
    return names;
}

TEST(ProfileWrite, KeepsTheModeOfTheFile) {
    for (const unsigned mode : {0640U, 0600U, 0664U}) {
        TempDir dir;
        const std::string path = dir.write("datafile.txt", kBefore);
        fs::permissions(path, fs::perms(mode));
        ASSERT_TRUE(writeProfileString(path, "Recent", "CPU", "2"));
        EXPECT_EQ(dir.read("datafile.txt"), kAfter);
        EXPECT_EQ(modeOf(path), octal(mode));
        EXPECT_TRUE(leftOver(dir).empty());
    }
}

TEST(ProfileWrite, WritesThroughSymbolicLinksAndKeepsThem) {
    struct Case {
        const char* name;
        /// Link name and what it points to, in the folder of the test; "/" starts an absolute
        /// target inside that folder.
        std::vector<std::pair<const char*, const char*>> links;
        const char* file; ///< the file the links end at
        bool fileExists;
    };
    const Case cases[] = {
        {"link beside its file", {{"datafile.txt", "real.txt"}}, "real.txt", true},
        {"link into another folder",
         {{"datafile.txt", "elsewhere/real.txt"}},
         "elsewhere/real.txt",
         true},
        {"absolute link", {{"datafile.txt", "/elsewhere/real.txt"}}, "elsewhere/real.txt", true},
        {"chain of links",
         {{"datafile.txt", "elsewhere/middle.txt"}, {"elsewhere/middle.txt", "../real.txt"}},
         "real.txt",
         true},
        {"dangling link creates the file it names",
         {{"datafile.txt", "elsewhere/missing.txt"}},
         "elsewhere/missing.txt",
         false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::create_directories(dir.path() / "elsewhere");
        if (c.fileExists) {
            dir.write(c.file, kBefore);
            fs::permissions(dir.path() / c.file, fs::perms(0640));
        }
        const auto targetOf = [&](const char* target) {
            return target[0] == '/' ? dir.path() / (target + 1) : fs::path(target);
        };
        for (const auto& [link, target] : c.links) {
            fs::create_symlink(targetOf(target), dir.path() / link);
        }
        ASSERT_TRUE(writeProfileString(dir.dir() + "datafile.txt", "Recent", "CPU", "2")) << c.name;
        for (const auto& [link, target] : c.links) {
            ASSERT_TRUE(fs::is_symlink(dir.path() / link)) << c.name << ": " << link;
            EXPECT_EQ(fs::read_symlink(dir.path() / link), targetOf(target)) << c.name;
        }
        EXPECT_EQ(dir.read(c.file), kAfter) << c.name;
        if (c.fileExists) {
            EXPECT_EQ(modeOf(dir.path() / c.file), "0640") << c.name;
        }
        EXPECT_TRUE(leftOver(dir).empty()) << c.name;
    }
}

// The folder is writable in every case: replacing the file there would succeed, but a file
// without write permission for its owner is read-only, whoever runs the program (root too).
TEST(ProfileWrite, AReadOnlyFileStaysAsItIs) {
    struct Case {
        const char* name;
        unsigned mode;
        bool throughLink;
    };
    const Case cases[] = {
        {"read-only for everyone", 0444, false},
        {"read-only through a link", 0444, true},
        {"readable by its owner only", 0400, false},
        {"writable by the group only", 0464, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string file = dir.write("real.txt", kBefore);
        fs::permissions(file, fs::perms(c.mode));
        std::string path = file;
        if (c.throughLink) {
            path = dir.dir() + "datafile.txt";
            fs::create_symlink("real.txt", path);
        }
        EXPECT_FALSE(writeProfileString(path, "Recent", "CPU", "2")) << c.name;
        EXPECT_EQ(dir.read("real.txt"), kBefore) << c.name;
        EXPECT_EQ(modeOf(file), octal(c.mode)) << c.name;
        EXPECT_EQ(fs::is_symlink(path), c.throughLink) << c.name;
        EXPECT_TRUE(leftOver(dir).empty()) << c.name;
    }
}

// As a normal user, in the user's own folder, where a rename onto any file would succeed.
TEST(ProfileWrite, ANormalUserChangesOnlyFilesTheUserMayWrite) {
    std::string whyNot;
    const auto user = test::NormalUser::find(whyNot);
    if (!user) {
        GTEST_SKIP() << whyNot;
    }
    struct Case {
        const char* name;
        bool usersFile;
        unsigned mode;
        unsigned folderMode;
        bool written;
    };
    const Case cases[] = {
        {"the user's own file", true, 0640, 0700, true},
        {"the user's own read-only file", true, 0444, 0700, false},
        {"another user's file", false, 0644, 0700, false},
        {"a file the user may write in a folder the user may not", true, 0640, 0500, true},
    };
    for (const Case& c : cases) {
        if (!c.usersFile && !user->isAnotherUser()) {
            continue; // every file the test makes is the user's own
        }
        TempDir dir;
        user->handOver(dir.path());
        const std::string path = dir.write("datafile.txt", kBefore);
        if (c.usersFile) {
            user->handOver(path);
        }
        fs::permissions(path, fs::perms(c.mode));
        fs::permissions(dir.path(), fs::perms(c.folderMode));
        const int result =
            user->run([&] { return writeProfileString(path, "Recent", "CPU", "2") ? 0 : 1; });
        EXPECT_EQ(result, c.written ? 0 : 1) << c.name;
        EXPECT_EQ(dir.read("datafile.txt"), c.written ? kAfter : kBefore) << c.name;
        EXPECT_EQ(modeOf(path), octal(c.mode)) << c.name;
        EXPECT_TRUE(leftOver(dir).empty()) << c.name;
        fs::permissions(dir.path(), fs::perms(0700)); // so that the folder can be removed
    }
}

} // namespace
} // namespace zelvo
