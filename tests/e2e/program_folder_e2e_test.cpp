// A program folder whose name holds the batch language's characters: ';' (the search path's
// separator) and '%' (its variables, arguments and escape). zelvo-cli of that folder programs the
// chip with the image its own converter made, and never runs an hxcv found elsewhere.

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/srecord_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

class ProgramFolder : public ::testing::TestWithParam<const char*> {};

TEST_P(ProgramFolder, WithSemicolonsAndPercentSignsUsesItsOwnConverter) {
    Workspace ws;
    const fs::path folder = ws.root() / GetParam();
    copyProgramDirectory(ws.bin(), folder);
    // Decoys where a search path split at ';' leads ("R&D") and at the front of PATH.
    const fs::path marker = ws.root() / "decoy-ran";
    for (const fs::path& dir : {ws.root() / "R&D", ws.root() / "early"}) {
        fs::create_directories(dir);
        std::ofstream(dir / "hxcv")
            << "#!/bin/sh\necho \"$0\" >> '" << marker.string() << "'\nexit 0\n";
        fs::permissions(dir / "hxcv", fs::perms::owner_all);
    }
    const char* inherited = std::getenv("PATH");
    const std::string path = "PATH=" + (ws.root() / "early").string() + ":" +
                             (inherited != nullptr ? inherited : "/usr/bin:/bin");

    const auto layout = flashLayout("ZV1064");
    const Program program = makeProgram(layout, 71);
    const std::string writeFile = ws.write("prog.mhx", toSRecords(program));
    Simulator sim(folder, ws.root(), "ZV1064", {});
    const RunResult run = runProgram(
        folder / "zelvo-cli",
        ws.withFirstClock({"--chip", "ZV1064", "--port", sim.link(), "--write", writeFile, "auto"}),
        ws.root(), std::chrono::seconds(120), {"LANG=C", "LC_ALL=C", path});

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(" All OK !!"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(marker)) << "a decoy converter ran: " << readFile(marker);
    EXPECT_EQ(runFolders(folder), std::vector<std::string>{});
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(readFile(sim.flashFile()) == toImage(program, layout))
        << "the chip does not hold the write file";
    EXPECT_TRUE(readFile(ws.root() / "prog.BIN") == toImage(program, layout));
}

// "%PATH%" would put the whole search path, with the decoy at its front, where the folder is.
INSTANTIATE_TEST_SUITE_P(Names, ProgramFolder,
                         ::testing::Values("R&D; 100%_x% tools", "R&D; %PATH% tools", "%%1 %1"),
                         [](const auto& param) { return "folder" + std::to_string(param.index); });

} // namespace
} // namespace zelvo::test
