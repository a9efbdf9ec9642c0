// A run's working folder: made in runs/ of the program directory, else in the user's state
// folder, never shared with another run; the folders of runs that are gone removed by the next
// run, as their locks tell; no folder at all said plainly.

#include "image/work_folder.h"
#include "platform/files.h"
#include "tests/batch/scoped_environment.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <optional>
#include <string>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

/// A process number that no process has: a child that has ended and been waited for.
long endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<long>(child);
}

class WorkFolderTest : public ::testing::Test {
protected:
    WorkFolderTest() { fs::create_directories(programPath()); }

    fs::path programPath() const { return temp.path() / "bin"; }
    std::string programDir() const { return programPath().string() + "/"; }
    /// $XDG_STATE_HOME's zelvo/.
    fs::path statePath() const { return temp.path() / "state" / "zelvo"; }

    TempDir temp;
    ScopedEnvironment stateHome{"XDG_STATE_HOME", (temp.path() / "state").string()};
};

TEST_F(WorkFolderTest, IsMadeInTheProgramDirectorysRunsFolderLockedAndGoesWithItsRun) {
    std::string made;
    {
        WorkFolder folder(programDir());
        made = folder.path();
        const std::string prefix =
            (programPath() / "runs" / ("run-" + std::to_string(::getpid()) + "-")).string();
        EXPECT_EQ(made.rfind(prefix, 0), 0U) << made;
        ASSERT_TRUE(fs::is_directory(made));
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
        // Its lock is held: nobody else takes it while the run lives.
        EXPECT_EQ(FileLock::take(made + "run.lock", false).state(), FileLock::State::HeldElsewhere);
        EXPECT_FALSE(fs::exists(statePath())) << "the program directory could take it";
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_empty(programPath() / "runs"));
}

/// A program directory the user cannot make folders in.
struct UnwritableCase {
    const char* name;
    bool needsPermissions; ///< only an ordinary user is refused
};

class UnwritableProgramDirectory : public WorkFolderTest,
                                   public ::testing::WithParamInterface<UnwritableCase> {
protected:
    /// The program directory of the case, ending with the separator.
    std::string unwritableProgramDir() {
        if (GetParam().needsPermissions) {
            // Readable and searchable by everyone, writable by nobody but its owner (root, or
            // this user with the write permission taken away).
            fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
            fs::permissions(programPath(), fs::perms::owner_read | fs::perms::owner_exec |
                                               fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
            return programDir();
        }
        // A path through a file: no user makes a folder there.
        std::ofstream(temp.path() / "a-file") << "x";
        return (temp.path() / "a-file" / "bin").string() + "/";
    }
    void TearDown() override {
        fs::permissions(programPath(), fs::perms::owner_all, fs::perm_options::add);
    }
};

/// What two runs at once got: 0 when each has a folder of its own in the state folder.
int twoRunsAtOnce(const std::string& programDir, const fs::path& stateRuns) {
    WorkFolder first(programDir);
    WorkFolder second(programDir);
    const std::string a = first.path();
    const std::string b = second.path();
    if (a.empty() || b.empty()) {
        return 1;
    }
    if (a == b) {
        return 2; // one folder for both: each would program the other's image
    }
    for (const std::string& folder : {a, b}) {
        if (folder.rfind(stateRuns.string() + "/run-", 0) != 0 || !fs::is_directory(folder)) {
            return 3;
        }
    }
    return 0;
}

TEST_P(UnwritableProgramDirectory, TwoRunsNeverShareAFolderAndWorkInTheStateFolder) {
    const std::string programDir = unwritableProgramDir();
    const fs::path stateRuns = statePath() / "runs";
    if (!GetParam().needsPermissions) {
        EXPECT_EQ(twoRunsAtOnce(programDir, stateRuns), 0);
        return;
    }
    if (::geteuid() != 0) {
        EXPECT_EQ(twoRunsAtOnce(programDir, stateRuns), 0);
        return;
    }
    // Root writes anywhere; an unprivileged child meets the permissions, with a state folder of
    // its own.
    fs::create_directories(temp.path() / "state");
    ASSERT_EQ(::chown((temp.path() / "state").c_str(), 65534, 65534), 0);
    const auto outcome = runUnprivileged([&] { return twoRunsAtOnce(programDir, stateRuns); });
    if (!outcome) {
        GTEST_SKIP() << "running as root without the right to switch users: root bypasses "
                        "file permissions";
    }
    EXPECT_EQ(*outcome, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableProgramDirectory,
                         ::testing::Values(UnwritableCase{"PathThroughAFile", false},
                                           UnwritableCase{"ReadOnlyFolder", true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(WorkFolderTest, NoFolderInEitherPlaceGivesNothingAndSaysWhereAndWhy) {
    std::ofstream(temp.path() / "a-file") << "x";
    const std::string through = (temp.path() / "a-file").string();
    WorkFolder folder(through + "/bin/", through + "/state/");
    EXPECT_EQ(folder.path(), "");
    ASSERT_EQ(folder.failures().size(), 2U);
    EXPECT_EQ(folder.failures()[0].folder,
              through + "/bin/runs/run-" + std::to_string(::getpid()) + "-XXXXXX");
    EXPECT_EQ(folder.failures()[1].folder,
              through + "/state/runs/run-" + std::to_string(::getpid()) + "-XXXXXX");
    for (const FolderFailure& failure : folder.failures()) {
        EXPECT_EQ(failure.reason, "Not a directory");
    }
    EXPECT_FALSE(fs::exists(temp.path() / "run-unavailable"));
}

TEST_F(WorkFolderTest, TheFoldersOfRunsThatAreGoneAreRemovedInBothPlacesAndLiveOnesStay) {
    const fs::path runs = programPath() / "runs";
    const fs::path stateRuns = statePath() / "runs";
    fs::create_directories(runs);
    fs::create_directories(stateRuns);
    const std::string self = std::to_string(::getpid());
    const auto leftFolder = [](const fs::path& folder, bool withLock) {
        fs::create_directories(folder);
        std::ofstream(folder / "_w_o_r_k.img") << std::string(1024, '\xAA');
        if (withLock) {
            std::ofstream(folder / "run.lock") << "";
        }
        return folder;
    };
    // A killed run's folder whose number belongs to a live process now (this one): its lock
    // is free, and that decides.
    const fs::path reused = leftFolder(runs / ("run-" + self + "-Reused"), true);
    const fs::path killed =
        leftFolder(runs / ("run-" + std::to_string(endedProcess()) + "-Kill"), true);
    const fs::path inState = leftFolder(stateRuns / ("run-" + self + "-State1"), true);
    // Killed before it locked its folder: no process has its number.
    const fs::path unlocked =
        leftFolder(runs / ("run-" + std::to_string(endedProcess()) + "-NoLock"), false);
    // Being made by a live run this moment: not locked yet.
    const fs::path beingMade = leftFolder(runs / ("run-" + self + "-Making"), false);
    // Not a run's folder: a link, and a folder of another name.
    const fs::path elsewhere = leftFolder(temp.path() / "elsewhere", true);
    fs::create_directory_symlink(elsewhere, runs / "run-1-Link");
    const fs::path other = leftFolder(runs / "keep-me", true);

    WorkFolder live(programDir());
    ASSERT_FALSE(live.path().empty());
    WorkFolder next(programDir());
    ASSERT_FALSE(next.path().empty());

    EXPECT_FALSE(fs::exists(reused));
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(inState));
    EXPECT_FALSE(fs::exists(unlocked));
    EXPECT_TRUE(fs::exists(beingMade / "_w_o_r_k.img"));
    EXPECT_TRUE(fs::is_directory(live.path())) << "a live run's folder was taken";
    EXPECT_TRUE(fs::exists(fs::path(live.path()) / "run.lock"));
    EXPECT_TRUE(fs::is_symlink(runs / "run-1-Link"));
    EXPECT_TRUE(fs::exists(elsewhere / "_w_o_r_k.img"));
    EXPECT_TRUE(fs::exists(other / "_w_o_r_k.img"));
}

} // namespace
} // namespace zelvo::test
