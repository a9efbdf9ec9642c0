#pragma once
// Writes a whole file so that it appears complete or not at all.

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

namespace zelvo::hxcv {

/// Writes `bytes` to a new temporary file beside `target` and renames it onto `target`, which an
/// older file of that name gives way to. On failure the temporary file is removed again and the
/// error returned; `target` is then left as it was.
std::error_code replaceFile(const std::filesystem::path& target,
                            std::span<const std::uint8_t> bytes);

} // namespace zelvo::hxcv
