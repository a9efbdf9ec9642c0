#pragma once
// SHA-256 of a run of bytes, for telling whether a file is still the one an image was made from.
// Incremental: update() any number of times, then hex() once. No allocation, no I/O.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvo {

class Sha256 {
public:
    Sha256();
    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    /// The digest as 64 lower-case hexadecimal digits. Ends the computation.
    std::string hex();

private:
    void block(const std::uint8_t* bytes);

    std::array<std::uint32_t, 8> state_{};
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t totalBytes_ = 0;
};

/// The digest of `bytes` in one call.
std::string sha256Hex(std::string_view bytes);

} // namespace zelvo
