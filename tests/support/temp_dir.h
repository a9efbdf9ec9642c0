#pragma once
// A fresh folder per test, removed afterwards; optionally a copy of the program directory.

#include <filesystem>
#include <string>

namespace zelvo::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /// The folder as a text ending with '/'.
    std::string dir() const { return path_.string() + "/"; }
    /// Writes `content` to `name` inside the folder; returns the full path.
    std::string write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;

private:
    std::filesystem::path path_;
};

/// The build's program directory (executables, CHIPDEF.INI, loaders).
std::filesystem::path programDirectory();

/// Files that a run of the programs leaves in the program directory (the demo, a user): the
/// remembered settings and the temporary files. Copies of the program directory leave them out.
bool leftByARun(const std::filesystem::path& file);

/// Copies what the build put into the program directory into `target` (for tests that write
/// files there).
void copyProgramDirectory(const std::filesystem::path& target);

} // namespace zelvo::test
