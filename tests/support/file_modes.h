#pragma once
// What a file's permissions are and what limits a new file, where the platform has such things
// (POSIX); elsewhere the checks of them are left out.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zelvo::test {

/// The permission bits of `path` (0777 at most), or nullopt where files have none (Windows).
std::optional<unsigned> permissionBits(const std::filesystem::path& path);

/// Sets the umask for the life of the object (nothing to do where there is none).
class ScopedUmask {
public:
    explicit ScopedUmask(unsigned mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    unsigned previous_ = 0;
};

/// Lets files of this process grow to `bytes` at most while it lives, as a full disk would: a
/// write beyond fails (the signal that would end the process is ignored meanwhile).
class ScopedFileSizeLimit {
public:
    /// False where a process cannot limit its files (Windows).
    static bool available();
    explicit ScopedFileSizeLimit(std::uint64_t bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    std::uint64_t previous_ = 0;
    void (*previousHandler_)(int) = nullptr;
};

} // namespace zelvo::test
