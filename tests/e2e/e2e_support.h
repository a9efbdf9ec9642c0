#pragma once
// End-to-end helpers: a program directory copied to a fresh folder, the chip simulator on a
// pseudo-terminal inside it, and runs of zelvo-cli with their output and exit status.

#include "tests/support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zelvo::test {

struct RunResult {
    int status = -1; ///< exit status, or -1 when killed after the time limit
    std::string out;
    std::string err;
};

/// Runs `program` with `args` in `cwd`, with `env` added to the environment; kills it after
/// `limit`. Standard input is the file `input`, /dev/null when that is empty.
RunResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd, std::chrono::seconds limit,
                     const std::vector<std::string>& env = {},
                     const std::filesystem::path& input = {});

/// A test folder with its own copy of the program directory.
class Workspace {
public:
    Workspace();
    const std::filesystem::path& root() const { return temp_.path(); }
    /// The copied program directory (executables, CHIPDEF.INI, loaders).
    std::filesystem::path bin() const { return root() / "bin"; }
    std::string write(const std::string& name, const std::string& content) const {
        return temp_.write(name, content);
    }
    std::string read(const std::string& name) const { return temp_.read(name); }
    /// zelvo-cli of the copied program directory. With --chip and no --clock, the chip's first
    /// clock is added (the command line requires one where the chip has several).
    RunResult cli(const std::vector<std::string>& args,
                  std::chrono::seconds limit = std::chrono::seconds(120)) const;
    /// `args` with the chip's first clock added where --chip comes without --clock.
    std::vector<std::string> withFirstClock(const std::vector<std::string>& args) const;
    /// zelvo-cli with exactly `args`.
    RunResult cliExactly(const std::vector<std::string>& args,
                         std::chrono::seconds limit = std::chrono::seconds(120)) const;
    /// zelvo-cli with exactly `args`, its standard input the text `input` (from a file).
    RunResult cliWithInput(const std::vector<std::string>& args, const std::string& input,
                           std::chrono::seconds limit = std::chrono::seconds(120)) const;

private:
    TempDir temp_;
};

/// zelvo-sim serving a pseudo-terminal at `link()`; stopped when destroyed.
class Simulator {
public:
    Simulator(const Workspace& ws, const std::string& chip, std::vector<std::string> options = {},
              const std::string& name = "sim");
    /// The zelvo-sim of `programDir` with its files in `runDir` (tty, flash.bin, sim.out) and no
    /// frame log, so that a timed run pays for none.
    Simulator(const std::filesystem::path& programDir, const std::filesystem::path& runDir,
              const std::string& chip, std::vector<std::string> options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    const std::string& link() const { return link_; }
    const std::filesystem::path& flashFile() const { return flash_; }
    const std::filesystem::path& logFile() const { return log_; }
    /// The simulator's frame log so far.
    std::string log() const;
    /// What it printed (standard output and error).
    std::string output() const;
    /// Stops the simulator (it saves its flash file) and returns its exit status; kills it when
    /// it has not ended within `limit`.
    int stop(std::chrono::seconds limit = std::chrono::seconds(5));
    bool running() const { return pid_ > 0; }

private:
    void start(const std::filesystem::path& programDir, const std::string& chip,
               const std::vector<std::string>& options);

    pid_t pid_ = -1;
    std::string link_;
    std::filesystem::path flash_;
    std::filesystem::path log_;
    std::filesystem::path out_;
};

/// How many frames of `kind` ("erase", "write", ...) the simulator's log says the chip received.
int framesHeard(const std::string& log, const std::string& kind);
/// The 512-byte blocks of an image that hold something other than 0xFF.
int dataBlocks(const std::string& image);
/// The runs' own working folders left in a program directory, relative to it: those in its
/// runs/ ("runs/run-...") and any beside the programs ("run-...", where they once were).
std::vector<std::string> runFolders(const std::filesystem::path& programDir);
/// Reads a whole file as bytes.
std::string readFile(const std::filesystem::path& path);

/// The frames of one kind that the simulator's frame log `log` says it received, each as its
/// bytes, in order.
std::vector<std::vector<unsigned>> framesOf(const std::string& log, const std::string& kind);
/// Writes bytes to a file; false when it could not.
bool writeFile(const std::filesystem::path& path, const std::string& bytes);
/// Copies the program directory `source` into `target` as copyProgramDirectory does the build's.
void copyProgramDirectory(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace zelvo::test
