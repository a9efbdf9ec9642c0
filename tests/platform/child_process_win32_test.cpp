// Child processes on Windows, with a probe program: the argument vector, folder, environment and
// output file it gets; the exit status; the failures to start; the program search with the
// executable extensions; and a stop that ends a group (a job) with what it started. A stop
// cannot be taken back, so that test runs in a process of its own (a death test expected to
// exit with status 0; it prints what went wrong otherwise).

#include "platform/child_process.h"
#include "tests/support/temp_dir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

const std::string kProbe = ZELVO_CHILD_PROBE;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The NUL-terminated fields of a probe's record.
Words fields(const fs::path& record) {
    const std::string text = readFile(record);
    Words out;
    std::size_t begin = 0;
    for (std::size_t end = text.find('\0'); end != std::string::npos;
         begin = end + 1, end = text.find('\0', begin)) {
        out.push_back(text.substr(begin, end - begin));
    }
    return out;
}

TEST(ChildProcess, TheChildGetsEveryArgumentAsGiven) {
    TempDir dir;
    const std::string record = dir.dir() + "record";
    const Words tricky = {
        "plain",           "with space", "",       "say \"hi\"", "C:\\Program Files\\x\\",
        "back\\\\\"slash", "tab\tin it", "%PATH%", "a&b|c>d^e",  "trailing\\\\"};
    Words arguments = {"zelvo-child-probe", "record", record};
    arguments.insert(arguments.end(), tricky.begin(), tricky.end());
    ChildProcess child;
    ASSERT_EQ(child.start(kProbe, arguments), 0);
    EXPECT_TRUE(child.isRunning());
    EXPECT_GT(child.processId(), 0);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(child.isRunning());
    Words expected = {"cwd=" + fs::current_path().string(), "probe=(unset)"};
    for (const std::string& argument : tricky) {
        expected.push_back("arg=" + argument);
    }
    EXPECT_EQ(fields(record), expected);
}

TEST(ChildProcess, StartsInItsFolderWithItsEnvironmentAndItsOutputInAFile) {
    TempDir dir;
    fs::create_directories(dir.path() / "work folder");
    ChildOptions options;
    options.workingDirectory = (dir.path() / "work folder").string();
    options.environment = {"ZELVO_PROBE=given", "ZELVO_PROBE_EXIT=7"};
    options.outputFile = dir.dir() + "said.txt";
    ChildProcess child;
    ASSERT_EQ(child.start(kProbe, {"probe", "record", "record"}, options), 0);
    EXPECT_EQ(child.wait(), 7);
    EXPECT_EQ(fields(dir.path() / "work folder" / "record"),
              (Words{"cwd=" + (dir.path() / "work folder").string(), "probe=given"}));
    // Both streams, in the order written, with the line ends of a Windows program's text.
    EXPECT_EQ(readFile(dir.path() / "said.txt"), "out\r\nerr\r\n");
}

TEST(ChildProcess, WaitGivesTheExitStatus) {
    const std::pair<const char*, int> cases[] = {{"0", 0}, {"3", 3}, {"255", 255}, {"1000", 255}};
    for (const auto& [code, expected] : cases) {
        ChildProcess child;
        ASSERT_EQ(child.start(kProbe, {"probe", "exit", code}), 0);
        EXPECT_EQ(child.wait(), expected) << code;
    }
    ChildProcess none;
    EXPECT_EQ(none.wait(), -1);
}

TEST(ChildProcess, AProgramNamedWithoutItsExtensionIsItsExe) {
    std::string bare = kProbe;
    ASSERT_TRUE(bare.ends_with(".exe"));
    bare.resize(bare.size() - 4);
    ChildProcess child;
    ASSERT_EQ(child.start(bare, {"probe", "exit", "4"}), 0);
    EXPECT_EQ(child.wait(), 4);
}

TEST(ChildProcess, AStartThatFailsSaysWhy) {
    TempDir dir;
    const std::string text = dir.write("notes.exe", "not a program\r\n");
    ChildProcess child;
    EXPECT_EQ(child.start(dir.dir() + "missing.exe", {"missing"}), programNotFoundError());
    EXPECT_EQ(classifyStartError(child.start(text, {"notes"})), StartError::BadFormat);
    EXPECT_FALSE(child.isRunning());

    ASSERT_EQ(child.start(kProbe, {"probe", "sleep"}), 0);
    EXPECT_EQ(child.start(kProbe, {"probe", "exit", "0"}), EBUSY) << "one child per object";
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(child.processId()));
    ASSERT_NE(process, nullptr);
    TerminateProcess(process, 9);
    CloseHandle(process);
    EXPECT_EQ(child.wait(), 9);
}

TEST(FindProgram, TakesTheComThenTheExeOfANameInThePathsOrder) {
    TempDir dir;
    for (const char* file : {"first/tool.txt", "first/data", "second/tool.exe", "second/tool.com",
                             "second/data", "third/tool", "third/run.bat"}) {
        dir.write(file, "x");
    }
    fs::create_directories(dir.path() / "first" / "tool.exe"); // a folder is no program
    const Words folders = {dir.dir() + "first", dir.dir() + "second\\", dir.dir() + "third"};
    EXPECT_EQ(findProgram("tool", folders), dir.dir() + "second\\tool.com");
    EXPECT_EQ(findProgram("tool.exe", folders), dir.dir() + "second\\tool.exe");
    EXPECT_EQ(findProgram("tool.txt", folders), dir.dir() + "first\\tool.txt")
        << "with its extension, the file of that name, which then fails to start";
    EXPECT_EQ(findProgram("data", folders), dir.dir() + "first\\data")
        << "no program of that name: the first file";
    EXPECT_EQ(findProgram("run", folders), std::nullopt) << "a batch file is no program here";
    EXPECT_EQ(findProgram("C:\\x\\tool", folders), "C:\\x\\tool");
    EXPECT_EQ(findProgram("sub/tool", folders), "sub/tool");
    EXPECT_EQ(findProgram("", folders), std::nullopt);
}

TEST(SearchPath, IsSplitAtSemicolons) {
    EXPECT_EQ(searchPathSeparator(), ';');
    EXPECT_EQ(splitSearchPath("C:\\a;;D:\\b c;", ';'), (Words{"C:\\a", "D:\\b c"}));
}

/// Whether the process `id` ends within `limit`.
bool endsWithin(DWORD id, std::chrono::milliseconds limit) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr) {
        return true; // gone already
    }
    const DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
    CloseHandle(process);
    return waited == WAIT_OBJECT_0;
}

/// In a process of its own: a stop ends a running group with the program its leader started,
/// and a group started after it as soon as it starts. Exits 0 when all went as it should.
[[noreturn]] void stopEndsEveryGroup() {
    TempDir dir;
    const std::string pidFile = dir.dir() + "sleeper.pid";
    ChildOptions group;
    group.ownProcessGroup = true;
    ChildProcess leader;
    if (leader.start(kProbe, {"probe", "spawn-sleeper", pidFile}, group) != 0) {
        std::fprintf(stderr, "cannot start the group\n");
        std::_Exit(1);
    }
    std::string pid;
    for (int i = 0; i < 500 && pid.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pid = readFile(pidFile);
    }
    if (pid.empty()) {
        std::fprintf(stderr, "the leader started no sleeper\n");
        std::_Exit(1);
    }
    const auto sleeper = static_cast<DWORD>(std::stoul(pid));
    std::thread handler([] { stopChildGroups(); }); // as the console handler's thread would
    handler.join();
    const int status = leader.wait();
    if (status != 128 + 15) {
        std::fprintf(stderr, "the leader ended with %d\n", status);
        std::_Exit(1);
    }
    if (!endsWithin(sleeper, std::chrono::seconds(5))) {
        std::fprintf(stderr, "the sleeper the leader started still runs\n");
        std::_Exit(1);
    }
    ChildProcess late;
    if (late.start(kProbe, {"probe", "sleep"}, group) != 0 || late.wait() != 128 + 15) {
        std::fprintf(stderr, "a group started after the stop was not ended\n");
        std::_Exit(1);
    }
    std::_Exit(0);
}

TEST(ChildProcessDeathTest, AStopEndsEveryGroupWithWhatItStarted) {
    EXPECT_EXIT(stopEndsEveryGroup(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace zelvo::test
