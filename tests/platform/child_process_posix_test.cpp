// Children that lead process groups of their own, started by several threads at once, as the
// flashing sessions of one process start their batch runners: each runs in its own group and is
// waited for by its own thread; the table of groups has a fixed size; and a stop ends every
// group with the programs in it, also the groups started after the stop. A child holds none of
// the parent's descriptors but the standard ones.
//
// A stop cannot be taken back, so the tests that make one run in a process of their own (a
// death test that is expected to exit with status 0; it prints what went wrong otherwise).

#include "platform/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// The processes of group `group` that have not ended (zombies have), from /proc.
std::vector<pid_t> liveMembers(pid_t group) {
    std::vector<pid_t> members;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(it->path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue; // it ended meanwhile
        }
        // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(close + 1));
        char state = 0;
        long parent = 0;
        long processGroup = 0;
        if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z') {
            members.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return members;
}

/// Whether `holds()` comes true within `limit`, looked at every 10 ms.
bool eventually(const std::function<bool()>& holds,
                std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    while (!holds()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/// A session's image preparation in small: the batch runner leads a group, and the program of
/// its first line sleeps in that group for 30 s. Its last line decides the runner's exit status
/// (0 when it can be carried out, 1 when not), once the sleep is over.
class Sessions {
public:
    Sessions() {
        const std::optional<std::string> found = findProgram("sleep", searchPathDirectories());
        sleep_ = found.value_or("/bin/sleep");
    }

    const std::string& sleepProgram() const { return sleep_; }

    /// Starts session `index` in `child`; the system's error code of the start.
    int start(ChildProcess& child, int index, bool lastLineFails) const {
        const std::string batch = temp_.write(
            "session" + std::to_string(index) + ".bat",
            sleep_ + " 30\r\n" + (lastLineFails ? "cd no-such-folder\r\n" : "SET A=1\r\n"));
        ChildOptions options;
        options.ownProcessGroup = true;
        options.workingDirectory = temp_.path().string();
        options.outputFile = batch + ".out"; // the runner's complaint about the last line
        return child.start((programDirectory() / "zelvo-batch").string(),
                           {"command.com", "/C", batch}, options);
    }

private:
    TempDir temp_;
    std::string sleep_;
};

/// Whether the group led by `leader` holds the leader and its sleeping program.
bool sessionIsUp(pid_t leader) {
    return liveMembers(leader).size() == 2;
}

/// The group's sleeping program.
pid_t sleeperOf(pid_t leader) {
    for (const pid_t member : liveMembers(leader)) {
        if (member != leader) {
            return member;
        }
    }
    return -1;
}

/// `count` sessions, each started by a thread of its own while the ones before it run: thread i
/// starts its child once thread i-1 has started its own. Each thread waits for its child once
/// `released` is counted down. `leaders` are the children's ids (-1 when the start failed),
/// `starts` the start results and `statuses` what wait() returned.
class SessionThreads {
public:
    SessionThreads(const Sessions& sessions, int count)
        : leaders(static_cast<std::size_t>(count), -1), starts(leaders.size(), -1),
          statuses(leaders.size(), -1), started_(count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, &sessions, i] {
                const auto at = static_cast<std::size_t>(i);
                ChildProcess child;
                for (int turn = turn_.load(); turn != i; turn = turn_.load()) {
                    turn_.wait(turn);
                }
                starts[at] = sessions.start(child, i, i % 2 == 1);
                leaders[at] = static_cast<pid_t>(child.processId());
                turn_.store(i + 1);
                turn_.notify_all();
                started_.count_down();
                released.wait();
                statuses[at] = child.wait();
            });
        }
        started_.wait();
    }
    SessionThreads(const SessionThreads&) = delete;
    SessionThreads& operator=(const SessionThreads&) = delete;
    /// After a failed check: ends the groups that are left, so that no thread waits 30 s.
    ~SessionThreads() {
        if (!joined_) {
            killChildGroups();
        }
        join();
    }

    /// Lets the threads wait for their children and waits for the threads.
    void join() {
        if (!joined_) {
            released.count_down();
            for (std::thread& thread : threads_) {
                thread.join();
            }
            joined_ = true;
        }
    }

    std::vector<pid_t> leaders;
    std::vector<int> starts;
    std::vector<int> statuses;
    std::latch released{1};

private:
    std::atomic<int> turn_{0};
    std::latch started_;
    std::vector<std::thread> threads_;
    bool joined_ = false;
};

TEST(ChildGroups, SessionsOnSeveralThreadsRunTheirGroupsAtOnceAndEachWaitsForItsOwn) {
    constexpr int kSessions = 4;
    const Sessions sessions;
    SessionThreads run(sessions, kSessions);
    for (int i = 0; i < kSessions; ++i) {
        const auto at = static_cast<std::size_t>(i);
        ASSERT_EQ(run.starts[at], 0) << "session " << i;
        EXPECT_GT(run.leaders[at], 0) << "session " << i;
    }
    // Every group is up at the same time, with its own program in it.
    for (const pid_t leader : run.leaders) {
        EXPECT_TRUE(eventually([leader] { return sessionIsUp(leader); })) << leader;
    }
    // The sleeps end early, one per group; each runner goes on to its last line.
    for (const pid_t leader : run.leaders) {
        const pid_t sleeper = sleeperOf(leader);
        ASSERT_GT(sleeper, 0) << leader;
        ::kill(sleeper, SIGKILL);
    }
    run.join();
    for (int i = 0; i < kSessions; ++i) {
        EXPECT_EQ(run.statuses[static_cast<std::size_t>(i)], i % 2) << "session " << i;
    }
    for (const pid_t leader : run.leaders) {
        EXPECT_TRUE(eventually([leader] { return liveMembers(leader).empty(); })) << leader;
    }
}

TEST(ChildProcesses, AChildGetsNoDescriptorButTheStandardOnes) {
    // As a file that another session's thread opens without close-on-exec just as this start
    // happens.
    const int inheritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GT(inheritable, STDERR_FILENO);
    const Sessions sessions;
    for (const bool ownGroup : {false, true}) {
        ChildOptions options;
        options.ownProcessGroup = ownGroup;
        ChildProcess child;
        ASSERT_EQ(child.start(sessions.sleepProgram(), {"sleep", "30"}, options), 0);
        const fs::path descriptors = "/proc/" + std::to_string(child.processId()) + "/fd";
        std::error_code ec;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(descriptors / "2", ec))) << ownGroup;
        EXPECT_FALSE(
            fs::is_symlink(fs::symlink_status(descriptors / std::to_string(inheritable), ec)))
            << ownGroup;
        ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
        EXPECT_EQ(child.wait(), 128 + SIGTERM);
    }
    ::close(inheritable);
}

TEST(ChildGroups, AFullTableRefusesOneGroupMoreUntilAGroupHasEnded) {
    const Sessions sessions;
    const std::vector<std::string> sleep30 = {"sleep", "30"};
    ChildOptions group;
    group.ownProcessGroup = true;
    std::vector<std::unique_ptr<ChildProcess>> running(kMaxChildGroups);
    std::vector<int> starts(running.size(), -1);
    // Declared after `running`, so gone before it: a failed check leaves no group to wait 30 s for.
    struct EndGroups {
        ~EndGroups() { killChildGroups(); }
    } endGroups;
    // Threads fill the table at the same time, each with its share of the groups: no two may
    // take one place.
    constexpr std::size_t kThreads = 8;
    {
        std::latch go(kThreads);
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                go.arrive_and_wait();
                for (std::size_t i = t; i < running.size(); i += kThreads) {
                    running[i] = std::make_unique<ChildProcess>();
                    starts[i] = running[i]->start(sessions.sleepProgram(), sleep30, group);
                }
            });
        }
    }
    for (std::size_t i = 0; i < running.size(); ++i) {
        ASSERT_EQ(starts[i], 0) << "group " << i;
    }
    ChildProcess oneMore;
    EXPECT_EQ(oneMore.start(sessions.sleepProgram(), sleep30, group), EBUSY);
    EXPECT_FALSE(oneMore.isRunning());
    // The limit is on groups: a child in this process's own group still starts.
    ChildProcess plain;
    ASSERT_EQ(plain.start(sessions.sleepProgram(), {"sleep", "0"}), 0);
    EXPECT_EQ(plain.wait(), 0);

    // One group ends: its place is free again.
    ::kill(static_cast<pid_t>(running.back()->processId()), SIGTERM);
    EXPECT_EQ(running.back()->wait(), 128 + SIGTERM);
    ASSERT_EQ(oneMore.start(sessions.sleepProgram(), sleep30, group), 0);

    killChildGroups(); // every group, as the handler of a second stop signal does
    for (const auto& child : running) {
        if (child->isRunning()) {
            EXPECT_EQ(child->wait(), 128 + SIGKILL);
        }
    }
    EXPECT_EQ(oneMore.wait(), 128 + SIGKILL);
}

// ---- a stop, in a process of its own ---------------------------------------------------------

/// Runs `scenario` in a new process: the test passes when it gives no failure text.
void inOwnProcess(const std::function<std::string()>& scenario) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string failure = scenario();
            std::fputs(failure.c_str(), stderr);
            std::fflush(stderr);
            killChildGroups(); // leaves nothing behind when the stop did not reach a group
            std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

/// The failures of sessions that a stop should have ended: each started, its runner was ended
/// by SIGTERM, and nothing of its group is left.
std::string stoppedSessionFailures(SessionThreads& run) {
    std::string failures;
    for (std::size_t i = 0; i < run.starts.size(); ++i) {
        if (run.starts[i] != 0) {
            failures += "session " + std::to_string(i) + " did not start: error " +
                        std::to_string(run.starts[i]) + "\n";
        }
    }
    run.join();
    for (std::size_t i = 0; i < run.statuses.size(); ++i) {
        if (run.starts[i] == 0 && run.statuses[i] != 128 + SIGTERM) {
            failures += "session " + std::to_string(i) + " ended with " +
                        std::to_string(run.statuses[i]) + ", not by SIGTERM\n";
        }
    }
    for (const pid_t leader : run.leaders) {
        if (leader > 0 && !eventually([leader] { return liveMembers(leader).empty(); },
                                      std::chrono::seconds(5))) {
            failures += "processes of group " + std::to_string(leader) + " outlived the stop\n";
            ::kill(-leader, SIGKILL);
        }
    }
    return failures;
}

TEST(ChildGroupsDeathTest, AStopEndsEveryRunningGroupWithTheProgramsInIt) {
    inOwnProcess([] {
        constexpr int kSessions = 3;
        const Sessions sessions;
        SessionThreads run(sessions, kSessions);
        std::string failures;
        for (const pid_t leader : run.leaders) {
            if (leader > 0 && !eventually([leader] { return sessionIsUp(leader); })) {
                failures += "group " + std::to_string(leader) + " did not come up\n";
            }
        }
        stopChildGroups();
        return failures + stoppedSessionFailures(run);
    });
}

TEST(ChildGroupsDeathTest, GroupsStartedAfterAStopAreEndedAtOnce) {
    inOwnProcess([] {
        stopChildGroups();
        constexpr int kSessions = 3;
        const Sessions sessions;
        // The threads wait for their children only once all have started, so that every group
        // is in the table at the same time.
        SessionThreads run(sessions, kSessions);
        // Whether or not a runner got as far as starting its program, the whole group ends.
        return stoppedSessionFailures(run);
    });
}

} // namespace
} // namespace zelvo::test
