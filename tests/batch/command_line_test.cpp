// RunCommandLine: the command line split as Windows splits it, "command.com" standing for our
// batch runner, the program directory searched before PATH, the results 100, 300, 400 or the
// system's error code, and the pause after the child on the fake clock. Also zelvo-batch's own
// command line and exit status.

#include "app/writer_dialog.h"
#include "platform/child_process.h"
#include "tests/batch/current_directory_guard.h"
#include "tests/batch/recorded_start.h"
#include "tests/batch/scoped_environment.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_serial_port.h"
#include "tests/support/recording_view.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

class CommandLineTest : public ::testing::Test {
protected:
    CommandLineTest() : recordName("ZELVO_ARGV_RECORD", (temp.path() / "argv.record").string()) {
        fs::create_directories(bin());
        fs::create_directories(work());
        fs::copy_file(programDirectory() / "zelvo-batch", bin() / "zelvo-batch");
        fs::copy_file(argvRecorder(), bin() / "zelvo-argv-recorder");
        fs::current_path(work());
        DialogConfig config;
        config.programDir = bin().string() + "/";
        dialog = std::make_unique<WriterDialog>(view, clock, port, config);
    }

    fs::path bin() const { return temp.path() / "bin"; }
    fs::path work() const { return temp.path() / "work"; }
    std::vector<RecordedStart> starts() const {
        return readRecordedStarts(temp.path() / "argv.record");
    }
    static void write(const fs::path& path, const std::string& content, fs::perms perms) {
        std::ofstream(path, std::ios::binary) << content;
        fs::permissions(path, perms);
    }

    CurrentDirectoryGuard cwdGuard;
    TempDir temp;
    ScopedEnvironment recordName;
    RecordingView view;
    FakeClock clock;
    FakeSerialPort port{clock};
    std::unique_ptr<WriterDialog> dialog;

    FlashSession& session() {
        dialog->session().select(dialog->selection());
        return dialog->session();
    }
};

constexpr auto kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
constexpr auto kReadWrite = fs::perms::owner_read | fs::perms::owner_write;

TEST_F(CommandLineTest, AProgramThatRanGives100AfterAPauseOfOneSecond) {
    ScopedEnvironment status("ZELVO_RECORDER_EXIT", "3"); // its exit status plays no part
    EXPECT_EQ(
        session().RunCommandLine("zelvo-argv-recorder one  \"two words\" \"\" x\"y z\"", true),
        100);
    EXPECT_EQ(clock.sleptMillis(), 1000);
    const auto recorded = starts();
    ASSERT_EQ(recorded.size(), 1U);
    EXPECT_EQ(fs::path(recorded[0].exe), bin() / "zelvo-argv-recorder");
    EXPECT_EQ(fs::path(recorded[0].cwd), work());
    EXPECT_EQ(recorded[0].args, (std::vector<std::string>{"one", "two words", "", "xy z"}));
    EXPECT_EQ(recorded[0].env.at("ZELVO_RECORDER_EXIT"), "3"); // the parent's environment
    EXPECT_TRUE(session().reports().empty());
}

TEST_F(CommandLineTest, TheChildsStandardErrorGoesToTheParentsStandardOutput) {
    const fs::path captured = temp.path() / "stdout.txt";
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDOUT_FILENO);
    const int result = session().RunCommandLine("zelvo-argv-recorder", true);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    struct stat st {};
    ::fstat(file, &st);
    ::close(file);

    EXPECT_EQ(result, 100);
    ASSERT_EQ(starts().size(), 1U);
    const std::string id = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    EXPECT_EQ(starts()[0].stdoutFile, id);
    EXPECT_EQ(starts()[0].stderrFile, id);
}

struct StartFailure {
    const char* name;
    int expected;
};

class CommandLineStartFailure : public CommandLineTest,
                                public ::testing::WithParamInterface<StartFailure> {};

TEST_P(CommandLineStartFailure, GivesItsCodeWithoutAPause) {
    write(bin() / "plain.txt", "not marked executable\n", kReadWrite);
    write(bin() / "garbage", std::string("\x01\x02\x03 neither ELF nor #!\n", 24), kExecutable);
    fs::create_directories(bin() / "folder");
    std::string name = GetParam().name;
    if (name.starts_with("BIN/")) {
        name = bin().string() + name.substr(3);
    }
    EXPECT_EQ(session().RunCommandLine(name + " argument", true), GetParam().expected);
    EXPECT_EQ(clock.sleptMillis(), 0);
    EXPECT_TRUE(session().reports().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CommandLineStartFailure,
    ::testing::Values(StartFailure{"no-such-program", ENOENT},
                      StartFailure{"BIN/no-such-program", ENOENT},
                      StartFailure{"plain.txt", EACCES}, StartFailure{"BIN/plain.txt", EACCES},
                      StartFailure{"BIN/folder", EACCES}, StartFailure{"garbage", 400},
                      StartFailure{"BIN/garbage", 400}, StartFailure{"\"\"", ENOENT}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

TEST_F(CommandLineTest, TheProgramDirectoryIsSearchedBeforePath) {
    const fs::path other = temp.path() / "other";
    fs::create_directories(other);
    fs::copy_file(argvRecorder(), bin() / "tool");
    fs::copy_file(argvRecorder(), other / "tool");
    fs::copy_file(argvRecorder(), other / "only-in-path");
    const char* path = std::getenv("PATH");
    ScopedEnvironment searchPath("PATH", other.string() + ":" + (path != nullptr ? path : ""));

    EXPECT_EQ(session().RunCommandLine("tool", true), 100);
    EXPECT_EQ(session().RunCommandLine("only-in-path", true), 100);
    const auto recorded = starts();
    ASSERT_EQ(recorded.size(), 2U);
    EXPECT_EQ(fs::path(recorded[0].exe), bin() / "tool");
    EXPECT_EQ(fs::path(recorded[1].exe), other / "only-in-path");
}

TEST_F(CommandLineTest, CommandComIsOurBatchRunnerFromTheProgramDirectoryOnly) {
    std::ofstream("t.bat", std::ios::binary)
        << "SET PATH=" << bin().string() << "/;%PATH%\r\nzelvo-argv-recorder %1\r\n";
    EXPECT_EQ(session().RunCommandLine("COMMAND.COM /E:32768 /C t.bat \"x\"", true), 100);
    ASSERT_EQ(starts().size(), 1U);
    EXPECT_EQ(starts()[0].args, std::vector<std::string>{"x"});

    // Without zelvo-batch in the program directory the interpreter cannot start, whatever PATH
    // holds.
    fs::remove(bin() / "zelvo-batch");
    const char* path = std::getenv("PATH");
    ScopedEnvironment searchPath("PATH",
                                 programDirectory().string() + ":" + (path != nullptr ? path : ""));
    EXPECT_EQ(session().RunCommandLine("command.com /E:32768 /C t.bat \"x\"", true), ENOENT);
    EXPECT_EQ(starts().size(), 1U);
}

class BatchArgument : public CommandLineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BatchArgument, ReachesTheProgramAsOneLiteralArgument) {
    std::ofstream("t.bat", std::ios::binary)
        << "cd " << work().string() << "/\r\nSET PATH=" << bin().string()
        << "/;%PATH%\r\nzelvo-argv-recorder %1 next\r\n";
    const std::string argument = GetParam();
    EXPECT_EQ(session().RunCommandLine("command.com /E:32768 /C t.bat \"" + argument + "\"", true),
              100);
    const auto recorded = starts();
    ASSERT_EQ(recorded.size(), 1U);
    EXPECT_EQ(recorded[0].args, (std::vector<std::string>{argument, "next"}));
    for (const auto& entry : fs::directory_iterator(work())) {
        EXPECT_EQ(entry.path().filename(), "t.bat") << "the argument made a file";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, BatchArgument,
                         ::testing::Values("/w/prog.mhx", "/w/my  prog.mhx",
                                           "/w/$(touch pwned).mhx", "/w/a;touch pwned",
                                           "/w/a|touch pwned", "/w/a&touch pwned", "/w/*",
                                           "/w/`touch pwned`", "/w/%PATH%.mhx", "/w/%1", "/w/100%%",
                                           "/w/'single'", "/w/back\\slash\\", "/w/tab\there",
                                           "/w/new\nline", "/w/semi;colon:colon", "-ran",
                                           "/w/ends with a blank "),
                         [](const auto& param) { return "path" + std::to_string(param.index); });

TEST_F(CommandLineTest, TheBatchRunnerExitStatusTellsWhetherEveryLineRan) {
    std::ofstream("good.bat", std::ios::binary) << "SET A=1\r\n";
    std::ofstream("bad.bat", std::ios::binary) << "cd no-such-folder\r\nSET A=1\r\n";
    const std::string runner = (bin() / "zelvo-batch").string();
    const auto status = [&](const std::vector<std::string>& arguments) {
        ChildProcess child;
        EXPECT_EQ(child.start(runner, arguments), 0);
        return child.wait();
    };
    EXPECT_EQ(status({"command.com", "/E:32768", "/C", "good.bat"}), 0);
    EXPECT_EQ(status({"command.com", "/e:100", "/c", "good.bat", "arg"}), 0);
    EXPECT_EQ(status({"command.com", "/C", "bad.bat"}), 1);
    EXPECT_EQ(status({"command.com", "/C", "missing.bat"}), 2);
    EXPECT_EQ(status({"command.com"}), 2);
    EXPECT_EQ(status({"command.com", "/E:32768", "/C"}), 2);
    EXPECT_EQ(status({"command.com", "/K", "good.bat"}), 2);
}

} // namespace
} // namespace zelvo::test
