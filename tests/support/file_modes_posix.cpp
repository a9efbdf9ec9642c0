/*
 * Reads mode bits with stat() and holds the umask or the file size limit at a test's value for an
 * object's life. Both settings belong to the whole process, not to one thread.
 */
#include "tests/support/file_modes.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace zelvo::test {

std::optional<unsigned> permissionBits(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<unsigned>(st.st_mode & 0777);
}

ScopedUmask::ScopedUmask(unsigned mask) : previous_(::umask(static_cast<mode_t>(mask))) {}

ScopedUmask::~ScopedUmask() {
    ::umask(static_cast<mode_t>(previous_));
}

bool ScopedFileSizeLimit::available() {
    return true;
}

ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    previous_ = limit.rlim_cur;
    // SIGXFSZ ends a process by default; ignored, it lets the oversized write fail with EFBIG.
    // Only the soft limit is lowered, so the destructor can raise it again without privileges.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(previous_);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previousHandler_);
}

} // namespace zelvo::test
