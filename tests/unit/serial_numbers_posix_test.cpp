// The serial counter shared by processes: two at once never give a number twice, and one killed
// while it holds the lock leaves a counter the next run goes on with.

#include "platform/files.h"
#include "run/serial_numbers.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelvo {
namespace {

SerialSource counterAt(const std::string& path) {
    SerialSource source;
    source.path = path;
    return source;
}

/// Takes `count` numbers in a child process, each on a line of `out`; the child's pid.
pid_t takeInChild(const std::string& counter, const std::string& out, int count) {
    const pid_t child = ::fork();
    if (child == 0) {
        SerialAllocator allocator(counterAt(counter), *parseSerialFormat("u32le"));
        std::FILE* file = std::fopen(out.c_str(), "w");
        int status = file == nullptr ? 1 : 0;
        for (int i = 0; i < count && status == 0; ++i) {
            const SerialTake taken = allocator.take();
            status = taken.value.empty() ? 2 : 0;
            std::fprintf(file, "%s\n", taken.value.c_str());
            std::fflush(file); // written down before the next is taken
        }
        std::fclose(file);
        ::_exit(status);
    }
    return child;
}

std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

int exitStatusOf(pid_t child) {
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SerialCounterProcesses, TwoAtOnceNeverGiveANumberTwice) {
    test::TempDir dir;
    const std::string counter = dir.dir() + "serial.txt";
    constexpr int kEach = 60;
    const pid_t first = takeInChild(counter, dir.dir() + "first.txt", kEach);
    const pid_t second = takeInChild(counter, dir.dir() + "second.txt", kEach);
    ASSERT_EQ(exitStatusOf(first), 0);
    ASSERT_EQ(exitStatusOf(second), 0);
    std::set<std::string> all;
    for (const char* name : {"first.txt", "second.txt"}) {
        const std::vector<std::string> taken = linesOf(dir.dir() + name);
        EXPECT_EQ(taken.size(), static_cast<std::size_t>(kEach));
        all.insert(taken.begin(), taken.end());
    }
    // Every number from 1 once: none given twice, none lost.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(2 * kEach));
    for (int n = 1; n <= 2 * kEach; ++n) {
        EXPECT_EQ(all.count(std::to_string(n)), 1U) << n;
    }
    EXPECT_EQ(dir.read("serial.txt"), std::to_string(2 * kEach + 1) + "\n");
}

TEST(SerialCounterProcesses, AHolderKilledWithTheLockLeavesTheCounterUsable) {
    test::TempDir dir;
    const std::string counter = dir.dir() + "serial.txt";
    dir.write("serial.txt", "500\n");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        FileLock lock = FileLock::take(counter + ".lock", true);
        const char byte = lock.held() ? '1' : '0';
        static_cast<void>(::write(ready[1], &byte, 1));
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, '1');

    // While it is held, a take waits its time and then says why it took nothing.
    SerialAllocator waiting(counterAt(counter), *parseSerialFormat("u32le"),
                            std::chrono::milliseconds(200));
    const SerialTake refused = waiting.take();
    EXPECT_EQ(refused.value, "");
    EXPECT_NE(refused.error.find("locked"), std::string::npos) << refused.error;
    EXPECT_EQ(dir.read("serial.txt"), "500\n");

    ::kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    SerialAllocator next(counterAt(counter), *parseSerialFormat("u32le"));
    EXPECT_EQ(next.take().value, "500");
    EXPECT_EQ(next.take().value, "501");
    EXPECT_EQ(dir.read("serial.txt"), "502\n");
}

TEST(SerialCounterProcesses, AProcessKilledWhileTakingNumbersNeverRepeatsOne) {
    test::TempDir dir;
    const std::string counter = dir.dir() + "serial.txt";
    // The child takes numbers without end, each written down as soon as it has it; it is killed
    // wherever it happens to be: reading, writing the next number, renaming, holding the lock.
    const pid_t child = takeInChild(counter, dir.dir() + "child.txt", 1000000);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";

    std::vector<std::string> taken = linesOf(dir.dir() + "child.txt");
    if (!taken.empty() && taken.back().empty()) {
        taken.pop_back(); // a line cut short by the kill
    }
    ASSERT_FALSE(taken.empty());
    // As a kill between the new file's making and its rename leaves them:
    dir.write("serial.txt.Ab12Cd.new", "12");
    dir.write("serial.txt.free.x9Y8z7.new", "3\n");
    dir.write("serial.txt.notes", "someone's own"); // no file of ours
    SerialAllocator next(counterAt(counter), *parseSerialFormat("u32le"));
    for (int i = 0; i < 20; ++i) {
        const SerialTake more = next.take();
        ASSERT_EQ(more.error, "");
        taken.push_back(more.value);
    }
    const std::set<std::string> distinct(taken.begin(), taken.end());
    EXPECT_EQ(distinct.size(), taken.size()) << "a number was given twice";
    // The counter holds a whole number: the last one taken plus one, or more (one was lost).
    const std::string text = dir.read("serial.txt");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_GT(std::stoull(text), std::stoull(taken.back()));
    // Whatever the kill cut short beside the counter is gone.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().extension(), ".new") << entry.path();
    }
    EXPECT_EQ(dir.read("serial.txt.notes"), "someone's own");
}

} // namespace
} // namespace zelvo
