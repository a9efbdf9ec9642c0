// The files zelvo-cli writes (--trace, --record, copy's OUTFILE) never land on the user's files:
// one that is the write file, its image, the record or another output (by the same spelling,
// through "..", a symbolic or a hard link, a board's numbered file) is refused before the port
// is opened, with exit status 2 and every file as it was. A record or trace that is a FIFO is
// refused the same way instead of holding the run at its end; `trace` and `report` refuse what
// is no regular file and stop at a line longer than theirs can be, with the memory they need.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChip = "EXAMPLE16";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const std::string kEarlierRecords = R"({"time":"2026-12-21T05:39:48.123Z","result":"ok"})"
                                    "\n"
                                    R"({"time":"2026-12-21T05:40:48.123Z","result":"ok"})"
                                    "\n"
                                    R"({"time":"2026-12-21T05:41:48.123Z","result":"failed"})"
                                    "\n";

/// Every file below `folder` with its bytes (a link: where it points), to see that none changed
/// and none came.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink()) {
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            files[name] = readFile(entry.path());
        } else {
            files[name] = entry.is_directory() ? "folder" : "other";
        }
    }
    return files;
}

/// One clash: the files it needs in the work folder, the arguments after the chip and port
/// options ("LINK" and "LINK2" stand for the simulators), and the refusal's words.
struct ClashCase {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::vector<std::string> args;
    const char* refusal;
    bool twoBoards = false;
};

void PrintTo(const ClashCase& c, std::ostream* out) {
    *out << c.name;
}

class Clash : public ::testing::TestWithParam<ClashCase> {};

TEST_P(Clash, IsRefusedBeforeThePortOpensAndEveryFileStaysAsItWas) {
    const ClashCase& c = GetParam();
    Workspace ws;
    Simulator sim(ws, kChip);
    std::unique_ptr<Simulator> second;
    if (c.twoBoards) {
        second = std::make_unique<Simulator>(ws, kChip, std::vector<std::string>{}, "sim2");
    }
    const fs::path work = ws.root() / "work";
    fs::create_directories(work / "sub");
    writeFile(work / "fw.mhx", toSRecords(makeProgram(flashLayout(kChip), 5)));
    writeFile(work / "prod.jsonl", kEarlierRecords);
    if (c.prepare) {
        c.prepare(work);
    }
    const auto before = filesIn(work);

    std::vector<std::string> args = {"--chip", kChip, "--clock", "4MHz", "--port", sim.link()};
    if (second) {
        args.insert(args.end(), {"--port", second->link()});
    }
    for (const std::string& a : c.args) {
        args.push_back(a);
    }
    const RunResult r = runProgram(ws.bin() / "zelvo-cli", args, work, 20s, {"LANG=C", "LC_ALL=C"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, std::string("zelvo-cli: ") + c.refusal)) << r.err;
    EXPECT_TRUE(contains(r.err, "; the run would destroy it\n")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(filesIn(work), before) << "the user's files as they were, no file more";
    EXPECT_EQ(sim.log(), "") << "the chip heard nothing";
    EXPECT_EQ(sim.stop(), 0);
    if (second) {
        EXPECT_EQ(second->log(), "");
        EXPECT_EQ(second->stop(), 0);
    }
}

std::vector<ClashCase> clashCases() {
    const auto symlinkTo = [](const char* target, const char* link) {
        return [target, link](const fs::path& work) { fs::create_symlink(target, work / link); };
    };
    return {
        {"TraceOverTheWriteFile",
         nullptr,
         {"--write", "fw.mhx", "--trace", "fw.mhx", "auto"},
         "--trace fw.mhx names the same file as --write fw.mhx"},
        {"TraceOverTheRecord",
         nullptr,
         {"--record", "prod.jsonl", "--trace", "prod.jsonl", "download"},
         "--trace prod.jsonl names the same file as --record prod.jsonl"},
        {"RecordIntoTheWriteFile",
         nullptr,
         {"--write", "fw.mhx", "--record", "fw.mhx", "download"},
         "--record fw.mhx names the same file as --write fw.mhx"},
        {"TraceThroughDotDot",
         nullptr,
         {"--write", "fw.mhx", "--trace", "sub/../fw.mhx", "download"},
         "--trace sub/../fw.mhx names the same file as --write fw.mhx"},
        {"TraceThroughASymbolicLink",
         symlinkTo("../fw.mhx", "sub/trace.txt"),
         {"--write", "fw.mhx", "--trace", "sub/trace.txt", "download"},
         "--trace sub/trace.txt names the same file as --write fw.mhx"},
        {"TraceOnAHardLinkOfTheRecord",
         [](const fs::path& work) { fs::create_hard_link(work / "prod.jsonl", work / "t.txt"); },
         {"--record", "prod.jsonl", "--trace", "t.txt", "download"},
         "--trace t.txt names the same file as --record prod.jsonl"},
        {"TraceOverTheImage",
         [](const fs::path& work) { writeFile(work / "fw.BIN", "image"); },
         {"--write", "fw.mhx", "--trace", "fw.BIN", "auto"},
         "--trace fw.BIN names the same file as the image of --write fw.mhx (fw.BIN)"},
        {"RecordIntoTheImagesRecord",
         [](const fs::path& work) { writeFile(work / "fw.BIN.sha256", "digest"); },
         {"--write", "fw.mhx", "--record", "fw.BIN.sha256", "auto"},
         "--record fw.BIN.sha256 names the same file as the image's record of --write fw.mhx "
         "(fw.BIN.sha256)"},
        {"ABoardsNumberedTraceOverTheWriteFile",
         [](const fs::path& work) { fs::copy_file(work / "fw.mhx", work / "t-2.mhx"); },
         {"--write", "t-2.mhx", "--trace", "t.mhx", "download"},
         "--trace t.mhx (t-2.mhx for --port ",
         true},
        {"CopyOverTheWriteFile",
         nullptr,
         {"--write", "fw.mhx", "download", "copy", "FE0000H", "FE0400H", "fw.mhx"},
         "copy's OUTFILE fw.mhx names the same file as --write fw.mhx"},
        {"CopyOverTheRecord",
         nullptr,
         {"--record", "prod.jsonl", "download", "copy", "FE0000H", "FE0400H", "./prod.jsonl"},
         "copy's OUTFILE ./prod.jsonl names the same file as --record prod.jsonl"},
        // Neither is there yet: the folder and the name tell.
        {"CopyOverTheTraceBothNew",
         nullptr,
         {"--trace", "out.mhx", "download", "copy", "FE0000H", "FE0400H", "sub/../out.mhx"},
         "copy's OUTFILE sub/../out.mhx names the same file as --trace out.mhx"},
        {"NewRecordAndTraceThroughALinkedFolder",
         symlinkTo(".", "here"),
         {"--record", "new.jsonl", "--trace", "here/new.jsonl", "download"},
         "--trace here/new.jsonl names the same file as --record new.jsonl"},
        {"TraceThroughALinkToAFileNotThereYet",
         symlinkTo("new.jsonl", "dangling"),
         {"--record", "new.jsonl", "--trace", "dangling", "download"},
         "--trace dangling names the same file as --record new.jsonl"},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, Clash, ::testing::ValuesIn(clashCases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(OutputFiles, NamesThatDifferOnlyInLetterCaseAreTwoFilesHere) {
    Workspace ws;
    Simulator sim(ws, kChip);
    const std::string writeFilePath =
        ws.write("fw.mhx", toSRecords(makeProgram(flashLayout(kChip), 5)));
    const std::string earlier = readFile(writeFilePath);
    const RunResult r = ws.cliExactly({"--chip", kChip, "--clock", "4MHz", "--port", sim.link(),
                                       "--write", "fw.mhx", "--trace", "FW.MHX", "download"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(writeFilePath), earlier);
    EXPECT_TRUE(contains(readFile(ws.root() / "FW.MHX"), "# zelvo-cli trace"));
    EXPECT_EQ(sim.stop(), 0);
}

// ---- Records and traces that are no regular file ----------------------------------------------

struct FifoCase {
    const char* option;
    const char* file; ///< the FIFO's name
    int boards;
    const char* refusal;
};

void PrintTo(const FifoCase& c, std::ostream* out) {
    *out << c.option << "_" << c.boards;
}

class FifoOutput : public ::testing::TestWithParam<FifoCase> {};

TEST_P(FifoOutput, IsRefusedBeforeAnyStep) {
    const FifoCase& c = GetParam();
    Workspace ws;
    Simulator sim(ws, kChip);
    Simulator second(ws, kChip, {}, "sim2");
    const fs::path fifo = ws.root() / c.file;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::vector<std::string> args = {"--chip", kChip, "--clock", "4MHz", "--port", sim.link()};
    if (c.boards == 2) {
        args.insert(args.end(), {"--port", second.link()});
    }
    args.insert(args.end(),
                {c.option,
                 c.option == std::string("--trace") && c.boards == 2 ? std::string("t.txt")
                                                                     : std::string(c.file),
                 "download"});
    // A run that hangs on the FIFO is killed at the limit and has no exit status of its own.
    const RunResult r = ws.cliExactly(args, 20s);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, std::string("zelvo-cli: ") + c.refusal)) << r.err;
    EXPECT_TRUE(contains(r.err, " is not a regular file (a FIFO, a device or a folder)\n"))
        << r.err;
    EXPECT_EQ(sim.log(), "") << "the chip heard nothing";
    EXPECT_EQ(second.log(), "");
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(second.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Options, FifoOutput,
    ::testing::Values(FifoCase{"--record", "prod.jsonl", 1, "--record prod.jsonl"},
                      FifoCase{"--trace", "t.txt", 1, "--trace t.txt"},
                      FifoCase{"--record", "prod.jsonl", 2, "--record prod.jsonl"},
                      FifoCase{"--trace", "t-2.txt", 2, "--trace t.txt (t-2.txt for --port "}),
    [](const auto& param) {
        return std::string(param.param.option + 2) + "_" + std::to_string(param.param.boards);
    });

// ---- trace and report on what is no record or trace -------------------------------------------

struct ReadCase {
    const char* command; ///< "trace" or "report"
    const char* file;    ///< "FIFO", "ZEROS" (a large file of zeros) or a path
    const char* shown;
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.command << " " << c.file;
}

class OddInput : public ::testing::TestWithParam<ReadCase> {};

TEST_P(OddInput, EndsSoonWithItsErrorInBoundedMemory) {
    const ReadCase& c = GetParam();
    TempDir dir;
    std::string file = c.file;
    if (file == "FIFO" || file == "FIFO-1") {
        // "trace t.txt" stands for t-1.txt, t-2.txt, ... where t.txt is not there.
        file = file == "FIFO" ? "input" : "t-1.txt";
        ASSERT_EQ(::mkfifo((dir.path() / file).c_str(), 0644), 0);
        file = file == "input" ? file : "t.txt";
    } else if (file == "ZEROS") {
        // A gigabyte without a line end, taking no room on the disk.
        file = "zeros";
        writeFile(dir.path() / file, "");
        fs::resize_file(dir.path() / file, 1ULL << 30);
    }
    // The memory of the process is limited (but for the sanitizers, which reserve far more): a
    // line that grows without end ends the process short of it.
    std::vector<std::string> args = {"-c"};
#if defined(__SANITIZE_ADDRESS__)
    args.push_back(R"(exec "$0" "$@")");
#else
    args.push_back(R"(ulimit -v 524288 && exec "$0" "$@")");
#endif
    args.insert(args.end(), {(programDirectory() / "zelvo-cli").string(), c.command, file});
    const RunResult r = runProgram("/bin/sh", args, dir.path(), 20s, {"LANG=C", "LC_ALL=C"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, c.shown)) << r.err;
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, OddInput,
    ::testing::Values(
        ReadCase{"report", "FIFO", "zelvo-cli: cannot read input: not a regular file\n"},
        ReadCase{"report", "/dev/zero", "zelvo-cli: cannot read /dev/zero: not a regular file\n"},
        ReadCase{"report", "ZEROS",
                 "zelvo-cli: zeros: line 1 is longer than a record line can be (1048576 "
                 "bytes)\n"},
        ReadCase{"trace", "FIFO", "zelvo-cli: cannot read input: not a regular file\n"},
        ReadCase{"trace", "FIFO-1", "zelvo-cli: cannot read t-1.txt: not a regular file\n"},
        ReadCase{"trace", "/dev/zero", "zelvo-cli: cannot read /dev/zero: not a regular file\n"},
        ReadCase{"trace", "ZEROS",
                 "zelvo-cli: zeros: line 1 is longer than a trace line can be (65536 bytes)\n"}),
    [](const auto& param) {
        std::string name = std::string(param.param.command) + "_" + param.param.file;
        for (char& ch : name) {
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name + "_" + std::to_string(param.index);
    });

} // namespace
} // namespace zelvo::test
