// The batch runner's five kinds of lines, run in this process (the current folder is put back
// afterwards); programs are the argv recorder, which tells how it was started.

#include "tools/batch/batch_runner.h"

#include "tests/batch/current_directory_guard.h"
#include "tests/batch/recorded_start.h"
#include "tests/batch/srecord_file.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

class BatchRunnerTest : public ::testing::Test {
protected:
    BatchRunnerTest() {
        fs::create_directories(tools());
        fs::copy_file(argvRecorder(), tools() / programFileName("zelvo-argv-recorder"));
        fs::current_path(temp.path());
    }

    fs::path tools() const { return temp.path() / "tools"; }
    fs::path recordFile() const { return temp.path() / "argv.record"; }

    /// Runs `text` with PATH = `inheritedPath` (as the environment has it, see searchPathOf())
    /// and the batch arguments.
    bool run(const std::string& text, const std::vector<std::string>& batchArguments = {},
             const std::string& inheritedPath = "") {
        std::vector<std::string> arguments = {"test.bat"};
        arguments.insert(arguments.end(), batchArguments.begin(), batchArguments.end());
        const std::string path = inheritedPath.empty() ? tools().string() : inheritedPath;
        batch::BatchRunner runner(
            batch::BatchVariables({"PATH=" + path, "ZELVO_ARGV_RECORD=" + recordFile().string()}),
            arguments, messages);
        return runner.run(text);
    }

    std::vector<RecordedStart> starts() const { return readRecordedStarts(recordFile()); }

    void write(const fs::path& path, const std::string& content) const {
        std::ofstream(path, std::ios::binary) << content;
    }
    std::string read(const fs::path& path) const {
        const std::vector<std::uint8_t> bytes = fileBytes(path);
        return {bytes.begin(), bytes.end()};
    }

    CurrentDirectoryGuard cwdGuard;
    TempDir temp;
    std::ostringstream messages;
};

TEST_F(BatchRunnerTest, RunsTheLinesOfAPreparationBatchInOrder) {
    fs::create_directories(temp.path() / "prog dir");
    const std::string dir = (temp.path() / "prog dir").string() + "/";
    write(temp.path() / "prog dir" / "_w_o_r_k.3", "first\r\n");
    write(temp.path() / "prog dir" / "_w_o_r_k.4", std::string("second\0\x1a", 8));
    const std::string text = "cd " + dir + "\r\n" + "SET PATH=" + tools().string() + ";%PATH%\r\n" +
                             "SET QZTOOL=" + dir + "\r\n" + "SET QZLANG=ASCII\r\n" +
                             "zelvo-argv-recorder %1 -ran 0xfe0000\r\n" +
                             "copy/b _w_o_r_k.3+_w_o_r_k.4 _w_o_r_k.5\r\n" + "del _w_o_r_k.3\r\n" +
                             "del _w_o_r_k.4\r\n";
    EXPECT_TRUE(run(text, {"/w/my prog.mhx"}, searchPathOf({"/usr/bin", "/bin"})))
        << messages.str();

    const auto recorded = starts();
    ASSERT_EQ(recorded.size(), 1U);
    EXPECT_EQ(recorded[0].cwd + "/", dir);
    EXPECT_EQ(recorded[0].args, (std::vector<std::string>{"/w/my prog.mhx", "-ran", "0xfe0000"}));
    EXPECT_EQ(recorded[0].env.at("QZTOOL"), dir);
    EXPECT_EQ(recorded[0].env.at("QZLANG"), "ASCII");
    EXPECT_EQ(recorded[0].env.at("PATH"), searchPathOf({tools().string(), "/usr/bin", "/bin"}));
    EXPECT_EQ(read(temp.path() / "prog dir" / "_w_o_r_k.5"),
              std::string("first\r\nsecond\0\x1a", 15));
    EXPECT_FALSE(fs::exists(temp.path() / "prog dir" / "_w_o_r_k.3"));
    EXPECT_FALSE(fs::exists(temp.path() / "prog dir" / "_w_o_r_k.4"));
    EXPECT_EQ(messages.str(), "");
}

TEST_F(BatchRunnerTest, LinesEndWithCrLfOrLfAndTheLastNeedsNone) {
    fs::create_directories(temp.path() / "sub");
    EXPECT_TRUE(run("cd sub\nSET X=1\r\n\r\nREM a comment\r\n@zelvo-argv-recorder %X%"));
    const auto recorded = starts();
    ASSERT_EQ(recorded.size(), 1U);
    EXPECT_EQ(fs::path(recorded[0].cwd), temp.path() / "sub");
    EXPECT_EQ(recorded[0].args, std::vector<std::string>{"1"});
}

TEST_F(BatchRunnerTest, CommandsIgnoreCase) {
    write("a", "A");
    write("b", "B");
    EXPECT_TRUE(run("COPY/B a+b c\r\nDEL a\r\nset Y=2\r\nCd tools\r\nzelvo-argv-recorder %y%\r\n"))
        << messages.str();
    EXPECT_EQ(read(temp.path() / "c"), "AB");
    EXPECT_FALSE(fs::exists(temp.path() / "a"));
    ASSERT_EQ(starts().size(), 1U);
    EXPECT_EQ(starts()[0].args, std::vector<std::string>{"2"});
    EXPECT_EQ(fs::path(starts()[0].cwd), tools());
}

TEST_F(BatchRunnerTest, EveryWordIsOneLiteralArgument) {
    // Nothing a shell would read means anything here: no substitution, no globbing, no pipes,
    // no separators, no quoting.
    write("marker", "");
    const std::string line = "zelvo-argv-recorder $(touch pwned) `touch pwned2` a;b a|b a&b * "
                             "'q' \"q\" ~ $HOME \\x %1";
    EXPECT_TRUE(run(line + "\r\n", {"a b; rm -rf x | y & $(z) `w` *"}));
    ASSERT_EQ(starts().size(), 1U);
    EXPECT_EQ(starts()[0].args,
              (std::vector<std::string>{"$(touch", "pwned)", "`touch", "pwned2`", "a;b", "a|b",
                                        "a&b", "*", "'q'", "\"q\"", "~", "$HOME", "\\x",
                                        "a b; rm -rf x | y & $(z) `w` *"}));
    EXPECT_FALSE(fs::exists(temp.path() / "pwned"));
    EXPECT_FALSE(fs::exists(temp.path() / "pwned2"));
}

TEST_F(BatchRunnerTest, AVariableHoldingBlanksStaysOneArgument) {
    EXPECT_TRUE(run("SET GREETING=hello  world \r\nzelvo-argv-recorder %GREETING% x%%y\r\n"));
    ASSERT_EQ(starts().size(), 1U);
    EXPECT_EQ(starts()[0].args, (std::vector<std::string>{"hello  world ", "x%y"}));
    EXPECT_EQ(starts()[0].env.at("GREETING"), "hello  world ");
}

TEST_F(BatchRunnerTest, SetWithAnEmptyValueRemovesTheVariable) {
    EXPECT_TRUE(run("SET QZLANG=SJIS\r\nSET QZLANG=\r\nzelvo-argv-recorder\r\n"));
    ASSERT_EQ(starts().size(), 1U);
    EXPECT_EQ(starts()[0].env.count("QZLANG"), 0U);
}

struct CopyCase {
    const char* line;
    const char* target;
    const char* expected;
};

class BatchCopy : public BatchRunnerTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(BatchCopy, WritesTheTargetAsTheSourcesInOrder) {
    write("a", std::string("A\r\n\0", 4));
    write("b", "\xff\x1a"
               "B");
    EXPECT_TRUE(run(std::string(GetParam().line) + "\r\n")) << messages.str();
    EXPECT_EQ(read(temp.path() / GetParam().target), std::string(GetParam().expected, 7));
    EXPECT_EQ(messages.str(), "");
    // No temporary file is left beside the target.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp.path())) {
        ++files;
    }
    EXPECT_EQ(files, fs::exists(temp.path() / "c") ? 4 : 3); // a, b, tools and perhaps c
}

INSTANTIATE_TEST_SUITE_P(Lines, BatchCopy,
                         ::testing::Values(CopyCase{"copy/b a+b c", "c",
                                                    "A\r\n\0\xff\x1a"
                                                    "B"},
                                           CopyCase{"copy/b a+b a", "a",
                                                    "A\r\n\0\xff\x1a"
                                                    "B"},
                                           CopyCase{"copy/b b+a b", "b",
                                                    "\xff\x1a"
                                                    "BA\r\n\0"},
                                           CopyCase{"copy/b a+b", "a",
                                                    "A\r\n\0\xff\x1a"
                                                    "B"},
                                           CopyCase{"copy /b a + b c", "c",
                                                    "A\r\n\0\xff\x1a"
                                                    "B"},
                                           CopyCase{"copy a+ b c /b", "c",
                                                    "A\r\n\0\xff\x1a"
                                                    "B"}));

TEST_F(BatchRunnerTest, CopyOntoItsFirstOperandRepeatedlyBuildsAnImage) {
    // The combining lines of the largest layout, with pieces larger than any buffer.
    std::string expected;
    for (int i = 1; i <= 4; ++i) {
        const std::vector<std::uint8_t> bytes = patternBytes(0x10000, static_cast<unsigned>(i));
        write("_w_o_r_k." + std::to_string(i), std::string(bytes.begin(), bytes.end()));
    }
    for (int i : {1, 2, 3, 2, 3, 4}) {
        const std::vector<std::uint8_t> bytes = patternBytes(0x10000, static_cast<unsigned>(i));
        expected += std::string(bytes.begin(), bytes.end());
    }
    // Pieces 2 and 3 are used twice here, as the 0xF90000 batch file would after rewriting them.
    EXPECT_TRUE(run("copy/b _w_o_r_k.1+_w_o_r_k.2 _w_o_r_k.1\r\n"
                    "copy/b _w_o_r_k.1+_w_o_r_k.3 _w_o_r_k.1\r\n"
                    "copy/b _w_o_r_k.1+_w_o_r_k.2 _w_o_r_k.5\r\n"
                    "copy/b _w_o_r_k.5+_w_o_r_k.3 _w_o_r_k.5\r\n"
                    "copy/b _w_o_r_k.5+_w_o_r_k.4 _w_o_r_k.5\r\n"))
        << messages.str();
    EXPECT_EQ(read(temp.path() / "_w_o_r_k.5"), expected);
}

TEST_F(BatchRunnerTest, CopyWithAMissingSourceFailsAndLeavesNoTarget) {
    write("_w_o_r_k.5", "half an image");
    write("_w_o_r_k.4", "rest");
    // The second line still runs: it finds no target to append to and fails as well.
    EXPECT_FALSE(run("copy/b _w_o_r_k.5+_w_o_r_k.3 _w_o_r_k.5\r\n"
                     "copy/b _w_o_r_k.5+_w_o_r_k.4 _w_o_r_k.5\r\n"));
    EXPECT_FALSE(fs::exists(temp.path() / "_w_o_r_k.5"));
    EXPECT_TRUE(fs::exists(temp.path() / "_w_o_r_k.4"));
    EXPECT_NE(messages.str().find("line 1: copy: cannot read \"_w_o_r_k.3\""), std::string::npos)
        << messages.str();
    EXPECT_NE(messages.str().find("line 2: copy: cannot read \"_w_o_r_k.5\""), std::string::npos)
        << messages.str();
}

TEST_F(BatchRunnerTest, DelRemovesFilesAndAMissingOneIsNoFailure) {
    write("a", "x");
    write("b", "y");
    EXPECT_TRUE(run("del a b\r\ndel never-there\r\n"));
    EXPECT_FALSE(fs::exists(temp.path() / "a"));
    EXPECT_FALSE(fs::exists(temp.path() / "b"));
    EXPECT_EQ(messages.str(), "");
}

TEST_F(BatchRunnerTest, DelOfAFolderFailsWithAMessage) {
    fs::create_directories(temp.path() / "folder");
    EXPECT_FALSE(run("del folder\r\n"));
    EXPECT_TRUE(fs::exists(temp.path() / "folder"));
    EXPECT_NE(messages.str().find("line 1: del: cannot delete \"folder\""), std::string::npos);
}

struct FailingLine {
    const char* line;
    const char* message;
};

class BatchFailingLine : public BatchRunnerTest,
                         public ::testing::WithParamInterface<FailingLine> {};

TEST_P(BatchFailingLine, IsReportedAndTheRunGoesOn) {
    const fs::path before = fs::current_path();
    EXPECT_FALSE(
        run("REM first\r\n" + std::string(GetParam().line) + "\r\nzelvo-argv-recorder after\r\n"));
    EXPECT_NE(messages.str().find(std::string("line 2: ") + GetParam().message), std::string::npos)
        << messages.str();
    ASSERT_EQ(starts().size(), 1U);
    EXPECT_EQ(starts()[0].args, std::vector<std::string>{"after"});
    EXPECT_EQ(fs::current_path(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BatchFailingLine,
    ::testing::Values(FailingLine{"cd no-such-folder", "cannot change to the directory"},
                      FailingLine{"goto end", "cannot find the program \"goto\""},
                      FailingLine{"hxcv-not-here %1", "cannot find the program"},
                      FailingLine{"SET NOVALUE", "SET needs NAME=VALUE"},
                      FailingLine{"SET =x", "SET needs NAME=VALUE"},
                      FailingLine{"set/a x=1", "SET takes no switches"},
                      FailingLine{"copy/a a+b c", "copy: unknown switch"},
                      FailingLine{"copy/b a", "copy needs SOURCE+SOURCE TARGET"},
                      FailingLine{"copy/b a b c", "copy needs SOURCE+SOURCE TARGET"},
                      FailingLine{"del", "del needs a file"},
                      FailingLine{"./not-a-program", "cannot start"}));

TEST_F(BatchRunnerTest, TheExitStatusOfAProgramPlaysNoPart) {
    EXPECT_TRUE(run("SET ZELVO_RECORDER_EXIT=7\r\nzelvo-argv-recorder one\r\n"
                    "zelvo-argv-recorder two\r\n"));
    ASSERT_EQ(starts().size(), 2U);
    EXPECT_EQ(starts()[1].args, std::vector<std::string>{"two"});
}

TEST_F(BatchRunnerTest, ProgramsAreFoundThroughThePathProgramDirectoryFirst) {
    const fs::path first = temp.path() / "first";
    const fs::path second = temp.path() / "second";
    for (const fs::path& dir : {first, second}) {
        fs::create_directories(dir);
        fs::copy_file(argvRecorder(), dir / programFileName("tool"));
    }
    fs::copy_file(argvRecorder(), second / programFileName("tool2"));
    fs::copy_file(argvRecorder(), second / programFileName("only-second"));
    // An earlier file that may not be executed (on Windows: without a program's extension) does
    // not hide a later program.
    fs::copy_file(argvRecorder(), first / "tool2");
    fs::permissions(first / "tool2", fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_TRUE(run("SET PATH=" + first.string() + ";%PATH%\r\ntool\r\nonly-second\r\ntool2\r\n",
                    {}, searchPathOf({second.string(), "/usr/bin"})))
        << messages.str();
    const auto recorded = starts();
    ASSERT_EQ(recorded.size(), 3U);
    EXPECT_EQ(fs::path(recorded[0].exe), first / programFileName("tool"));
    EXPECT_EQ(fs::path(recorded[1].exe), second / programFileName("only-second"));
    EXPECT_EQ(fs::path(recorded[2].exe), second / programFileName("tool2"));
    EXPECT_EQ(recorded[0].env.at("PATH"),
              searchPathOf({first.string(), second.string(), "/usr/bin"}));
}

TEST_F(BatchRunnerTest, AProgramFolderWithTheBatchLanguagesCharactersIsUsedAsItIs) {
    // The header lines of a preparation batch for a folder whose name holds ';' (the search
    // path's separator) and '%' (with text that looks like a reference to an unset variable).
    // "tool" is also in "R&D", the first piece of the split search path, and in a folder at the
    // front of the inherited PATH: neither may run.
    const fs::path own = temp.path() / "R&D; 100%_a% tools";
    const fs::path piece = temp.path() / "R&D";
    const fs::path early = temp.path() / "early";
    for (const fs::path& dir : {own, piece, early}) {
        fs::create_directories(dir);
        fs::copy_file(argvRecorder(), dir / programFileName("tool"));
    }
    const std::string dir = own.string() + "/";
    const std::string text = "cd " + dir + "\r\nSET PATH=" + dir + ";%PATH%\r\nSET QZTOOL=" + dir +
                             "\r\nSET QZLANG=ASCII\r\ntool %1 -o _w_o_r_k.5\r\n";
    EXPECT_TRUE(run(text, {"/w/100%_a%.mhx"}, searchPathOf({early.string(), "/usr/bin"})))
        << messages.str();
    const auto recorded = starts();
    ASSERT_EQ(recorded.size(), 1U) << messages.str();
    EXPECT_EQ(fs::path(recorded[0].exe), own / programFileName("tool"));
    EXPECT_EQ(fs::path(recorded[0].cwd), own);
    EXPECT_EQ(recorded[0].args, (std::vector<std::string>{"/w/100%_a%.mhx", "-o", "_w_o_r_k.5"}));
    EXPECT_EQ(recorded[0].env.at("QZTOOL"), dir);
    EXPECT_EQ(messages.str(), "");
}

TEST_F(BatchRunnerTest, TheCurrentFolderIsNotSearchedUnlessOnThePath) {
    fs::copy_file(argvRecorder(), temp.path() / "local-tool");
    EXPECT_FALSE(run("local-tool\r\n"));
    EXPECT_TRUE(starts().empty());
    EXPECT_TRUE(run("./local-tool\r\n")) << messages.str();
    EXPECT_EQ(starts().size(), 1U);
}

} // namespace
} // namespace zelvo::test
