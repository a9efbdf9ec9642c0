// The batch file: four header lines with the program directory, then the conversion lines of
// the chip's start address, every line ending with CR LF.

#include "tests/batch/program_dir_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the CR LF pairs as they are on disk, since the tests compare and count them.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The conversion lines are those after the four header lines, without their line ends; an empty
// list expects the header alone.
struct BatchCase {
    std::int32_t startAddress;
    std::vector<std::string> conversionLines;
};

// The eleven lines that the starts 0xFC0000 and 0xFC8000 share; they differ in the ranges of
// pieces 1 and 3. The copies append in address order, 1+2, then 3, then 4, and the result stays in
// _w_o_r_k.5, which no line deletes.
std::vector<std::string> fullChipLines(const std::string& first, const std::string& third) {
    return {"hxcv %1 -ran " + first + " -o _w_o_r_k.1",
            "hxcv %1 -ran 0xfd0000 -o _w_o_r_k.2",
            "hxcv %1 -ran " + third + " -o _w_o_r_k.3",
            "hxcv %1 -ran 0xff0000 -o _w_o_r_k.4",
            "copy/b _w_o_r_k.1+_w_o_r_k.2 _w_o_r_k.5",
            "copy/b _w_o_r_k.5+_w_o_r_k.3 _w_o_r_k.5",
            "copy/b _w_o_r_k.5+_w_o_r_k.4 _w_o_r_k.5",
            "del _w_o_r_k.1",
            "del _w_o_r_k.2",
            "del _w_o_r_k.3",
            "del _w_o_r_k.4"};
}

// The static inside the function is built on first use, so the list is ready when
// INSTANTIATE_TEST_SUITE_P asks for its size during static initialisation. In the row for 0xF90000
// the order of lines matters: pieces 2 and 3 are merged into piece 1 before their names are used
// again for 0xfd0000 and 0xfe0000.
const std::vector<BatchCase>& batchCases() {
    static const std::vector<BatchCase> cases = {
        {0xFF0000, {"hxcv %1 -ran 0xff0000 -o _w_o_r_k.5"}},
        {0xFE0000,
         {"hxcv %1 -ran 0xfe0000 -o _w_o_r_k.3", "hxcv %1 -ran 0xff0000 -o _w_o_r_k.4",
          "copy/b _w_o_r_k.3+_w_o_r_k.4 _w_o_r_k.5", "del _w_o_r_k.3", "del _w_o_r_k.4"}},
        {0xFC0000, fullChipLines("0xfc0000", "0xfe0000")},
        {0xFC8000, fullChipLines("0xfc8000,0xfcffff", "0xfe8000,0xfeffff")},
        {0xF90000,
         {"hxcv %1 -ran 0xf90000 -o _w_o_r_k.1", "hxcv %1 -ran 0xfa0000 -o _w_o_r_k.2",
          "hxcv %1 -ran 0xfb0000 -o _w_o_r_k.3", "copy/b _w_o_r_k.1+_w_o_r_k.2 _w_o_r_k.1",
          "copy/b _w_o_r_k.1+_w_o_r_k.3 _w_o_r_k.1", "hxcv %1 -ran 0xfd0000 -o _w_o_r_k.2",
          "hxcv %1 -ran 0xfe0000 -o _w_o_r_k.3", "hxcv %1 -ran 0xff0000 -o _w_o_r_k.4",
          "copy/b _w_o_r_k.1+_w_o_r_k.2 _w_o_r_k.5", "copy/b _w_o_r_k.5+_w_o_r_k.3 _w_o_r_k.5",
          "copy/b _w_o_r_k.5+_w_o_r_k.4 _w_o_r_k.5", "del _w_o_r_k.1", "del _w_o_r_k.2",
          "del _w_o_r_k.3", "del _w_o_r_k.4"}},
        // Any other start address: the header only.
        {0xFD0000, {}},
        {0, {}},
        {0xFF0001, {}},
    };
    return cases;
}

// The parameter is an index into batchCases(), so a new row there is tested without any change to
// the instantiation.
class WriteBatchFileTest : public ProgramDirTest,
                           public ::testing::WithParamInterface<std::size_t> {
protected:
    // Builds the whole expected file, so a missing, extra or reordered line fails the comparison.
    // programDir() ends with '/', so the PATH line has the form "SET PATH=.../bin/;%PATH%".
    // runPath() asks the session for its folder, which differs from run to run and so cannot be a
    // literal.
    std::string expectedText(const BatchCase& c, const std::string& qzlang) {
        // The batch file changes to this run's own folder, where its pieces are made.
        std::vector<std::string> lines = {"cd " + runPath().string(),
                                          "SET PATH=" + programDir() + ";%PATH%",
                                          "SET QZTOOL=" + programDir(), "SET QZLANG=" + qzlang};
        lines.insert(lines.end(), c.conversionLines.begin(), c.conversionLines.end());
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\r\n";
        }
        return text;
    }
};

TEST_P(WriteBatchFileTest, HoldsTheHeaderAndTheConversionLinesOfTheStartAddress) {
    const BatchCase& c = batchCases()[GetParam()];
    // The flash size is the same for all rows, so the start address alone accounts for the
    // different lines.
    selectChip(c.startAddress, 0x20000);
    // The current folder is moved away from the run's folder, so a file written relative to it
    // would not be found at runPath(). The fixture's guard moves it back.
    fs::current_path(workPath());
    session().WriteBatchFile();
    EXPECT_EQ(fs::current_path(), workPath()) << "the process's current folder is not touched";
    EXPECT_EQ(readText(runPath() / "batch.bat"), expectedText(c, "ASCII"));
}

// Range leaves out its end, so the eight rows give the indices 0 to 7.
INSTANTIATE_TEST_SUITE_P(StartAddresses, WriteBatchFileTest,
                         ::testing::Range(std::size_t{0}, batchCases().size()));

// Four header lines and five for this start: two conversions, one copy and two deletions. Equal
// counts of CR and LF, with no empty line, check the line ends apart from the wording.
TEST_F(ProgramDirTest, BatchFileForTwoBanksHasNineLines) {
    selectChip(0xFE0000, 0x20000);
    session().WriteBatchFile();
    const std::string text = readText(runPath() / "batch.bat");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 9);
    EXPECT_EQ(text.find("\r\n\r\n"), std::string::npos);
}

// The start 0xFD0000 yields the header alone. The old text must be gone and the file must begin
// with the header's "cd ", which rules out both appending and leaving the file as it was.
TEST_F(ProgramDirTest, AnOldBatchFileIsReplaced) {
    std::ofstream(runPath() / "batch.bat") << "del *\r\nSOMETHING OLD AND LONGER THAN NEW\r\n";
    selectChip(0xFD0000, 0x10000);
    session().WriteBatchFile();
    EXPECT_EQ(readText(runPath() / "batch.bat").find("OLD"), std::string::npos);
    EXPECT_TRUE(readText(runPath() / "batch.bat").starts_with("cd "));
}

TEST_F(ProgramDirTest, ABatchFileThatCannotBeCreatedEndsTheProcess) {
    // A folder of that name can neither be deleted as a file nor replaced.
    fs::create_directories(runPath() / "batch.bat");
    // Created first, so that its absence at the end shows that the cleanup ran.
    std::ofstream(runPath() / "_w_o_r_k.5") << "left over";
    selectChip(0xFF0000, 0x10000);
    // The end of the process reaches the test as an exception, so the reports and messages can
    // still be examined afterwards.
    EXPECT_THROW(session().WriteBatchFile(), ProcessEnded);
    // An ASSERT, because the next lines index the first report. Its id, 220, is not the number 017
    // that the message shows, so both are checked.
    ASSERT_EQ(session().reports().size(), 1U);
    EXPECT_EQ(session().reports()[0].id, 220);
    EXPECT_EQ(session().reports()[0].severity, Severity::Fatal);
    EXPECT_EQ(view.messageTexts().at(0),
              "ERROR !!\n  No.017 File access error\n This program abort by fatal error.");
    // The fatal report cleans up the temporary files of the program directory.
    EXPECT_FALSE(fs::exists(runPath() / "_w_o_r_k.5"));
}

} // namespace
} // namespace zelvo::test
