#pragma once
// Puts the process's current directory back where it was when the guard was made, so that a test
// that moves it (Search, fatal reports, the temporary files) leaves no trace for the next one.

#include <filesystem>
#include <system_error>

namespace zelvo::test {

class CurrentDirectoryGuard {
public:
    CurrentDirectoryGuard() : saved_(std::filesystem::current_path()) {}
    ~CurrentDirectoryGuard() {
        std::error_code ignored;
        std::filesystem::current_path(saved_, ignored);
    }
    CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
    CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

    const std::filesystem::path& saved() const { return saved_; }

private:
    std::filesystem::path saved_;
};

} // namespace zelvo::test
