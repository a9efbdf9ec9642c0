// zelvo-cli job FILE against zelvo-sim: a job file in a folder of its own with its write file and
// record beside it, run from elsewhere, programs the chip as the command line it stands for
// would; options and steps after FILE win; a gang from its Port list; a refused job touches
// nothing.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/same_bytes.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChip = "ZV1064";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct JobFolder {
    JobFolder() {
        fs::create_directories(folder);
        writeFile(folder / "fw.mhx", toSRecords(program));
    }
    std::string job(const std::string& keys) const {
        const fs::path path = folder / "line.ini";
        writeFile(path, "; written by the test\r\n[Job]\r\n" + keys);
        return path.string();
    }
    Workspace ws;
    const fs::path folder = ws.root() / "jobs" / "line 3";
    const Program program = makeProgram(flashLayout(kChip), 71);
    const std::string image = toImage(program, flashLayout(kChip));
};

TEST(JobFile, RunsTheCommandLineItStandsForWithItsPathsInItsFolder) {
    JobFolder f;
    Simulator sim(f.ws, kChip);
    const std::string job =
        f.job("Chip=zv1064\r\nClock=8MHz\r\nPort=" + sim.link() +
              "\r\nWriteFile=fw.mhx\r\nRecord=line.jsonl\r\nSteps=auto verify\r\n");
    const RunResult r = f.ws.cliExactly({"job", job});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, " All OK !!")) << r.out;
    EXPECT_TRUE(contains(r.out, " Compare OK !!")) << r.out;
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(sim.flashFile()), f.image));
    const std::string record = readFile(f.folder / "line.jsonl");
    EXPECT_TRUE(contains(record, "\"result\":\"ok\"")) << record;
    EXPECT_TRUE(contains(record, (f.folder / "fw.mhx").string())) << record;
    // The record names the job it ran, with the digest of the job as it was read.
    const std::string jobKey = "\"job\":{\"path\":\"" + job + "\",\"sha256\":\"";
    ASSERT_TRUE(contains(record, jobKey)) << record;
    const std::string digest = record.substr(record.find(jobKey) + jobKey.size(), 65);
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), 64u) << digest;
}

TEST(JobFile, OptionsAndStepsAfterTheFileWin) {
    JobFolder f;
    Simulator sim(f.ws, kChip);
    // The job's port does not exist: the one given after the file is taken, and its steps.
    const std::string job =
        f.job("Chip=ZV1064\r\nClock=8MHz\r\nPort=" + (f.ws.root() / "no-such-port").string() +
              "\r\nWriteFile=fw.mhx\r\nSteps=auto\r\n");
    const RunResult r = f.ws.cliExactly({"job", job, "--port", sim.link(), "download", "erase"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, " Erase OK !!")) << r.out;
    EXPECT_FALSE(contains(r.out, "All OK")) << "the job's own steps did not run: " << r.out;
    EXPECT_EQ(framesOf(sim.log(), "write").size(), 0u);
}

TEST(JobFile, AGangFromItsPortList) {
    JobFolder f;
    Simulator a(f.ws, kChip, {}, "a");
    Simulator b(f.ws, kChip, {}, "b");
    const std::string job = f.job("Chip=ZV1064\r\nClock=8MHz\r\nPort=" + a.link() + ", " +
                                  b.link() + "\r\nWriteFile=fw.mhx\r\nSteps=auto\r\n");
    const RunResult r = f.ws.cliExactly({"job", job});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(a.stop(), 0);
    EXPECT_EQ(b.stop(), 0);
    EXPECT_TRUE(sameBytes(readFile(a.flashFile()), f.image));
    EXPECT_TRUE(sameBytes(readFile(b.flashFile()), f.image));
}

TEST(JobFile, ARefusedJobTouchesNothing) {
    JobFolder f;
    Simulator sim(f.ws, kChip);
    struct Case {
        const char* name;
        std::string keys;
        std::string said;
    };
    const Case cases[] = {
        {"UnknownKey",
         "Chip=ZV1064\r\nPort=" + sim.link() + "\r\nWriteFlie=fw.mhx\r\nSteps=auto\r\n",
         "has the key \"WriteFlie\", which no job takes"},
        {"NotYesOrNo", "Chip=ZV1064\r\nPort=" + sim.link() + "\r\nAllowOutside=sure\r\n",
         "AllowOutside=sure: it takes yes or no"},
        // What the command line refuses, the job does too: auto without a write file.
        {"NoWriteFile", "Chip=ZV1064\r\nClock=8MHz\r\nPort=" + sim.link() + "\r\nSteps=auto\r\n",
         "auto needs --write FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = f.ws.cliExactly({"job", f.job(c.keys)});
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, c.said)) << r.err;
    }
    EXPECT_EQ(sim.log(), "") << "the chip heard not one frame";
    const RunResult none = f.ws.cliExactly({"job", (f.folder / "missing.ini").string()});
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(contains(none.err, "cannot read the job file")) << none.err;
}

// --check needs no chip: its port is never opened, and it says what the run would do, or why it
// would not run.
TEST(JobFile, CheckSaysWhatTheRunWouldDoWithoutAChip) {
    JobFolder f;
    const std::string nowhere = (f.ws.root() / "no-such-port").string();
    const std::string keys = "Chip=ZV1064\r\nClock=8MHz\r\nPort=" + nowhere +
                             "\r\nRecord=line.jsonl\r\nSteps=auto verify\r\n";
    const RunResult good =
        f.ws.cliExactly({"job", "--check", f.job(keys + "WriteFile=fw.mhx\r\n")});
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    EXPECT_TRUE(contains(good.out, ": auto verify\n  chip ZV1064, clock 8MHz\n  port " + nowhere))
        << good.out;
    EXPECT_TRUE(
        contains(good.out, "  write file " + (f.folder / "fw.mhx").string() + " (s-record, "))
        << good.out;
    EXPECT_TRUE(contains(good.out, " would run\n")) << good.out;

    // A write file without data for the flash: the run would be refused, and the check says so.
    writeFile(f.folder / "other.mhx", toSRecords(Program{{0x001000, 0x12}}));
    const RunResult bad =
        f.ws.cliExactly({"job", "--check", f.job(keys + "WriteFile=other.mhx\r\n")});
    EXPECT_EQ(bad.status, 2) << bad.out << bad.err;
    EXPECT_TRUE(contains(bad.err, "No.022")) << bad.err;
    EXPECT_TRUE(contains(bad.err, "would not run")) << bad.err;
    EXPECT_FALSE(contains(bad.out, "would run")) << bad.out;

    // The serial number's place is checked against the chip's flash as a run checks it.
    const RunResult outside =
        f.ws.cliExactly({"job", "--check",
                         f.job(keys + "WriteFile=fw.mhx\r\nSerialAddress=100000H\r\n"
                                      "SerialFormat=u32le\r\nSerialCounter=serial.txt\r\n")});
    EXPECT_EQ(outside.status, 2) << outside.out << outside.err;
    EXPECT_TRUE(contains(outside.err, "are not all in the flash of ZV1064")) << outside.err;
}

} // namespace
} // namespace zelvo::test
