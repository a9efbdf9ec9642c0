// zelvo-cli as users and scripts run it: the chip list, usage errors, message boxes on the right
// stream, hints, JSON lines, the trace, progress output and the steps against a chip on a
// pseudo-terminal.

#include "tests/cli/cli_runner.h"
#include "tests/cli/fake_chip.h"
#include "tests/cli/json_check.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <regex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Every test here starts the command-line program as a separate process and judges it from
// outside, by its exit status, its two captured output streams, the files it leaves and what the
// chip end of the line received. The chip-list tests need no serial line, while the step tests run
// a copied program in a folder of their own, so that settings written beside the executable can be
// detected. Where a chip takes part, a FakeChip or a Simulator has to exist before the program
// starts, because it provides the link given as --port. Small helpers turn the captured text into
// lines, JSON events or record bytes, and the tests compare those. Exit status 2 stands for a
// refused command line, 1 for a run that began and failed.
extern char** environ;

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

// The path is compiled in by the build. Step tests run a copy instead, because the program looks
// for its files beside its own executable.
const fs::path kBuiltCli = ZELVO_CLI_PATH;

// Binary mode keeps CR LF as it is, which the record checks rely on. A file that cannot be opened
// reads as an empty string, so a missing trace shows up as a failed text check in the caller.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The other options keep their defaults, including the 60 second limit.
CliRunOptions inFolder(const fs::path& cwd) {
    CliRunOptions options;
    options.cwd = cwd;
    return options;
}

// An entry such as "XDG_STATE_HOME=" leaves the variable set but empty, which differs from
// removing it by giving the bare name.
CliRunOptions withEnvironment(std::vector<std::string> env) {
    CliRunOptions options;
    options.env = std::move(env);
    return options;
}

// With a terminal on standard error the program redraws its progress in place; on the default
// capture it prints plain lines.
CliRunOptions errorsOnTerminal() {
    CliRunOptions options;
    options.stderrOnTerminal = true;
    return options;
}

/// The JSON objects of a --json run's standard output; fails the test at a line that is not one.
std::vector<JsonMembers> jsonEvents(const std::string& out) {
    std::vector<JsonMembers> events;
    for (const std::string& line : linesOf(out)) {
        const auto members = parseJsonObject(line);
        // EXPECT is used because ASSERT cannot return from a function that yields a value. A bad
        // line is reported and left out, so later positions in the result move up by one.
        EXPECT_TRUE(members.has_value()) << "not a JSON object: " << line;
        if (members) {
            events.push_back(*members);
        }
    }
    return events;
}

// Keeps the order of the run, so callers may index the result by step. An object without an
// "event" member is passed over: the count check comes first because at() would throw for it.
std::vector<JsonMembers> eventsOf(const std::vector<JsonMembers>& events, const std::string& kind) {
    std::vector<JsonMembers> found;
    std::copy_if(
        events.begin(), events.end(), std::back_inserter(found),
        [&kind](const JsonMembers& e) { return e.count("event") && e.at("event") == kind; });
    return found;
}

// ---- chips ----------------------------------------------------------------------------------

struct ChipsCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters and digits.
    const char* name;
    // The text of the definition file, not a path; the test writes it out.
    std::string file;
    // The expected output, one line per chip with tabs between name, start, end, size and then the
    // clocks.
    std::vector<std::string> lines;
};

// GoogleTest finds this by argument lookup and prints the case name in failure messages instead of
// a dump of the object's bytes.
void PrintTo(const ChipsCase& c, std::ostream* os) {
    *os << c.name;
}

class ChipsTable : public ::testing::TestWithParam<ChipsCase> {};

// The definition file and the working folder are kept apart, so the working folder can be required
// to stay entirely empty while the definition folder is checked for the settings file.
TEST_P(ChipsTable, PrintsWhatTheWindowShowsAndWritesNothing) {
    TempDir defs;
    TempDir cwd;
    const std::string file = defs.write("defs.ini", GetParam().file);
    const CliRun run = runProgram(kBuiltCli, {"chips", "--chipdef", file}, inFolder(cwd.path()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(linesOf(run.out), GetParam().lines);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(defs.path() / "datafile.txt"));
    EXPECT_TRUE(fs::is_empty(cwd.path()));
}

// Numbers may be decimal or hex and are shown as at least six hex digits: 16646144 is 0xFE0000 and
// prints as FE0000H, while 0x1000000 needs seven digits and is not cut. A missing Clock key gives
// no clock columns, but a Clock of nothing but commas gives the three fallback clocks. A blank
// after a comma stays part of the clock's text, so ", 8MHz" is listed as " 8MHz".
INSTANTIATE_TEST_SUITE_P(
    Cases, ChipsTable,
    ::testing::Values(
        ChipsCase{"LowerCaseSectionNamesListedUpperCase",
                  "[zv1064]\nStartAddress=0xFF0000\nEndAddress=0xFFFFFF\nFlashSize=65536\n"
                  "Clock=8MHz,16MHz\n[Mixed7]\nStartAddress=0xFE0000\n",
                  {"ZV1064\tFF0000H\tFFFFFFH\t010000H\t8MHz\t16MHz",
                   "MIXED7\tFE0000H\t000000H\t000000H"}},
        ChipsCase{"HexAndDecimalValues",
                  "[A]\nStartAddress=16646144\nEndAddress=0xffffff\nFlashSize=0x20000\n"
                  "Clock=4MHz\n",
                  {"A\tFE0000H\tFFFFFFH\t020000H\t4MHz"}},
        ChipsCase{"MissingKeysShowZeros", "[BARE]\n", {"BARE\t000000H\t000000H\t000000H"}},
        ChipsCase{"ClockOfOnlyCommasGivesTheThreeFallbackClocks",
                  "[C]\nClock=,,\n",
                  {"C\t000000H\t000000H\t000000H\t4MHz\t8MHz\t16MHz"}},
        ChipsCase{"BlanksAfterCommasAreKeptAndEmptyPiecesSkipped",
                  "[D]\nClock=4MHz, 8MHz,, 16MHz\n",
                  {"D\t000000H\t000000H\t000000H\t4MHz\t 8MHz\t 16MHz"}},
        ChipsCase{"ValueAboveTwentyFourBitsShownInFull",
                  "[E]\nStartAddress=0x1000000\n",
                  {"E\t1000000H\t000000H\t000000H"}},
        ChipsCase{"EmptyFileListsNothing", "", {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Chips, UnreadableFileIsAnErrorNamingIt) {
    TempDir defs;
    // The second path is the folder itself: it exists but cannot be read as a file, and it must
    // give the same error as a missing one.
    for (const fs::path& path : {defs.path() / "missing.ini", defs.path()}) {
        const CliRun run = runProgram(kBuiltCli, {"chips", "--chipdef", path.string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(contains(run.err, "cannot read " + path.string())) << run.err;
    }
}

TEST(Chips, BundledChipDefinitionOfTheProgramDirectory) {
    const CliRun run = runProgram(kBuiltCli, {"chips"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = linesOf(run.out);
    // This has to stop the test on a mismatch, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 6U) << run.out;
    EXPECT_EQ(lines[0], "EXAMPLE16\tFE0000H\tFFFFFFH\t020000H\t4MHz\t8MHz\t16MHz");
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        names.push_back(line.substr(0, line.find('\t')));
    }
    // The order counts too: names are compared in the order in which they were printed.
    EXPECT_EQ(names, (std::vector<std::string>{"EXAMPLE16", "ZV1064", "ZV1128", "ZV1256", "QK7010",
                                               "QK7020"}));
}

// The two definition files name different chips, so the output alone tells which folder was read.
// A lookup relative to the working folder would print WRONG.
TEST(Chips, ProgramDirectoryIsTheExecutablesFolderNotTheWorkingFolder) {
    TempDir temp;
    copyProgramDirectory(temp.path() / "bin");
    // Written after the copy, so that these definitions are the ones the copied program finds.
    temp.write("bin/CHIPDEF.INI", "[ONLY]\nFlashSize=0x100\n");
    temp.write("work/CHIPDEF.INI", "[WRONG]\n");
    const CliRun run =
        runProgram(temp.path() / "bin" / "zelvo-cli", {"chips"}, inFolder(temp.path() / "work"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(linesOf(run.out), (std::vector<std::string>{"ONLY\t000000H\t000000H\t000100H"}));
}

/// The texts of a JSON array of strings.
std::vector<std::string> jsonTexts(const std::string& array) {
    std::vector<std::string> texts;
    const auto elements = parseJsonArray(array);
    EXPECT_TRUE(elements.has_value()) << "not a JSON array: " << array;
    for (const std::string& element : elements.value_or(std::vector<std::string>{})) {
        // Wrapping the element as an object's value lets the object parser undo the string
        // escapes. For example, the element "8MHz" with its quotes becomes {"text":"8MHz"} and
        // comes back as 8MHz without them.
        const auto wrapped = parseJsonObject("{\"text\":" + element + "}");
        // Parsed members hold plain text whatever their JSON type, so the literal false and the
        // string "false" would look alike; the leading quote tells them apart. front() is reached
        // only after the wrapped text has parsed.
        EXPECT_TRUE(wrapped && element.front() == '"') << "not a JSON string: " << element;
        // An element that did not parse is kept as raw text, so the list keeps its length and the
        // caller's comparison shows the culprit.
        texts.push_back(wrapped ? wrapped->at("text") : element);
    }
    return texts;
}

// Runs the same list with and without --json and requires both to carry equal values, first for a
// file with awkward names and then for the bundled definitions.
TEST(Chips, JsonGivesOneObjectPerChipWithTheFieldsOfTheTabbedList) {
    TempDir defs;
    // A name that JSON must escape, a clock with a blank, a chip without clocks.
    const std::string own = defs.write(
        "defs.ini", "[zv1064]\nStartAddress=0xFF0000\nEndAddress=0xFFFFFF\nFlashSize=65536\n"
                    "Clock=8MHz, 16MHz\n[Quote\"1\\]\nClock=4MHz\n[BARE]\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"chips", "--chipdef", own}, std::vector<std::string>{"chips"}}) {
        std::vector<std::string> withJson = args;
        withJson.push_back("--json");
        const CliRun tabbed = runProgram(kBuiltCli, args);
        const CliRun json = runProgram(kBuiltCli, withJson);
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(json.err, "");
        const auto lines = linesOf(tabbed.out);
        const auto objects = jsonEvents(json.out);
        // Both lists are indexed together below, so unequal lengths must end the test here.
        ASSERT_EQ(objects.size(), lines.size()) << json.out;
        // Keeps the comparison from passing on two empty lists. The test's own file defines
        // exactly three chips.
        ASSERT_GE(objects.size(), 3U) << json.out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::vector<std::string> fields;
            std::istringstream in(lines[i]);
            // Splitting at tabs alone keeps the leading blank of " 16MHz" inside its field.
            for (std::string field; std::getline(in, field, '\t');) {
                fields.push_back(field);
            }
            const JsonMembers& chip = objects[i];
            std::set<std::string> keys;
            for (const auto& [key, value] : chip) {
                keys.insert(key);
            }
            // Comparing the whole key set catches an extra member as well as a missing one.
            EXPECT_EQ(keys, (std::set<std::string>{"name", "start", "end", "bytes", "clocks"}));
            // A chip without clocks has exactly four fields, which makes the range from begin() +
            // 4 empty. With fewer than four that iterator would be out of range.
            ASSERT_GE(fields.size(), 4U);
            EXPECT_EQ(chip.at("name"), fields[0]);
            EXPECT_EQ(chip.at("start"), fields[1]);
            EXPECT_EQ(chip.at("end"), fields[2]);
            EXPECT_EQ(chip.at("bytes"), fields[3]);
            EXPECT_EQ(jsonTexts(chip.at("clocks")),
                      std::vector<std::string>(fields.begin() + 4, fields.end()))
                << lines[i];
        }
    }
    // The loop compares two outputs of the same program, so an error common to both would go
    // unnoticed. These literal values pin the blank in the clock, the escaped quote and backslash,
    // and the empty array for a chip without clocks.
    const CliRun ownRun = runProgram(kBuiltCli, {"chips", "--json", "--chipdef", own});
    const auto objects = jsonEvents(ownRun.out);
    ASSERT_EQ(objects.size(), 3U) << ownRun.out;
    EXPECT_EQ(objects[0].at("clocks"), "[\"8MHz\",\" 16MHz\"]");
    EXPECT_EQ(objects[1].at("name"), "QUOTE\"1\\");
    EXPECT_EQ(objects[2].at("clocks"), "[]");
}

TEST(Chips, InstalledCopyReadsTheUsersDefinitionsBeforeTheInstalledOnes) {
    TempDir temp;
    const fs::path bin = temp.path() / "prefix" / "bin";
    fs::create_directories(bin);
    // Just the executable is copied, so no definitions lie beside it and the lookup has to go on
    // to the user's and the shared folders.
    fs::copy_file(kBuiltCli, bin / "zelvo-cli");
    temp.write("prefix/share/zelvo/CHIPDEF.INI", "[SHARED]\n");
    // HOME points into the test's folder so that the real user's files play no part. The two XDG
    // variables are set empty, and the user's definitions are then expected under HOME in .config.
    CliRunOptions options = withEnvironment(
        {"HOME=" + (temp.path() / "home").string(), "XDG_CONFIG_HOME=", "XDG_STATE_HOME="});
    options.cwd = temp.path();
    CliRun run = runProgram(bin / "zelvo-cli", {"chips"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(linesOf(run.out), (std::vector<std::string>{"SHARED\t000000H\t000000H\t000000H"}));

    // The installation stays as it was and just the user's file is added, so the changed output
    // can come from nothing else.
    temp.write("home/.config/zelvo/CHIPDEF.INI", "[MINE]\n");
    run = runProgram(bin / "zelvo-cli", {"chips"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    // SHARED is gone from the list: the user's file takes the place of the installed one and is
    // not merged with it.
    EXPECT_EQ(linesOf(run.out), (std::vector<std::string>{"MINE\t000000H\t000000H\t000000H"}));
    EXPECT_FALSE(fs::exists(temp.path() / "home" / ".local" / "state" / "zelvo" / "datafile.txt"));
}

// ---- steps: a program directory of the test's own ------------------------------------------

class StepsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no program directory or settings
    // file carries over from one test to the next.
    void SetUp() override {
        copyProgramDirectory(bin());
        fs::create_directories(work());
    }
    fs::path bin() const { return temp_.path() / "bin"; }
    fs::path work() const { return temp_.path() / "work"; }
    std::string inWork(const std::string& name) const { return (work() / name).string(); }
    // The working folder is set here whatever the caller passed, so relative names such as
    // trace.txt and fw.mhx resolve inside work(). The options are taken by value, which leaves the
    // caller's copy alone.
    CliRun cli(const std::vector<std::string>& args, CliRunOptions options = {}) const {
        options.cwd = work();
        return runProgram(bin() / "zelvo-cli", args, options);
    }
    // The settings file sits beside the executable, which is why the tests look in bin/ and not in
    // the working folder.
    std::string datafile() const { return temp_.read("bin/datafile.txt"); }

private:
    TempDir temp_;
};

struct UsageCase {
    const char* name;
    // The word DEV is replaced by a device path before the run.
    std::vector<std::string> args;
    // A part of the message expected on standard error, not the whole text.
    std::string errorPart;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class UsageErrors : public StepsTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrors, ExitTwoBeforeAnythingRuns) {
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) {
        // The table is built before any fixture exists, so the path inside the test's folder can
        // be filled in only here. Nothing is created at that path: the refusal has to come before
        // the device is opened.
        args.push_back(a == "DEV" ? inWork("tty") : a);
    }
    const CliRun run = cli(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, GetParam().errorPart)) << run.err;
    EXPECT_FALSE(contains(run.err, "Downloading")) << run.err;
    // The controller never started: it would have remembered the selections.
    EXPECT_FALSE(fs::exists(bin() / "datafile.txt"));
}

// Steps are checked in the order given. A step that talks to the loader needs download or auto
// somewhere before it, so "copy ... auto" is refused although auto follows. An empty --write
// counts as no file, and a chip with several clocks needs --clock, with the choices listed in the
// message.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(
        UsageCase{"NothingAtAll", {}, "Usage"},
        UsageCase{
            "NoSteps", {"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", "DEV"}, "no steps"},
        UsageCase{"UnknownStep",
                  {"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", "DEV", "flash"},
                  "unknown step \"flash\""},
        UsageCase{"EraseWithoutDownload",
                  {"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", "DEV", "erase"},
                  "erase needs the loader"},
        UsageCase{
            "DownloadAfterTheStepThatNeedsIt",
            {"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", "DEV", "read-compare", "download"},
            "read-compare needs the loader"},
        UsageCase{"VerifyWithoutDownload",
                  {"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", "DEV", "--write", "fw.mhx",
                   "verify"},
                  "verify needs the loader"},
        UsageCase{"VerifyWithoutWriteFile",
                  {"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", "DEV", "download", "verify"},
                  "verify needs --write FILE"},
        UsageCase{"CopyBeforeAuto",
                  {"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", "DEV", "copy", "0", "100",
                   "x", "auto"},
                  "copy needs the loader"},
        UsageCase{"CopyWithMissingArguments",
                  {"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", "DEV", "download", "copy",
                   "FE0000", "FFFFFF"},
                  "copy needs START END OUTFILE"},
        UsageCase{"NoChip", {"--port", "DEV", "download"}, "--chip"},
        UsageCase{"NoPort", {"--chip", "EXAMPLE16", "--clock", "4MHz", "download"}, "--port"},
        UsageCase{
            "UnknownChip", {"--chip", "NOSUCH", "--port", "DEV", "download"}, "no chip \"NOSUCH\""},
        UsageCase{"ClockNotInTheSpeedList",
                  {"--chip", "EXAMPLE16", "--clock", "5MHz", "--port", "DEV", "download"},
                  "no clock \"5MHz\""},
        UsageCase{"ClockMissingWhereTheChipHasSeveral",
                  {"--chip", "EXAMPLE16", "--port", "DEV", "download"},
                  "--clock is required for EXAMPLE16 (clocks: 4MHz, 8MHz, 16MHz)"},
        UsageCase{"AutoWithoutWriteFile",
                  {"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", "DEV", "auto"},
                  "auto needs --write FILE"},
        UsageCase{"ReadCompareWithAnEmptyWriteFile",
                  {"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", "DEV", "--write", "",
                   "download", "read-compare"},
                  "read-compare needs --write FILE"},
        UsageCase{"PortNeitherComNorPath",
                  {"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", "ttyUSB0", "download"},
                  "--port takes"},
        UsageCase{"PortPathLongerThanAnyDevicePath",
                  {"--chip", "EXAMPLE16", "--clock", "4MHz", "--port",
                   "./" + std::string(5000, 'p'), "--trace", "t.txt", "download"},
                  "names a device path longer than allowed"},
        UsageCase{
            "UnknownLanguage",
            {"--lang", "fr", "--chip", "EXAMPLE16", "--clock", "4MHz", "--port", "DEV", "download"},
            "fr"},
        UsageCase{"UnknownOption", {"--bogus"}, "--bogus"},
        UsageCase{"StepOptionWithChips",
                  {"--chip", "EXAMPLE16", "--clock", "4MHz", "chips"},
                  "chips takes"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- a device that does not open ------------------------------------------------------------

TEST_F(StepsTest, MissingDeviceGivesMessage206WithTheNotFoundHint) {
    // Nothing creates this path, so opening it fails with "not found" and not with a permission
    // error.
    const std::string missing = inWork("no-such-tty");
    const CliRun run = cli({"--chip", "example16", "--clock", "4MHz", "--port", missing, "--write",
                            "fw.mhx", "--trace", "trace.txt", "download", "erase"});
    // The command line was valid and the run began, hence 1 and not the 2 of a usage error.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, "ERROR !!\n  No.006 Unable to open COM port.\n This program "
                                  "abort by fatal error.\n"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "hint: " + missing +
                                      " does not exist: check the cable, or set ZELVO_COMn / "
                                      "--port.\n"))
        << run.err;
    // The command line leaves the window's remembered settings alone.
    EXPECT_FALSE(fs::exists(bin() / "datafile.txt"));
    // The fatal error ended the process inside the report; the trace was flushed all the same.
    const std::string trace = readFile(work() / "trace.txt");
    // The rate follows from the clock: 4MHz is the first clock of EXAMPLE16 and opens the port at
    // 9600, while 8MHz opens it at 19200.
    EXPECT_TRUE(contains(trace, " open " + missing + " 9600 not found\n")) << trace;
}

TEST_F(StepsTest, ComPortGoesThroughItsEnvironmentVariable) {
    const std::string missing = inWork("adapter");
    // The lower-case com2 must still find ZELVO_COM2. The hint then names the path behind the
    // variable, which shows that the lookup took place.
    const CliRun run = cli({"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", "com2", "download"},
                           withEnvironment({"ZELVO_COM2=" + missing}));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "hint: " + missing + " does not exist")) << run.err;
}

TEST_F(StepsTest, PermissionDeniedHint) {
    // Root bypasses file modes, so the open would not be refused and the expected hint could not
    // appear.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root opens any file";
    }
    const std::string locked = inWork("locked-tty");
    // Creates an empty file to refuse. Mode 0 on the next line takes access away from its owner as
    // well.
    std::fclose(std::fopen(locked.c_str(), "w"));
    ::chmod(locked.c_str(), 0);
    const CliRun run =
        cli({"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", locked, "download"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "hint: Add yourself to the dialout group (sudo usermod -aG "
                                  "dialout $USER) and log in again.\n"))
        << run.err;
}

TEST_F(StepsTest, JapaneseTextsWithLangJa) {
    const CliRun run = cli({"--lang", "ja", "--chip", "EXAMPLE16", "--clock", "4MHz", "--port",
                            inWork("none"), "download"});
    EXPECT_EQ(run.status, 1);
    // The number No.006 is the same as in the English text; only the wording follows --lang.
    EXPECT_TRUE(contains(run.err, " No.006 COMポートがオープンできません")) << run.err;
}

TEST_F(StepsTest, JsonLinesOfAFatalRun) {
    const std::string missing = inWork("none");
    const CliRun run =
        cli({"--json", "--chip", "EXAMPLE16", "--clock", "4MHz", "--port", missing, "download"});
    EXPECT_EQ(run.status, 1);
    const auto events = jsonEvents(run.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().at("event"), "status");
    // The JSON text keeps the leading blank of the status, while the plain line on standard error
    // starts with the word itself.
    EXPECT_EQ(events.front().at("text"), " Downloading");
    const auto messages = eventsOf(events, "message");
    ASSERT_EQ(messages.size(), 1U) << run.out;
    // The id is not the number shown in the box: 206 appears as No.006, 203 as No.003 and 231 as
    // No.019. Scripts should match on the id.
    EXPECT_EQ(messages[0].at("id"), "206");
    EXPECT_EQ(messages[0].at("severity"), "fatal");
    EXPECT_EQ(messages[0].at("outcome"), "none");
    EXPECT_EQ(messages[0].at("text"), "ERROR !!\n  No.006 Unable to open COM port.\n This "
                                      "program abort by fatal error.");
    EXPECT_TRUE(contains(messages[0].at("hint"), missing + " does not exist"));
    // The fatal error ends the step too: a script still gets its result, and then, as the last
    // line, the run's summary.
    ASSERT_GE(events.size(), 2U);
    // The size check above is needed first, because size() - 2 would wrap around for a shorter
    // list.
    const JsonMembers& result = events[events.size() - 2];
    EXPECT_EQ(result.at("event"), "result");
    EXPECT_EQ(result.at("step"), "download");
    EXPECT_EQ(result.at("ok"), "false");
    EXPECT_EQ(events.back().at("event"), "summary");
    EXPECT_EQ(events.back().at("result"), "failed");
    EXPECT_EQ(events.back().at("id"), "206");
    // This is the JSON literal null, which the parser hands back as text.
    EXPECT_EQ(events.back().at("image_sha256"), "null") << "no image was made";
    // The human-readable output is still there, on standard error only.
    EXPECT_TRUE(contains(run.err, "No.006 Unable to open COM port.")) << run.err;
}

TEST_F(StepsTest, TheWindowsRememberedWriteFileIsNeverProgrammed) {
    // The operator's last pick in the window must not reach a production line's script.
    bin(); // the program directory exists
    // Leaves a settings file that remembers a write file, then asks for auto without --write.
    // Falling back to the remembered file would let the run get past the usage check.
    std::ofstream(bin() / "datafile.txt", std::ios::binary)
        << "[Recent]\r\nCPU=0\r\nRATE=2\r\nCOM=1\r\nWrite File=" << inWork("window.mhx") << "\r\n";
    const std::string before = datafile();
    const CliRun run =
        cli({"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", inWork("none"), "auto"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(contains(run.err, "auto needs --write FILE")) << run.err;
    EXPECT_FALSE(contains(run.err, "window.mhx")) << run.err;
    // Compares the whole content, since here the file exists beforehand and its absence cannot
    // serve as proof that it was left alone.
    EXPECT_EQ(datafile(), before);
}

// ---- a chip that never answers --------------------------------------------------------------

TEST_F(StepsTest, SilentChipTimesOutAndTheTraceShowsTheSession) {
    const fs::path link = work() / "tty";
    // Created before the program runs, so the link is there when the port is opened, and kept
    // until the end of the test.
    FakeChip chip(link, FakeChip::Behaviour::Silent);
    const CliRun run = cli({"--json", "--trace", "trace.txt", "--chip", "EXAMPLE16", "--clock",
                            "8MHz", "--port", link.string(), "download", "erase"});
    EXPECT_EQ(run.status, 1);
    const auto events = jsonEvents(run.out);
    const auto messages = eventsOf(events, "message");
    ASSERT_EQ(messages.size(), 1U) << run.out;
    EXPECT_EQ(messages[0].at("id"), "203");
    // A timeout is an ordinary error, whereas a port that cannot be opened is reported as fatal.
    EXPECT_EQ(messages[0].at("severity"), "error");
    const auto results = eventsOf(events, "result");
    // Only the step that was started gets a result event. The erase that never began is named on
    // standard error instead.
    ASSERT_EQ(results.size(), 1U) << run.out;
    EXPECT_EQ(results[0].at("step"), "download");
    EXPECT_EQ(results[0].at("ok"), "false");
    EXPECT_FALSE(eventsOf(events, "progress").empty());
    EXPECT_TRUE(contains(run.err, "ERROR !!\n  No.003 Timeout error")) << run.err;
    EXPECT_TRUE(contains(run.err, "not run: erase")) << run.err;

    const std::string trace = readFile(work() / "trace.txt");
    const auto lines = linesOf(trace);
    ASSERT_GE(lines.size(), 4U) << trace;
    // Seconds with exactly six decimals, a blank, then the entry, as in "0.001250 close".
    const std::regex stamped(R"(\d+\.\d{6} .+)");
    // Begins with the second line; the first one is not held to this format.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], stamped)) << lines[i];
    }
    // The second clock of EXAMPLE16 goes with the second rate of its Baud list.
    EXPECT_TRUE(contains(trace, " open " + link.string() + " 19200 ok\n")) << trace;
    EXPECT_TRUE(contains(trace, " > 18\n")) << trace;
    EXPECT_TRUE(contains(trace, " < silence\n")) << trace;
    // The port has to be closed even though the step failed, and nothing may be logged after that.
    EXPECT_TRUE(contains(lines.back(), " close")) << trace;
}

// ---- a chip that answers --------------------------------------------------------------------

TEST_F(StepsTest, DownloadAndEraseEndOk) {
    const fs::path link = work() / "tty";
    FakeChip chip(link);
    const CliRun run = cli(
        {"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", link.string(), "download", "erase"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(chip.loaded());
    // Downloading the loader adds nothing to frames() and shows in loaded() instead, so the one
    // frame here belongs to the erase.
    EXPECT_EQ(chip.frames(), (std::vector<std::uint8_t>{0x38}));
    // Info boxes on standard output; status and progress on standard error, as plain lines.
    EXPECT_EQ(linesOf(run.out), (std::vector<std::string>{" Download OK !!", " Erase OK !!"}));
    const auto err = linesOf(run.err);
    EXPECT_NE(std::find(err.begin(), err.end(), "Downloading"), err.end()) << run.err;
    EXPECT_NE(std::find(err.begin(), err.end(), "Erasing"), err.end()) << run.err;
    // The time is matched as zero minutes, two digits of seconds and a tenth, for example "Erasing
    // 100%  0:01.2".
    const std::regex done(R"(Erasing  100%  0:\d\d\.\d)");
    EXPECT_TRUE(std::any_of(err.begin(), err.end(), [&done](const std::string& l) {
        return std::regex_match(l, done);
    })) << run.err;
    // Standard error is no terminal in this run, so redrawing with carriage returns would clutter
    // a log file.
    EXPECT_FALSE(contains(run.err, "\r"));
    EXPECT_FALSE(contains(run.err, "ERROR"));
}

TEST_F(StepsTest, ClockMatchesTheSpeedListInAnyLetterCase) {
    for (const std::string clock : {"8mhz", "8MHZ", "8Mhz"}) {
        // A link of its own for each spelling also puts the spelling into the trace's open line. A
        // line left in trace.txt by an earlier round therefore cannot satisfy the check below.
        const fs::path link = work() / ("tty-" + clock);
        FakeChip chip(link);
        const CliRun run = cli({"--chip", "example16", "--clock", clock, "--port", link.string(),
                                "--trace", "trace.txt", "download"});
        EXPECT_EQ(run.status, 0) << clock << ": " << run.err;
        EXPECT_EQ(run.out, " Download OK !!\n") << clock;
        // The second clock of EXAMPLE16, with the second rate of its Baud list.
        const std::string trace = readFile(work() / "trace.txt");
        EXPECT_TRUE(contains(trace, " open " + link.string() + " 19200 ok\n")) << clock << trace;
    }
}

TEST_F(StepsTest, JsonLinesOfASuccessfulRun) {
    const fs::path link = work() / "tty";
    FakeChip chip(link);
    const CliRun run = cli({"--json", "--chip", "EXAMPLE16", "--clock", "4MHz", "--port",
                            link.string(), "download", "erase"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto events = jsonEvents(run.out);
    const auto results = eventsOf(events, "result");
    ASSERT_EQ(results.size(), 2U) << run.out;
    EXPECT_EQ(results[0].at("step"), "download");
    EXPECT_EQ(results[0].at("ok"), "true");
    EXPECT_EQ(results[1].at("step"), "erase");
    EXPECT_EQ(results[1].at("ok"), "true");
    const auto messages = eventsOf(events, "message");
    ASSERT_EQ(messages.size(), 2U);
    // The message at index 0 belongs to the download; boxes come in the order of the steps.
    EXPECT_EQ(messages[1].at("id"), "301");
    EXPECT_EQ(messages[1].at("severity"), "info");
    EXPECT_EQ(messages[1].at("outcome"), "ok");
    EXPECT_EQ(messages[1].at("text"), " Erase OK !!");
    for (const JsonMembers& p : eventsOf(events, "progress")) {
        EXPECT_GE(std::stoi(p.at("upper")), std::stoi(p.at("lower")));
    }
    // With --json the readable boxes move to standard error, because on standard output they would
    // break the one-object-per-line form.
    EXPECT_TRUE(contains(run.err, " Erase OK !!\n")) << run.err;
}

TEST_F(StepsTest, BlankCheckNgEndsTheRunBeforeTheNextStep) {
    const fs::path link = work() / "tty";
    FakeChip chip(link);
    // Set before the program starts, so that the chip already has this answer when it is asked.
    chip.setBlankCheckAnswer('4');
    const CliRun run = cli({"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", link.string(),
                            "download", "blank-check", "erase"});
    EXPECT_EQ(run.status, 1);
    // The NG box goes to standard output like the OK boxes, so a script has to look at the exit
    // status to notice the failure.
    EXPECT_EQ(linesOf(run.out),
              (std::vector<std::string>{" Download OK !!", " Blank Check NG !!"}));
    EXPECT_TRUE(contains(run.err, "not run: erase")) << run.err;
    // The blank check's frame is the only one; an erase would have added 0x38.
    EXPECT_EQ(chip.frames(), (std::vector<std::uint8_t>{0x48}));
}

TEST_F(StepsTest, ProgressOnATerminalIsOneLinePerOperationRedrawnInPlace) {
    const fs::path link = work() / "tty";
    FakeChip chip(link);
    const CliRun run = cli(
        {"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", link.string(), "download", "erase"},
        errorsOnTerminal());
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> barLines;
    for (const std::string& line : linesOf(run.err)) {
        // The opening bracket of the bar marks a progress line. Redraws are separated by carriage
        // returns and not by line ends, so all drawings of one operation stay in a single line
        // here.
        if (contains(line, "[")) {
            barLines.push_back(line);
        }
    }
    ASSERT_EQ(barLines.size(), 2U) << run.err;
    EXPECT_TRUE(contains(barLines[0], "\rDownloading [")) << barLines[0];
    EXPECT_TRUE(contains(barLines[1], "\rErasing [")) << barLines[1];
    for (const std::string& line : barLines) {
        // The last drawing of a finished operation shows it complete.
        const std::string last = line.substr(line.rfind("\r", line.size() - 2));
        EXPECT_TRUE(contains(last, "] 100%")) << line;
        EXPECT_TRUE(contains(last, " bytes")) << line;
    }
}

/// The S2 records of a Copy file, checked for form and checksum; address to data byte.
std::vector<std::pair<std::uint32_t, std::uint8_t>> s2Bytes(const std::string& text) {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;
    const auto lines = linesOf(text);
    EXPECT_GE(lines.size(), 2U);
    // The expectation above does not leave the function, so this return keeps front() and back()
    // from being called on an empty list.
    if (lines.size() < 2) {
        return bytes;
    }
    EXPECT_EQ(lines.front().substr(0, 2), "S0");
    EXPECT_EQ(lines.back(), "S804000000FB\r");
    // Leaves out the header and the terminator. Writing the bound as i + 1 < size() avoids a
    // subtraction from an unsigned size.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        EXPECT_EQ(line.substr(0, 2), "S2") << line;
        EXPECT_EQ(line.back(), '\r') << "records end with CR LF";
        // Byte k after the type sits at characters 2 + 2k and 3 + 2k. Byte 0 is the count, 1 to 3
        // the address, data starts at 4, and the checksum is at index count.
        const auto byteAt = [&line](std::size_t k) {
            return static_cast<unsigned>(std::stoul(line.substr(2 + 2 * k, 2), nullptr, 16));
        };
        const unsigned count = byteAt(0);
        // The count covers address, data and checksum but not itself. For 32 data bytes it is 3 +
        // 32 + 1 = 36, which makes 2 type characters, 74 hex digits and the CR: 77 in all.
        EXPECT_EQ(line.size(), 2 + 2 * (count + 1) + 1) << line;
        unsigned sum = 0;
        for (unsigned k = 0; k < count; ++k) {
            sum += byteAt(k);
        }
        // The checksum is the inverted low byte of the sum of count, address and data. In the
        // terminator S804000000FB the sum is 04, and inverting it gives FB.
        EXPECT_EQ((~sum) & 0xFFU, byteAt(count)) << line;
        const std::uint32_t address = byteAt(1) << 16 | byteAt(2) << 8 | byteAt(3);
        // Ends before index count, where the checksum is. Subtracting 4 makes the first data byte
        // fall on the record's own address.
        for (unsigned k = 4; k < count; ++k) {
            bytes.emplace_back(address + k - 4, static_cast<std::uint8_t>(byteAt(k)));
        }
    }
    return bytes;
}

TEST_F(StepsTest, CopyReadsEveryHexSpellingAndWritesBesideTheUser) {
    const fs::path link = work() / "tty";
    FakeChip chip(link);
    // The same range three times in one run, written with a trailing H, with 0x and in bare
    // lower-case digits.
    const CliRun run = cli({"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", link.string(),
                            "download", "copy", "FE0000H", "FE0800H", "a.mhx", "copy", "0xfe0000",
                            "0xfe0800", "b.mhx", "copy", "fe0000", "fe0800", "c.mhx"});
    EXPECT_EQ(run.status, 0) << run.err;
    // One box for the download and one for each of the three copies.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4) << run.out;
    EXPECT_TRUE(contains(run.out, " Copy OK !!\n")) << run.out;
    // Relative names are taken from where the user started, not from the program directory.
    const std::string a = readFile(work() / "a.mhx");
    EXPECT_EQ(readFile(work() / "b.mhx"), a);
    EXPECT_EQ(readFile(work() / "c.mhx"), a);
    EXPECT_FALSE(fs::exists(bin() / "a.mhx"));
    const auto bytes = s2Bytes(a);
    // The end address is not included: FE0000H to FE0800H gives 0x800 bytes, the last at FE07FFH.
    // Counting the end in would give one more.
    ASSERT_EQ(bytes.size(), 0x800U);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Stops at the first wrong byte instead of reporting up to 2048 of them. The address check
        // also rules out gaps and records out of order.
        ASSERT_EQ(bytes[i].first, 0xFE0000U + i);
        ASSERT_EQ(bytes[i].second, FakeChip::patternAt(bytes[i].first)) << i;
    }
}

struct BadRange {
    // Serves as the test's name, so it must be unique and without blanks.
    const char* name;
    std::string start;
    std::string end;
};

void PrintTo(const BadRange& c, std::ostream* os) {
    *os << c.name;
}

class CopyRefused : public StepsTest, public ::testing::WithParamInterface<BadRange> {};

TEST_P(CopyRefused, WithMessage231AndNoFile) {
    const fs::path link = work() / "tty";
    FakeChip chip(link);
    const CliRun run = cli({"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", link.string(),
                            "download", "copy", GetParam().start, GetParam().end, "x.mhx"});
    // The range is judged when the step runs, after the download, so this is a failed run and not
    // a usage error.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "ERROR !!\n  No.019 Wrong Copy range.\n")) << run.err;
    EXPECT_FALSE(fs::exists(work() / "x.mhx"));
    // The refusal comes before the chip is asked for anything, and the download before it leaves
    // no frame.
    EXPECT_TRUE(chip.frames().empty());
}

// FE0001 is one byte past a start that is accepted elsewhere. 1000001 lies one above 0x1000000,
// the end of a 24-bit address space. The word "start" does not begin with a hex digit, so no
// number can be read from it.
INSTANTIATE_TEST_SUITE_P(Cases, CopyRefused,
                         ::testing::Values(BadRange{"StartInsideAPage", "FE0001", "FE0800"},
                                           BadRange{"EndPastTheAddressSpace", "FE0000", "1000001"},
                                           BadRange{"StartWithoutDigits", "start", "FE0800"}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- against the chip simulator ------------------------------------------------------------

/// zelvo-sim of a program directory, serving `link` until the test ends.
class Simulator {
public:
    /// With `flashFile`, the simulator keeps its flash there and saves it when stopped.
    Simulator(const fs::path& bin, const std::string& chip, const fs::path& link,
              const fs::path& flashFile = {}) {
        int out[2];
        // O_CLOEXEC keeps the child from inheriting the pipe's own descriptors; the copy made as
        // its standard output does not carry the flag. On failure ready() stays false, which the
        // test asserts on.
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // These strings own the characters that argv points to, so the list must not change once
        // the pointers have been taken.
        std::vector<std::string> args = {(bin / "zelvo-sim").string(), "--chip", chip, "--link",
                                         link.string()};
        if (!flashFile.empty()) {
            args.insert(args.end(), {"--flash-file", flashFile.string()});
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        const bool started =
            ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The process id is not defined after a failed start, so it is reset to keep stop() from
        // signalling some other process.
        if (!started) {
            pid_ = -1;
            ::close(out[0]);
            return;
        }
        // It serves once it has said so.
        const std::string expected = "ready " + link.string() + "\n";
        std::string said;
        char c = 0;
        pollfd fd{out[0], POLLIN, 0};
        // Reads byte by byte so as to take no more than the expected text. It gives up when ten
        // seconds pass without another byte, or at the end of the output if the simulator has
        // exited. The latter is seen because the parent has closed its own write end.
        while (said.size() < expected.size() && ::poll(&fd, 1, 10000) > 0 &&
               ::read(out[0], &c, 1) == 1) {
            said += c;
        }
        ::close(out[0]);
        // The whole line must match, link path included; partial or different output counts as not
        // ready.
        ready_ = said == expected;
    }
    // Also covers a test left early by a failed ASSERT, which would otherwise leave the process
    // running.
    ~Simulator() { stop(); }
    /// Stops it (it saves its flash file first); its exit status, or -1.
    int stop() {
        // Taken as a wait status, -1 does not read as a normal exit, so a call with no process
        // running returns -1.
        int status = -1;
        // The guard matters: kill with -1 would signal every process the user may reach.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, &status, 0);
            // Once waited for, the number may be given to another process. Resetting it makes the
            // destructor's later call do nothing.
            pid_ = -1;
        }
        // A process ended by the signal itself gives -1, so 0 means that the simulator handled the
        // signal and exited in its own way.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A copy would stop and wait for the same process a second time.
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

/// S2 records of `data` at `address`, 32 bytes each, and an S8 record.
std::string s2File(std::uint32_t address, const std::string& data) {
    std::string text;
    // Room for two digits and the closing null; the values printed are all masked or small enough
    // to fit in one byte.
    char hex[4];
    for (std::size_t at = 0; at < data.size(); at += 32) {
        // The last record may be shorter: 3000 bytes make 93 full records and one of 24.
        const std::size_t n = std::min<std::size_t>(32, data.size() - at);
        const std::uint32_t a = address + static_cast<std::uint32_t>(at);
        // The count is the data plus three address bytes and the checksum, so a full record at
        // FE0000H starts with S224FE0000.
        std::vector<unsigned> bytes = {static_cast<unsigned>(n + 4), a >> 16 & 0xFF, a >> 8 & 0xFF,
                                       a & 0xFF};
        for (std::size_t i = 0; i < n; ++i) {
            // Going through unsigned char keeps bytes from 0x80 up from turning into huge values
            // where char is signed, which would spoil both the digits and the sum.
            bytes.push_back(static_cast<unsigned char>(data[at + i]));
        }
        unsigned sum = 0;
        text += "S2";
        for (unsigned b : bytes) {
            std::snprintf(hex, sizeof hex, "%02X", b);
            text += hex;
            sum += b;
        }
        std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFF);
        text += hex;
        text += "\r\n";
    }
    return text + "S804000000FB\r\n";
}

TEST_F(StepsTest, AutoReadCompareAndCopyAgainstTheSimulator) {
    if (!fs::exists(bin() / "zelvo-sim")) {
        // The simulator may be absent from a build, and that is no failure of the command-line
        // program.
        GTEST_SKIP() << "zelvo-sim is not built";
    }
    const fs::path link = work() / "sim-tty";
    const fs::path flash = work() / "sim-flash.bin";
    Simulator sim(bin(), "EXAMPLE16", link, flash);
    // Without a serving simulator the run below would fail for a reason that has nothing to do
    // with the program under test.
    ASSERT_TRUE(sim.ready());
    std::string data;
    for (int i = 0; i < 3000; ++i) {
        // The values run from 0 to 250, so no data byte looks like the erased 0xFF. They repeat
        // every 251 bytes, which does not line up with the 32-byte records, so a block put in the
        // wrong place shows.
        data += static_cast<char>(i * 37 % 251);
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the program opens it.
    std::ofstream(work() / "fw.mhx", std::ios::binary) << s2File(0xFE0000, data);

    const CliRun run =
        cli({"--chip", "EXAMPLE16", "--clock", "4MHz", "--port", link.string(), "--write", "fw.mhx",
             "auto", "read-compare", "copy", "FE0000H", "FE1000H", "out.mhx"});
    ASSERT_EQ(run.status, 0) << run.err;
    // auto reports its whole sequence in one box. It also leaves the loader in place, so the two
    // steps after it need no download.
    EXPECT_EQ(linesOf(run.out),
              (std::vector<std::string>{" All OK !!", " Compare OK !!", " Copy OK !!"}));
    const auto bytes = s2Bytes(readFile(work() / "out.mhx"));
    ASSERT_EQ(bytes.size(), 0x1000U);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The copied 4096 bytes are the 3000 of the write file followed by 1096 erased ones.
        const auto expected = i < data.size() ? static_cast<std::uint8_t>(data[i]) : 0xFF;
        ASSERT_EQ(bytes[i].second, expected) << "at " << std::hex << bytes[i].first;
    }
    // The chip itself holds the write file: its bytes at FE0000H, erased bytes elsewhere.
    ASSERT_EQ(sim.stop(), 0);
    std::string image = data;
    // 0x20000 bytes is the full flash size of EXAMPLE16. The chip starts at FE0000H, so the write
    // file's first byte lies at offset 0 of the saved file.
    image.resize(0x20000, '\xFF');
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two 128 KiB binary
    // strings.
    EXPECT_TRUE(readFile(flash) == image) << "the simulator's flash differs from the image";
}

} // namespace
} // namespace zelvo::test
