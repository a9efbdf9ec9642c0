// The working folders that a second stop request empties: one slot per session of a gang, read
// by the stop handler without a lock.

#include "platform/stop_folders.h"
#include "platform/stop_signals.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

void removeFile(const char* path) {
    std::remove(path);
}
void removeEmptyFolder(const char* path) {
    std::error_code ignored;
    fs::remove(path, ignored); // a folder that is not empty stays
}

TEST(StopFoldersTest, ASecondStopEmptiesEveryNotedFolderAndRemovesItWhenEmpty) {
    TempDir dir;
    const std::vector<std::string> names = {"batch.bat", "_w_o_r_k.bin"};
    const auto makeFolder = [&](const std::string& name, const std::vector<std::string>& files) {
        const std::string folder = dir.dir() + name + "/";
        fs::create_directory(folder);
        for (const std::string& file : files) {
            std::ofstream(folder + file) << "x";
        }
        return folder;
    };
    const std::string board1 = makeFolder("run-1", {"batch.bat", "_w_o_r_k.bin"});
    const std::string board2 = makeFolder("run-2", {"_w_o_r_k.bin", "users-file.txt"});
    const std::string ended = makeFolder("run-3", {"_w_o_r_k.bin"});
    noteFolderToRemoveOnStop(0, board1, names);
    noteFolderToRemoveOnStop(kMaxStopFolders - 1, board2, names);
    noteFolderToRemoveOnStop(5, ended, names);
    noteFolderToRemoveOnStop(5, {}, {}); // that session ended: its slot is free again
    noteFolderToRemoveOnStop(kMaxStopFolders, dir.dir(), names); // no such slot: ignored

    removeNotedFolders(removeFile, removeEmptyFolder);

    EXPECT_FALSE(fs::exists(board1));
    EXPECT_FALSE(fs::exists(board2 + "_w_o_r_k.bin"));
    EXPECT_TRUE(fs::exists(board2 + "users-file.txt")) << "only the named files go";
    EXPECT_TRUE(fs::exists(ended + "_w_o_r_k.bin")) << "a cleared slot is left alone";
    noteFolderToRemoveOnStop(0, {}, {});
    noteFolderToRemoveOnStop(kMaxStopFolders - 1, {}, {});
}

} // namespace
} // namespace zelvo::test
