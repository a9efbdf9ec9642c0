#pragma once
// Text helpers every layer uses; plain code, the same on every platform.

#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

/// The pieces of `text` between `separator`s, in order, empty pieces left out.
std::vector<std::string> splitSkippingEmpty(std::string_view text, char separator);

/// Equal but for the case of the letters A-Z: names of sections, keys, chips, clocks, programs
/// and variables are compared so, whatever the process's locale.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

} // namespace zelvo
