// The flash operations through zelvo-cli against the simulated chip: Auto on every chip, the
// simulator's flash against the image, Read + Compare, Copy checked with srec_cat, and faults.

#include "tests/cli/json_check.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/srec_cat.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

bool noTemporaryFiles(const fs::path& dir) {
    for (const char* name : {"batch.bat", "_w_o_r_k.1", "_w_o_r_k.2", "_w_o_r_k.3", "_w_o_r_k.4",
                             "_w_o_r_k.5", "_w_o_r_k.bin"}) {
        if (fs::exists(dir / name)) {
            return false;
        }
    }
    return true;
}

/// Every status text's percentages in the log lines ("Reading  40%  0:01.2") rise and end at
/// 100% at most once; the ones in `complete` reach it.
void expectLogProgressNeverRunsBack(const std::string& err,
                                    const std::vector<std::string>& complete) {
    const std::regex tenth(R"(^(.*\S)  (\d+)%  \d+:\d\d\.\d$)");
    std::map<std::string, std::vector<int>> seen;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, tenth)) {
            seen[m[1]].push_back(std::stoi(m[2]));
        } else if (!line.empty()) {
            seen.erase(line); // a status line: its work starts again
            seen[line];
        }
    }
    for (const auto& [status, percents] : seen) {
        for (std::size_t i = 1; i < percents.size(); ++i) {
            EXPECT_GT(percents[i], percents[i - 1]) << status << "\n" << err;
        }
    }
    for (const std::string& status : complete) {
        ASSERT_TRUE(seen.count(status)) << status << "\n" << err;
        EXPECT_EQ(std::count(seen[status].begin(), seen[status].end(), 100), 1) << status << "\n"
                                                                                << err;
    }
}

/// The same of the JSON progress events: per status, "done" and "percent" never go back, "done"
/// never passes "total", and the statuses in `complete` end with all of their work done.
void expectJsonProgressNeverRunsBack(const std::string& out,
                                     const std::vector<std::string>& complete) {
    std::string status;
    std::map<std::string, std::pair<long long, long long>> last; // done, total
    std::map<std::string, int> percent;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto event = parseJsonObject(line);
        ASSERT_TRUE(event) << line;
        if (event->at("event") == "status") {
            status = event->at("text");
            status.erase(0, status.find_first_not_of(' ')); // as the log lines show it
            last.erase(status);
            percent.erase(status);
        } else if (event->at("event") == "progress") {
            const long long done = std::stoll(event->at("done"));
            const long long total = std::stoll(event->at("total"));
            EXPECT_LE(done, total) << line;
            if (last.count(status)) {
                EXPECT_GE(done, last[status].first) << status << ": " << line;
                EXPECT_GE(std::stoi(event->at("percent")), percent[status]) << line;
            }
            last[status] = {done, total};
            percent[status] = std::stoi(event->at("percent"));
        }
    }
    for (const std::string& s : complete) {
        ASSERT_TRUE(last.count(s)) << s;
        EXPECT_EQ(last[s].first, last[s].second) << s;
        EXPECT_EQ(percent[s], 100) << s;
    }
}

struct ChipCase {
    const char* chip;
    std::uint32_t copyFirst; ///< a Copy range that crosses something worth crossing
    std::uint32_t copyEnd;
};

class EveryChip : public ::testing::TestWithParam<ChipCase> {};

TEST_P(EveryChip, AutoProgramsTheImageAndReadCompareAndCopyAgreeWithTheFlash) {
    const std::string chip = GetParam().chip;
    const auto layout = flashLayout(chip);
    const Program program = makeProgram(layout, 47);
    Workspace ws;
    const std::string writeFile = ws.write("prog.mhx", toSRecords(program));
    const std::string image = toImage(program, layout);
    const fs::path copyFile = ws.root() / "copy.mhx";
    char first[16];
    char end[16];
    std::snprintf(first, sizeof first, "%06XH", GetParam().copyFirst);
    std::snprintf(end, sizeof end, "%06XH", GetParam().copyEnd);
    {
        Simulator sim(ws, chip);
        const RunResult r = ws.cli({"--chip", chip, "--port", sim.link(), "--write", writeFile,
                                    "auto", "read-compare", "copy", first, end, copyFile.string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(" All OK !!"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" Compare OK !!"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" Copy OK !!"), std::string::npos) << r.out;
        // The log's percentages, whatever the chip's size: the window's bar wraps around on
        // some chips, the work done never does.
        expectLogProgressNeverRunsBack(
            r.err, {"Auto -  Writing+Verifing", "Reading", "Comparing file contents", "Copying"});
        EXPECT_EQ(sim.stop(), 0);
        EXPECT_EQ(readFile(sim.flashFile()), image) << "the chip holds exactly the image";
        EXPECT_EQ(readFile(ws.root() / "prog.BIN"), image);

        // No frame ever addresses a part of the address space the chip lacks.
        for (const char* kind : {"write", "read"}) {
            for (const auto& frame : framesOf(sim.log(), kind)) {
                ASSERT_EQ(frame.size(), 8U);
                const std::uint32_t address = (frame[3] << 16) | (frame[2] << 8);
                const std::uint32_t bytes = frame[6] * 256U;
                EXPECT_GE(imageOffset(layout, address), 0) << kind << " at " << std::hex << address;
                EXPECT_GE(imageOffset(layout, address + bytes - 1), 0)
                    << kind << std::hex << address;
            }
        }
    }

    // Copy: S0 and S8 as this tool writes them, and the records read back by srec_cat equal the
    // flash over the range (0xFF for what the chip lacks: Copy skips it).
    const std::string copied = readFile(copyFile);
    EXPECT_EQ(copied.substr(0, 20), "S00700005A4C3437E7\r\n");
    EXPECT_EQ(copied.substr(copied.size() - 14), "S804000000FB\r\n");
    const std::string back =
        srecCatRange(copyFile, GetParam().copyFirst, GetParam().copyEnd, ws.root());
    ASSERT_EQ(back.size(), GetParam().copyEnd - GetParam().copyFirst);
    for (std::uint32_t a = GetParam().copyFirst; a < GetParam().copyEnd; ++a) {
        const long long offset = imageOffset(layout, a);
        const char expected = offset < 0 ? '\xFF' : image[static_cast<std::size_t>(offset)];
        ASSERT_EQ(back[a - GetParam().copyFirst], expected) << std::hex << "at " << a;
    }

    // One byte changed in the chip's flash: Read + Compare finds it.
    std::string flash = readFile(ws.root() / "sim-flash.bin");
    flash[flash.size() / 2] = static_cast<char>(flash[flash.size() / 2] ^ 0x01);
    test::writeFile(ws.root() / "sim-flash.bin", flash);
    Simulator again(ws, chip);
    const RunResult r = ws.cli({"--chip", chip, "--port", again.link(), "--write", writeFile,
                                "--json", "download", "read-compare"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(" Compare NG !!"), std::string::npos) << r.out << r.err;
    expectJsonProgressNeverRunsBack(r.out, {"Downloading", "Reading", "Comparing file contents"});
    EXPECT_EQ(framesOf(again.log(), "write").size(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Chips, EveryChip,
                         ::testing::Values(ChipCase{"EXAMPLE16", 0xFEFC00, 0xFF0400},
                                           ChipCase{"ZV1064", 0xFFB000, 0xFFC800},
                                           ChipCase{"ZV1128", 0xFE0000, 0xFE1000},
                                           ChipCase{"ZV1256", 0xFCFF00, 0xFD0100},
                                           ChipCase{"QK7010", 0xFDF000, 0xFE9000},
                                           ChipCase{"QK7020", 0xFBF000, 0xFD1000}),
                         [](const auto& param) { return std::string(param.param.chip); });

/// A small chip and a write file for the fault cases.
struct SmallChip {
    Workspace ws;
    std::string writeFile;
    std::string image;
    explicit SmallChip(const Program& program) {
        writeFile = ws.write("prog.mhx", toSRecords(program));
        image = toImage(program, flashLayout("ZV1064"));
    }
    RunResult autoRun(const Simulator& sim) const {
        return ws.cli({"--chip", "ZV1064", "--port", sim.link(), "--write", writeFile, "auto"});
    }
};

TEST(WriteVerify, AnImageOfOnlyErasedBytesSendsNoWriteFrame) {
    // Data records that hold only erased bytes: the chip holds them once erased.
    Program erased;
    for (std::uint32_t a = 0xFF0000; a < 0xFF0400; ++a) {
        erased[a] = 0xFF;
    }
    SmallChip small(erased);
    Simulator sim(small.ws, "ZV1064");
    const RunResult r = small.autoRun(sim);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" All OK !!"), std::string::npos);
    EXPECT_EQ(framesOf(sim.log(), "write").size(), 0U);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(readFile(sim.flashFile()), small.image);
}

TEST(WriteVerify, AWriteFileWithoutDataRecordsIsRefusedBeforeTheChipIsErased) {
    SmallChip small(Program{});
    Simulator sim(small.ws, "ZV1064");
    const RunResult r = small.autoRun(sim);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(" No.022 The \"Write File\" has no data for the flash of this chip.\n"
                         " The Write File has no data records."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(sim.log().find("rx "), std::string::npos) << sim.log();
}

TEST(WriteVerify, ABlockWhoseOnlyDataByteIsItsLastIsWritten) {
    SmallChip small(Program{{0xFF0000 + 5 * 512 + 511, 0x00}});
    Simulator sim(small.ws, "ZV1064");
    EXPECT_EQ(small.autoRun(sim).status, 0);
    const auto writes = framesOf(sim.log(), "write");
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(writes[0], (std::vector<unsigned>{0x08, 0x00, 0x0A, 0xFF, 0x00, 0x00, 0x02, 0x01}));
    sim.stop();
    EXPECT_EQ(readFile(sim.flashFile()), small.image);
}

TEST(WriteVerify, ABlockRefusedTwiceIsResentWithItsOwnBytesAfterTwoResyncs) {
    const auto layout = flashLayout("ZV1064");
    SmallChip small(makeProgram(layout, 5));
    Simulator sim(small.ws, "ZV1064", {"--answer", "write-data:1=2,2,1"});
    const RunResult r = small.autoRun(sim);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto writes = framesOf(sim.log(), "write");
    ASSERT_GE(writes.size(), 4U);
    EXPECT_EQ(writes[1], writes[2]);
    EXPECT_EQ(writes[2], writes[3]);
    EXPECT_NE(writes[3], writes[4]) << "then the walk goes on with the next block";
    EXPECT_GE(count(sim.log(), "rx resync"), 2U);
    sim.stop();
    EXPECT_EQ(readFile(sim.flashFile()), small.image) << "every attempt carried the block's bytes";
}

TEST(WriteVerify, ABlockRefusedThreeTimesEndsWithCommunicationError) {
    SmallChip small(makeProgram(flashLayout("ZV1064"), 6));
    Simulator sim(small.ws, "ZV1064", {"--answer", "write-data:0=2,2,2"});
    const RunResult r = small.autoRun(sim);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No.011 Communication error"), std::string::npos) << r.err;
    EXPECT_EQ(framesOf(sim.log(), "write").size(), 3U);
    EXPECT_TRUE(noTemporaryFiles(small.ws.bin()));
}

TEST(Auto, AChipThatStaysProgrammedAfterEraseStopsBeforeAnyBlockIsWritten) {
    SmallChip small(makeProgram(flashLayout("ZV1064"), 7));
    Simulator sim(small.ws, "ZV1064", {"--answer", "blank:0=4"});
    const RunResult r = small.autoRun(sim);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("No.014 Blankcheck error"), std::string::npos) << r.err;
    EXPECT_EQ(framesOf(sim.log(), "write").size(), 0U);
}

TEST(Auto, AHangUpDuringTheWriteEndsWithoutHangingAndCleansUp) {
    SmallChip small(makeProgram(flashLayout("ZV1064"), 8));
    Simulator sim(small.ws, "ZV1064", {"--hangup-after", "3000"});
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = small.autoRun(sim);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(r.status, 1);
    const bool readOrWrite = r.err.find("No.016 COM port read error") != std::string::npos ||
                             r.err.find("No.015 COM port write error") != std::string::npos;
    EXPECT_TRUE(readOrWrite) << r.err;
    EXPECT_TRUE(noTemporaryFiles(small.ws.bin()));
    EXPECT_TRUE(fs::exists(small.writeFile)) << "the user's write file is never touched";
}

TEST(Copy, AStartAtOrAboveTheEndGivesOnlyTheHeaderAndTheEnd) {
    Workspace ws;
    Simulator sim(ws, "ZV1064");
    const fs::path out = ws.root() / "empty.mhx";
    const RunResult r = ws.cli({"--chip", "ZV1064", "--port", sim.link(), "download", "copy",
                                "FF1000H", "FF1000H", out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" Copy OK !!"), std::string::npos);
    EXPECT_EQ(readFile(out), "S00700005A4C3437E7\r\nS804000000FB\r\n");
    EXPECT_EQ(framesOf(sim.log(), "read").size(), 0U);
}

} // namespace
} // namespace zelvo::test
