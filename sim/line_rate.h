#pragma once
// The line rate the host set on the slave side of the pseudo-terminal, read through the master.

#include <cstdint>
#include <optional>

namespace zelvo::sim {

/// The output rate in bits per second (rates outside the standard table too); nullopt when the
/// settings cannot be read.
std::optional<std::uint32_t> readLineRate(int fd);

} // namespace zelvo::sim
