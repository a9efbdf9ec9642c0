// What goes over the line in a whole run, kept as a checked-in file: zelvo-cli runs auto,
// read-compare and copy against zelvo-sim, and the simulator's frame log (every frame and data
// phase received, every answer queued), the run's output and the copied file must equal the
// golden ones byte for byte. A change of any byte on the line shows as a diff;
// ZELVO_UPDATE_GOLDEN=1 rewrites the files (then review the diff).

#include "image/sha256.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/srecord_files.h"
#include "tests/support/golden_file.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace zelvo::test {
namespace {

constexpr const char* kChip = "EXAMPLE16";

/// `text` with every `from` replaced.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

/// The log with each long line (a data phase, a read answer) cut to its start and the digest of
/// the whole line, so that the golden file stays readable and every byte still counts.
std::string summarisedLog(const std::string& log) {
    constexpr std::size_t kKept = 96;
    std::string out;
    for (const std::string& line : splitLines(log)) {
        if (line.size() <= 2 * kKept) {
            out += line + "\n";
        } else {
            out += line.substr(0, kKept) + " ... [" + std::to_string(line.size()) +
                   " chars, sha256 " + sha256Hex(line).substr(0, 16) + "]\n";
        }
    }
    return out;
}

GoldenFile golden(const std::string& name) {
    return GoldenFile(std::string(ZELVO_E2E_GOLDEN_DIR) + "/" + name);
}

TEST(LineGolden, AutoReadCompareAndCopyPutTheSameBytesOnTheLine) {
    Workspace ws;
    Simulator sim(ws, kChip);
    const std::string writeFile =
        ws.write("fw.mhx", toSRecords(makeProgram(flashLayout(kChip), 7)));
    const std::string copied = (ws.root() / "copy.mhx").string();
    const RunResult run = ws.cliExactly({"--chip", kChip, "--clock", "8MHz", "--port", sim.link(),
                                         "--write", writeFile, "--lang", "en", "auto",
                                         "read-compare", "copy", "FF0000H", "FF1000H", copied});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(golden("auto_read_compare_copy.sim.log").matches(summarisedLog(sim.log())));
    // The progress lines' times since their operation began differ from run to run.
    const std::string output =
        "stdout:\n" + run.out + "stderr:\n" +
        std::regex_replace(run.err, std::regex(R"(%  \d+:\d\d\.\d\n)"), "%  <time>\n");
    EXPECT_TRUE(golden("auto_read_compare_copy.out")
                    .matches(replaced(output, ws.root().string(), "<dir>")));
    EXPECT_TRUE(golden("auto_read_compare_copy.copy.mhx").matches(readFile(copied)));
}

} // namespace
} // namespace zelvo::test
