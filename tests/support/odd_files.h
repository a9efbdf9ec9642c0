#pragma once
// Things at a path that are no plain file, of the kinds this platform can make: a program that
// reads or replaces a file must leave them alone.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zelvo::test {

struct OddFile {
    const char* name;
    std::function<void(const std::filesystem::path&)> make; ///< makes one at the path
};

/// On POSIX a symbolic link to /dev/zero (endless), a FIFO (blocks) and a folder; on Windows a
/// folder.
std::vector<OddFile> oddFileKinds();

/// A folder name with blanks and the characters a shell acts on that this platform's file names
/// may hold ('|' on POSIX, '^' on Windows, where '|' is no character of a name).
std::string shellCharactersName();

} // namespace zelvo::test
