#include "tests/support/temp_dir.h"

#include "platform/files.h"

#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace zelvo::test {

TempDir::TempDir() {
    const std::string parent = (std::filesystem::temp_directory_path() / "").string();
    const auto made = makePrivateDirectory(parent, "zelvo-test-");
    if (!made) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    path_ = made->substr(0, made->size() - 1); // without the separator at the end
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    const auto full = path_ / name;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out << content;
    return full.string();
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path programDirectory() {
    return ZELVO_TEST_PROGRAM_DIR;
}

bool leftByARun(const std::filesystem::path& file) {
    static const std::set<std::string> names = {"datafile.txt", "recordfile.txt", "batch.bat",
                                                "_w_o_r_k.1",   "_w_o_r_k.2",     "_w_o_r_k.3",
                                                "_w_o_r_k.4",   "_w_o_r_k.5",     "_w_o_r_k.bin"};
    return names.count(file.filename().string()) != 0;
}

void copyProgramDirectory(const std::filesystem::path& target) {
    std::filesystem::create_directories(target);
    for (const auto& entry : std::filesystem::directory_iterator(programDirectory())) {
        if (entry.is_regular_file() && !leftByARun(entry.path())) {
            std::filesystem::copy_file(entry.path(), target / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
}

} // namespace zelvo::test
