#include "tests/support/odd_files.h"

namespace zelvo::test {

std::vector<OddFile> oddFileKinds() {
    // Symbolic links need a privilege, and there are no FIFOs in the file system.
    return {
        {"Folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
    };
}

std::string shellCharactersName() {
    return "my work $(touch x); a^b & `c` 100%";
}

} // namespace zelvo::test
