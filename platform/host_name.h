#pragma once
// The name of this machine, for records that say where something was done.

#include <string>

namespace zelvo {

/// The machine's host name as the system gives it (on Windows its DNS host name, else its
/// NetBIOS name); empty when the system tells none.
std::string hostName();

} // namespace zelvo
