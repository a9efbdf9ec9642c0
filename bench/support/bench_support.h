#pragma once
// What the benchmarks that time zelvo-cli against the paced simulator share: a fresh folder with
// its own copy of the program directory, the simulator started in a run's folder, zelvo-cli runs
// timed from start to exit, the image made before the timed runs, and the machine's load.

#include "tests/e2e/e2e_support.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zelvo::bench {

/// A benchmark's temporary folder: its copy of the program directory and a folder for each run.
struct Folder {
    std::filesystem::path root;
    std::filesystem::path programDir; ///< the copy, root/bin
    int runs = 0;                     ///< the run folders made so far
};

/// Makes TMP/zelvo-NAME-bench-XXXXXX and copies the program directory `sourceDir` into its bin;
/// false after printing why when it could not, or when the copy lacks zelvo-cli or zelvo-sim.
bool makeFolder(Folder& folder, const std::string& name, const std::filesystem::path& sourceDir);

/// The folder of the next run, root/run-N, made.
std::filesystem::path nextRunFolder(Folder& folder);

/// zelvo-cli of the folder's copy with `args`, run from the root in the C locale, so that what it
/// prints reads the same on every machine.
test::RunResult runCli(const Folder& folder, const std::vector<std::string>& args,
                       std::chrono::seconds limit);

struct TimedRun {
    test::RunResult result;
    double wall = 0; ///< seconds from the start of zelvo-cli to its exit
};

/// runCli timed, with room for the slowest run a benchmark makes; what zelvo-cli printed (both
/// streams) is then saved in `outputFile`, out of the timed part.
TimedRun timedCli(const Folder& folder, const std::vector<std::string>& args,
                  const std::filesystem::path& outputFile);

/// zelvo-sim of the folder's copy with its files in `runDir` (made if need be); null with `why`
/// set when it did not start.
std::unique_ptr<test::Simulator> startSimulator(const Folder& folder,
                                                const std::filesystem::path& runDir,
                                                const std::string& chip,
                                                std::vector<std::string> options, std::string& why);

/// Makes the image of `writeFile` with the product itself before any timed run, so that no timed
/// run includes the converter: an auto run on a port that does not exist converts the file, then
/// stops at the download. What it printed is saved in `outputFile`. False after printing why when
/// zelvo-cli did not start or `imageFile` does not then hold `image`.
bool prepareImage(const Folder& folder, const std::string& chip, const std::string& clock,
                  const std::filesystem::path& writeFile, const std::filesystem::path& imageFile,
                  const std::string& image, const std::filesystem::path& outputFile);

/// The load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
std::string loadAverage();

/// Keeps the folder, and says where it is, or removes it.
void keepOrRemove(const Folder& folder, bool keep);

} // namespace zelvo::bench
