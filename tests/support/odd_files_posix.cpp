#include "tests/support/odd_files.h"

#include <stdexcept>
#include <sys/stat.h>

namespace zelvo::test {

std::vector<OddFile> oddFileKinds() {
    return {
        {"LinkToDevZero",
         [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"Fifo",
         [](const std::filesystem::path& p) {
             if (::mkfifo(p.c_str(), 0644) != 0) {
                 throw std::runtime_error("cannot make a FIFO");
             }
         }},
        {"Folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
    };
}

std::string shellCharactersName() {
    return "my work $(touch x); a|b & `c` 100%";
}

} // namespace zelvo::test
