#pragma once
// A throwaway Wine prefix per test, and runs of Windows programs in it.
//
// Making a prefix takes Wine a while (wineboot), so the suite makes one template per build tree,
// once, under a file lock, and every test gets a copy of it: hard links for the files that Wine
// only reads, real copies of the registry files. Each copy has a wineserver of its own, which the
// destructor ends with everything still running in the prefix.
//
// The template's registry maps COM5, COM6 and COM7 to the files "ttyCOM5", "ttyCOM6" and "ttyCOM7"
// at the top of the prefix (the dosdevices links are relative), so a port is given to a test by
// linking its file to a simulator's pseudo-terminal. A port named in the registry keeps its number
// whatever serial devices the machine has; Wine numbers the ones it finds from COM1 up, skipping
// the named ones.

#include "tests/e2e/e2e_support.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::test {

/// The Windows build's program directory (zelvo-cli.exe and the files beside it).
std::filesystem::path windowsProgramDirectory();

/// Why the Windows programs cannot be run here (no wine, no Windows build), or empty.
std::string whyWindowsProgramsCannotRun();

/// `path` as a Windows program under Wine names it: on drive Z:, with backslashes.
std::string windowsPath(const std::filesystem::path& path);

class WinePrefix {
public:
    /// The COM number the template maps to a file of the prefix, for a test of one board.
    static constexpr int kPort = 5;
    /// How many ports from kPort up the template maps, for a test of several boards.
    static constexpr int kPortCount = 3;

    /// Copies the template (making it first when this build has none). Throws when Wine fails.
    WinePrefix();
    ~WinePrefix();
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /// Makes COM5 of this prefix the device at `device` (a path or a link to one).
    void mapPort(const std::filesystem::path& device) const { mapPort(kPort, device); }
    /// Makes COM`number` of this prefix (kPort up to kPort + kPortCount - 1) the device at
    /// `device`.
    void mapPort(int number, const std::filesystem::path& device) const;
    /// Runs `program` (a Linux path to a Windows executable) under Wine in `cwd`, killed after
    /// `limit`. Standard input is /dev/null; the user interface language is English.
    RunResult run(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& cwd,
                  std::chrono::seconds limit = std::chrono::seconds(120)) const;

private:
    std::filesystem::path path_;
};

} // namespace zelvo::test
