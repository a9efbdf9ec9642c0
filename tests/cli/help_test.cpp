// The help of the programs: zelvo-cli's commands each with their own options only, zelvo-cli help,
// the window's --help and --version without a display, and the manual pages against the options
// the programs take.

#include "tests/cli/cli_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

// Both paths come from macros that the build must define; kSourceDir is the root from which the
// manual pages under docs are read.
const fs::path kBuiltCli = ZELVO_CLI_PATH;
const fs::path kSourceDir = ZELVO_SOURCE_DIR;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error, so
// a caller has to check for emptiness itself, as the manual page test does.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The indented first words of a help section ("Options:", "Subcommands:"): the option names
/// (each of "-h,--help") or the command names.
std::vector<std::string> sectionWords(const std::string& help, const std::string& header) {
    std::vector<std::string> words;
    bool inside = false;
    for (const std::string& line : linesOf(help)) {
        // A line that starts in the first column is a header and opens or closes the section.
        // Empty lines change nothing, so a section may contain them.
        if (!line.empty() && line[0] != ' ') {
            inside = line == header;
            continue;
        }
        // Entries are indented by exactly two blanks. A line indented deeper continues a
        // description and is skipped, and the size test keeps line[2] in range.
        if (inside && line.size() > 2 && line[2] != ' ') {
            // For "  -h,--help   Print" the next blank is at 11, so nine characters from position
            // 2 are taken: "-h,--help". With no blank after the name, the count becomes huge and
            // substr stops at the line's end.
            std::string names = line.substr(2, line.find(' ', 2) - 2);
            // Cuts the names off the front at each comma. The last name has no comma behind it and
            // is added after the loop.
            for (std::size_t comma; (comma = names.find(',')) != std::string::npos;) {
                words.push_back(names.substr(0, comma));
                names.erase(0, comma + 1);
            }
            words.push_back(names);
        }
    }
    return words;
}

/// The options only the main command takes.
const std::set<std::string> kStepOptions = {"--chip", "--clock", "--port",   "--write",
                                            "--lang", "--trace", "--record", "--version"};

// A set suits lookups but loses the order; where the order matters, the tests compare the result
// of sectionWords directly.
std::set<std::string> optionsOf(const std::string& help) {
    const auto words = sectionWords(help, "Options:");
    return {words.begin(), words.end()};
}

TEST(Help, EveryCommandsHelpListsOnlyItsOwnOptions) {
    const CliRun main = runProgram(kBuiltCli, {"--help"});
    // Everything below is parsed from this output, so a failed run ends the test here.
    ASSERT_EQ(main.status, 0) << main.err;
    const std::set<std::string> mainOptions = optionsOf(main.out);
    for (const std::string& option : kStepOptions) {
        EXPECT_TRUE(mainOptions.contains(option)) << option << " missing from\n" << main.out;
    }
    EXPECT_FALSE(mainOptions.contains("--chipdef")) << main.out;
    EXPECT_TRUE(contains(main.out, "\nSteps (")) << main.out;
    const auto commands = sectionWords(main.out, "Subcommands:");
    // Every command the main help names, also those added later.
    EXPECT_TRUE(std::set<std::string>(commands.begin(), commands.end()).contains("help"));
    // A lower bound, so that new commands pass, while a section that was parsed as nearly empty
    // cannot make the loop below succeed by checking nothing.
    EXPECT_GE(commands.size(), 4U) << main.out;
    for (const std::string& command : commands) {
        const CliRun run = runProgram(kBuiltCli, {command, "--help"});
        EXPECT_EQ(run.status, 0) << command << ": " << run.err;
        // The blank after the command's name keeps a longer name with the same beginning from
        // matching.
        EXPECT_TRUE(contains(run.out, "Usage: zelvo-cli " + command + " ")) << run.out;
        for (const std::string& option : optionsOf(run.out)) {
            EXPECT_FALSE(kStepOptions.contains(option)) << command << " shows " << option;
        }
        // Nor the steps, which are the main command's footer.
        EXPECT_FALSE(contains(run.out, "Steps (")) << command << ":\n" << run.out;
        EXPECT_FALSE(contains(run.out, "write-verify")) << command << ":\n" << run.out;
        // zelvo-cli help COMMAND says the same.
        const CliRun help = runProgram(kBuiltCli, {"help", command});
        EXPECT_EQ(help.status, 0) << command << ": " << help.err;
        EXPECT_EQ(help.out, run.out) << command;
        EXPECT_EQ(help.err, "");
    }
    const CliRun chips = runProgram(kBuiltCli, {"chips", "--help"});
    // An exact list, which also fixes the order; "-h,--help" counts as two names.
    EXPECT_EQ(sectionWords(chips.out, "Options:"),
              (std::vector<std::string>{"-h", "--help", "--chipdef", "--json"}))
        << chips.out;
}

TEST(Help, HelpWithoutACommandIsTheMainHelpOnStandardOutput) {
    const CliRun help = runProgram(kBuiltCli, {"help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out, runProgram(kBuiltCli, {"--help"}).out);
    EXPECT_TRUE(contains(help.out, "Usage: zelvo-cli [OPTIONS]")) << help.out;
}

// Bad usage means status 2, nothing on standard output and the reason on standard error, so a
// script reading the output never takes a message for help text.
TEST(Help, UnknownCommandOrStepOptionsAreBadUsage) {
    CliRun run = runProgram(kBuiltCli, {"help", "flash"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // The expected text stops after "report": commands listed later may be added freely, but these
    // three must come first and in this order.
    EXPECT_TRUE(contains(run.err, "no command \"flash\" (commands: chips, ports, report"))
        << run.err;
    run = runProgram(kBuiltCli, {"--chip", "EXAMPLE16", "help"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, "help takes none of the step options")) << run.err;
}

// ---- the window -----------------------------------------------------------------------------

#ifdef ZELVO_WINDOW_PATH
const fs::path kBuiltWindow = ZELVO_WINDOW_PATH;

/// The window without anywhere to open: no display, no platform named.
CliRunOptions noDisplay(const std::string& language) {
    CliRunOptions options;
    // LC_ALL and LC_MESSAGES outrank LANG in the POSIX locale lookup, so LANG alone would not
    // settle the language if one of them were still set.
    options.env = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                   "LC_ALL",  "LC_MESSAGES",     "LANG=" + language};
    // Bounds the run in case the window does not end by itself after printing.
    options.limit = std::chrono::seconds(20);
    return options;
}

TEST(WindowHelp, HelpAndVersionPrintAndEndWithoutADisplay) {
    struct Case {
        std::vector<std::string> args;
        std::string language;
        std::string firstLine;
    };
    // The window's --version is compared with the first line that zelvo-cli prints for its own, so
    // the two programs must report the same version line.
    const std::string version = runProgram(kBuiltCli, {"--version"}).out;
    ASSERT_TRUE(contains(version, "Version")) << version;
    for (const Case& c :
         {Case{{"--help"}, "C", "Usage: zelvo [-h | --help | --version]"},
          Case{{"-h"}, "C", "Usage: zelvo [-h | --help | --version]"},
          // Qt's options before it change nothing.
          Case{{"-style", "Fusion", "--help"}, "C", "Usage: zelvo"},
          Case{{"--help"}, "ja_JP.UTF-8", "使い方: zelvo [-h | --help | --version]"},
          Case{{"--version"}, "C", version.substr(0, version.find('\n'))}}) {
        const CliRun run = runProgram(kBuiltWindow, c.args, noDisplay(c.language));
        EXPECT_EQ(run.status, 0) << c.args.front() << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.args.front();
        // Must come before front(), which is undefined on an empty vector.
        ASSERT_FALSE(linesOf(run.out).empty()) << c.args.front();
        // rfind from position 0 is a "starts with" test, so the short "Usage: zelvo" also matches
        // the full usage line.
        EXPECT_EQ(linesOf(run.out).front().rfind(c.firstLine, 0), 0U) << run.out;
    }
    const CliRun help = runProgram(kBuiltWindow, {"--help"}, noDisplay("C"));
    for (const char* part : {"--version", "zelvo-cli", "-platform"}) {
        EXPECT_TRUE(contains(help.out, part)) << part << " missing from\n" << help.out;
    }
}
#endif

// ---- manual pages ---------------------------------------------------------------------------

/// The options a manual page describes in an entry of its own (the line after ".TP"), as
/// "--name" or "-name".
std::set<std::string> describedOptions(const std::string& page) {
    std::set<std::string> options;
    // The second group is a name written with roff's escaped hyphens, after a blank, a quote or
    // the line's start. A plain "-" does not count, so options in an entry must be written as
    // "\-".
    const std::regex option(R"((^|[ "])((?:\\-)+[a-z][a-z0-9\\-]*))");
    bool afterTp = false;
    for (const std::string& line : linesOf(page)) {
        // The flag is updated at the end of each pass, so here it still speaks of the previous
        // line. The prefix ".B" also admits .BR and .BI.
        if (afterTp && line.rfind(".B", 0) == 0) {
            for (auto it = std::sregex_iterator(line.begin(), line.end(), option);
                 it != std::sregex_iterator(); ++it) {
                // Turns each "\-" into "-": "\-\-trace" is stored as "--trace", the spelling the
                // help uses.
                options.insert(std::regex_replace((*it)[2].str(), std::regex(R"(\\-)"), "-"));
            }
        }
        afterTp = line == ".TP";
    }
    return options;
}

/// The options of a help text's "Options:" section.
std::set<std::string> helpOptions(const std::string& help) {
    std::set<std::string> options;
    for (const std::string& word : sectionWords(help, "Options:")) {
        if (word.rfind('-', 0) == 0) {
            options.insert(word);
        }
    }
    return options;
}

// The options a program takes are the union of those found in the output of helpCalls and those in
// extra; a program whose help has no "Options:" section relies on extra alone.
struct ManualCase {
    const char* page;
    fs::path program;
    std::vector<std::vector<std::string>> helpCalls; ///< the arguments that print a help text
    std::set<std::string> extra;                     ///< options the help does not list
};

// GoogleTest finds this by argument-dependent lookup and shows the page's name in place of the
// parameter's bytes.
void PrintTo(const ManualCase& c, std::ostream* os) {
    *os << c.page;
}

class ManualPages : public ::testing::TestWithParam<ManualCase> {};

// Compares both ways: an option missing from the page fails, and so does one that only the page
// knows.
TEST_P(ManualPages, DescribeExactlyTheOptionsTheProgramTakes) {
    const std::string page = readFile(kSourceDir / "docs" / GetParam().page);
    // A missing page reads as empty and would otherwise show up as a long list of undescribed
    // options.
    ASSERT_FALSE(page.empty()) << GetParam().page;
    EXPECT_EQ(page.rfind(".TH ", 0), 0U);
    std::set<std::string> taken = GetParam().extra;
    for (const auto& args : GetParam().helpCalls) {
        const CliRun help = runProgram(GetParam().program, args);
        ASSERT_EQ(help.status, 0) << help.err;
        // Options shared by several help texts, such as --help, stay in the set once.
        taken.merge(helpOptions(help.out));
    }
    const std::set<std::string> described = describedOptions(page);
    for (const std::string& name : taken) {
        EXPECT_TRUE(described.contains(name)) << GetParam().page << " does not describe " << name;
    }
    for (const std::string& name : described) {
        EXPECT_TRUE(taken.contains(name))
            << GetParam().page << " describes " << name << ", which the program does not take";
    }
}

// GoogleTest calls this while it registers the parameterized tests, so zelvo-cli is already run
// before any test body starts.
std::vector<ManualCase> manualCases() {
    std::vector<ManualCase> cases;
    // zelvo-cli: the main command and each of its commands.
    ManualCase cli{"zelvo-cli.1", kBuiltCli, {{"--help"}}, {}};
    for (const std::string& command :
         sectionWords(runProgram(kBuiltCli, {"--help"}).out, "Subcommands:")) {
        cli.helpCalls.push_back({command, "--help"});
    }
    cases.push_back(cli);
    cases.push_back({"zelvo-sim.1", ZELVO_SIM_PATH, {{"--help"}}, {}});
    // hxcv's usage line names its options without the help's own.
    cases.push_back({"hxcv.1", ZELVO_HXCV_PATH, {}, {"-ran", "-o", "-h", "--help"}});
#ifdef ZELVO_WINDOW_PATH
    cases.push_back({"zelvo.1", kBuiltWindow, {}, {"-h", "--help", "--version"}});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Programs, ManualPages, ::testing::ValuesIn(manualCases()),
                         [](const auto& test) {
                             // Test names may hold only letters, digits and underscores:
                             // "zelvo-cli.1" becomes "zelvo_cli_1". Two pages must not end up with
                             // the same name.
                             std::string name = test.param.page;
                             return std::regex_replace(name, std::regex("[^A-Za-z0-9]"), "_");
                         });

// The options of hxcv are written by hand in manualCases, so this checks that the program's own
// usage really names -ran and -o.
TEST(ManualPages, HxcvUsageNamesTheDocumentedOptions) {
    const CliRun usage = runProgram(ZELVO_HXCV_PATH, {"--help"});
    ASSERT_EQ(usage.status, 0) << usage.err;
    for (const char* part : {"-ran", "-o"}) {
        EXPECT_TRUE(contains(usage.out, part)) << usage.out;
    }
}

} // namespace
} // namespace zelvo::test
