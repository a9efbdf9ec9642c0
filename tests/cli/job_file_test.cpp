// Job files read into the command line they stand for: every key's option, paths in the job's
// folder, ports as a gang, yes/no keys, the options and steps given after the file winning, and
// the files that are refused.

#include "cli/job_file.h"
#include "image/sha256.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo::cli {
namespace {

using Words = std::vector<std::string>;

/// The options of zelvo-cli that take a value, as the command line defines them.
bool takesValue(std::string_view option) {
    for (const char* name : {"--chip", "--clock", "--port", "--write", "--offset", "--record",
                             "--trace", "--lang", "--operator", "--station", "--lot", "--label"}) {
        if (option == name) {
            return true;
        }
    }
    return false;
}

Words commandLine(const JobFile& job, const Words& rest = {}) {
    return jobCommandLine(job, rest, takesValue);
}

TEST(JobFile, StandsForTheCommandLineOfItsKeys) {
    test::TempDir dir;
    const std::string text = "; the line's nightly job\r\n"
                             "[Job]\r\n"
                             "chip = QK7020\r\n"
                             "Clock=8MHz\r\n"
                             "Port=COM3, COM4 ,/dev/ttyUSB2\r\n"
                             "WriteFile=fw/board.hex\r\n"
                             "Record=records/line.jsonl\r\n"
                             "AllowOutside=yes\r\n"
                             "ReadBack=No\r\n"
                             "Operator=Aiko Sato\r\n"
                             "Lot=\r\n"
                             "Steps=auto   verify\r\n";
    const std::string path = dir.write("job.ini", text);
    const auto read = readJobFile(path);
    ASSERT_TRUE(std::holds_alternative<JobFile>(read)) << std::get<std::string>(read);
    const JobFile& job = std::get<JobFile>(read);
    EXPECT_EQ(job.path, absolutePath(path));
    EXPECT_EQ(job.sha256, sha256Hex(text));
    const std::string folder = job.path.substr(0, lastPathSeparator(job.path) + 1);
    EXPECT_EQ(commandLine(job),
              (Words{"--chip",          "QK7020",         "--clock",  "8MHz",
                     "--port",          "COM3",           "--port",   "COM4",
                     "--port",          "/dev/ttyUSB2",   "--write",  folder + "fw/board.hex",
                     "--allow-outside", "--no-read-back", "--record", folder + "records/line.jsonl",
                     "--operator",      "Aiko Sato",      "auto",     "verify"}));
}

TEST(JobFile, OptionsAndStepsGivenAfterItWin) {
    test::TempDir dir;
    const std::string path =
        dir.write("job.ini", "[Job]\nChip=QK7020\nClock=8MHz\nPort=COM3,COM4\nWriteFile=/fw/a.mhx\n"
                             "Steps=auto\nReadBack=yes\nAllowOutside=no\n");
    const JobFile job = std::get<JobFile>(readJobFile(path));
    struct Case {
        const char* name;
        Words rest;
        Words expected;
    };
    const Case cases[] = {
        {"Nothing",
         {},
         {"--chip", "QK7020", "--clock", "8MHz", "--port", "COM3", "--port", "COM4", "--write",
          "/fw/a.mhx", "auto"}},
        // One --port replaces the job's gang; a step list replaces its Steps.
        {"PortAndSteps",
         {"--port", "COM9", "download", "blank-check"},
         {"--chip", "QK7020", "--clock", "8MHz", "--write", "/fw/a.mhx", "--port", "COM9",
          "download", "blank-check"}},
        // An option's value is no step, also when it looks like one; --name=value counts too.
        {"ValueLooksLikeAStep",
         {"--clock", "auto", "--write=/fw/b.mhx"},
         {"--chip", "QK7020", "--port", "COM3", "--port", "COM4", "--clock", "auto",
          "--write=/fw/b.mhx", "auto"}},
        {"Flag",
         {"--json"},
         {"--chip", "QK7020", "--clock", "8MHz", "--port", "COM3", "--port", "COM4", "--write",
          "/fw/a.mhx", "--json", "auto"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(commandLine(job, c.rest), c.expected);
    }
}

TEST(JobFile, RefusesWhatItCannotTakeAsWritten) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string text;
        std::string reason; ///< a part of the refusal
    };
    const Case cases[] = {
        {"NoJobSection", "[Jobs]\nChip=QK7020\n", "has no [Job] section"},
        {"UnknownKey", "[Job]\nChip=QK7020\nWritefile2=a.mhx\n", "the key \"Writefile2\""},
        {"NotYesOrNo", "[Job]\nAllowOutside=maybe\n", "AllowOutside=maybe: it takes yes or no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = readJobFile(dir.write(std::string(c.name) + ".ini", c.text));
        ASSERT_TRUE(std::holds_alternative<std::string>(read));
        EXPECT_NE(std::get<std::string>(read).find(c.reason), std::string::npos)
            << std::get<std::string>(read);
    }
    const auto missing = readJobFile((dir.path() / "none.ini").string());
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_NE(std::get<std::string>(missing).find("cannot read the job file"), std::string::npos);
}

} // namespace
} // namespace zelvo::cli
