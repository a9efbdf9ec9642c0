/*
 * Reports that there are no permission bits and no file size limit, and makes both guards do
 * nothing, so tests can skip those checks.
 */
#include "tests/support/file_modes.h"

namespace zelvo::test {

std::optional<unsigned> permissionBits(const std::filesystem::path&) {
    return std::nullopt; // access lists, not mode bits
}

ScopedUmask::ScopedUmask(unsigned) {}

ScopedUmask::~ScopedUmask() = default;

bool ScopedFileSizeLimit::available() {
    return false;
}

ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t) {}

ScopedFileSizeLimit::~ScopedFileSizeLimit() = default;

} // namespace zelvo::test
