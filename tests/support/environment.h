#pragma once
// Changing the process's environment from a test, the same way on every platform.

#include <optional>
#include <string>

namespace zelvo::test {

/// Sets `name` to `value`, or removes it with nullopt, for this process and the children it
/// starts afterwards.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

} // namespace zelvo::test
