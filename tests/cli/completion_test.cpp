// The bash completion of zelvo-cli, run in bash the way bash runs it: COMP_WORDS and COMP_CWORD
// set, the completion function called, COMPREPLY read back. The program is a copy of the
// program directory with chip definitions of the test's own, in a folder with a few files.

#include "tests/cli/cli_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

const fs::path kScript = fs::path(ZELVO_SOURCE_DIR) / "packaging" / "bash-completion" / "zelvo-cli";
const fs::path kBash = "/bin/bash";

using Words = std::set<std::string>;

const Words kWriteFiles = {"fw.mhx", "fw2.mhx"};
const Words kCommands = {"chips", "ports", "report", "help"};
const Words kSteps = {"download",     "erase", "blank-check", "write-verify",
                      "read-compare", "auto",  "copy"};

class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kBash)) {
            GTEST_SKIP() << "no " << kBash;
        }
        copyProgramDirectory(temp_.path() / "bin");
        temp_.write("bin/CHIPDEF.INI",
                    "[alpha1]\nClock=4MHz,8MHz\n[ALPHA2]\nClock=10MHz\n[Beta]\n");
        temp_.write("work/fw.mhx", "");
        temp_.write("work/fw2.mhx", "");
        temp_.write("work/notes.txt", "");
    }

    fs::path program() const { return temp_.path() / "bin" / "zelvo-cli"; }

    /// The suggestions for the last of `words`, the words after the program's name.
    Words complete(const std::vector<std::string>& words) const {
        std::vector<std::string> args = {
            "--norc",
            "--noprofile",
            "-c",
            "source \"$1\" || exit 9; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
            "_zelvo_cli; printf '%s\\n' \"${COMPREPLY[@]}\"",
            "bash",
            kScript.string(),
            program().string()};
        args.insert(args.end(), words.begin(), words.end());
        CliRunOptions options;
        options.cwd = temp_.path() / "work";
        const CliRun run = runProgram(kBash, args, options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        Words suggestions;
        for (const std::string& line : linesOf(run.out)) {
            if (!line.empty()) {
                suggestions.insert(line);
            }
        }
        return suggestions;
    }

private:
    TempDir temp_;
};

struct CompletionCase {
    const char* name;
    std::vector<std::string> words;
    Words expected;
    bool exact = true; ///< nothing else; otherwise these among others
    Words absent{};
};

void PrintTo(const CompletionCase& c, std::ostream* os) {
    *os << c.name;
}

class CompletionCases : public Completion, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(CompletionCases, SuggestWhatTheCommandLineTakesThere) {
    const Words got = complete(GetParam().words);
    if (GetParam().exact) {
        EXPECT_EQ(got, GetParam().expected);
    } else {
        for (const std::string& word : GetParam().expected) {
            EXPECT_TRUE(got.contains(word)) << word;
        }
    }
    for (const std::string& word : GetParam().absent) {
        EXPECT_FALSE(got.contains(word)) << word;
    }
}

Words both(Words a, const Words& b) {
    a.insert(b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompletionCases,
    ::testing::Values(
        CompletionCase{"FirstWordIsAStepOrACommand",
                       {""},
                       both(kSteps, kCommands),
                       false,
                       {"--chip", "fw.mhx"}},
        CompletionCase{"Options", {"--c"}, {"--chip", "--clock"}},
        CompletionCase{"ChipsOfTheChipDefinition", {"--chip", ""}, {"ALPHA1", "ALPHA2", "BETA"}},
        CompletionCase{"ChipInAnyLetterCase", {"--chip", "al"}, {"ALPHA1", "ALPHA2"}},
        CompletionCase{
            "ClocksOfTheChipNamed", {"--chip", "alpha1", "--clock", ""}, {"4MHz", "8MHz"}},
        // bash splits "--chip=alpha2" at the "=".
        CompletionCase{"ClocksOfTheChipNamedWithAnEqualsSign",
                       {"--chip", "=", "alpha2", "--clock", ""},
                       {"10MHz"}},
        CompletionCase{"ClocksOfEveryChipWithoutOne", {"--clock", ""}, {"4MHz", "8MHz", "10MHz"}},
        CompletionCase{"Languages", {"--lang", ""}, {"en", "ja"}},
        CompletionCase{"WriteFile", {"--write", "fw"}, kWriteFiles},
        CompletionCase{"RecordFileAfterAFlag", {"--json", "--record", "fw"}, kWriteFiles},
        CompletionCase{
            "StepsAfterTheOptionsButNoCommand", {"--chip", "BETA", ""}, kSteps, false, kCommands},
        CompletionCase{
            "NoGuessForACopyAddress", {"--chip", "BETA", "download", "copy", "FE0000H", ""}, {}},
        CompletionCase{"CopysOutputFile",
                       {"--chip", "BETA", "download", "copy", "FE0000H", "FF0000H", "fw"},
                       kWriteFiles},
        CompletionCase{"StepsAgainAfterCopysArguments",
                       {"--chip", "BETA", "download", "copy", "0", "1", "out", "re"},
                       {"read-compare"}},
        CompletionCase{
            "ACommandsOwnOptionsOnly", {"chips", "--"}, {"--help", "--chipdef", "--json"}},
        CompletionCase{"ChipDefinitionFile", {"chips", "--chipdef", "fw"}, kWriteFiles},
        CompletionCase{"ReportFile", {"report", "fw"}, kWriteFiles},
        // The keys' list is longer than the help's column of names and types.
        CompletionCase{
            "ReportGroupKeys", {"report", "--by", ""}, {"lot", "station", "operator", "day"}},
        CompletionCase{"ReportFileAfterAGroupKey", {"report", "--by", "day", "fw"}, kWriteFiles},
        CompletionCase{"NothingForPorts", {"ports", ""}, {}},
        CompletionCase{"HelpNamesTheCommands", {"help", ""}, kCommands, false, kSteps}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Completion, PortsAreComOneToFourAndTheSystemsSerialDevices) {
    Words expected = {"COM1", "COM2", "COM3", "COM4"};
    const CliRun ports = runProgram(program(), {"ports"});
    ASSERT_EQ(ports.status, 0) << ports.err;
    for (const std::string& line : linesOf(ports.out)) {
        // The device and its stable name, where it has one.
        const std::string device = line.substr(0, line.find('\t'));
        const std::string rest = line.substr(device.size() + 1);
        const std::string stable = rest.substr(0, rest.find('\t'));
        expected.insert(device);
        if (stable != "-") {
            expected.insert(stable);
        }
    }
    EXPECT_EQ(complete({"--chip", "BETA", "--port", ""}), expected);
    EXPECT_EQ(complete({"--port", "co"}), (Words{"COM1", "COM2", "COM3", "COM4"}));
}

} // namespace
} // namespace zelvo::test
