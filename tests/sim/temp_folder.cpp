/*
 * Creates a uniquely named folder under the system's temporary directory on construction and
 * deletes it with its contents on destruction.
 */
#include "temp_folder.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace zelvo::simtest {

TempFolder::TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zelvo-sim-test-XXXXXX").string();
    // mkdtemp() writes the chosen name over the X's, so it needs a modifiable, null-terminated
    // buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = buffer.data();
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

} // namespace zelvo::simtest
