#pragma once
// The window program's own options. --help and --version print their text and end the program
// before the toolkit starts: they must work where no window can open (a terminal over ssh, a
// script, a build machine without a display). Every other argument is left to the toolkit.

#include "messages/severity.h"

#include <optional>
#include <string>
#include <vector>

namespace zelvo {

/// Which window reads the arguments: the Qt one also passes the toolkit's options on.
enum class WindowToolkit { Qt, Win32 };

/// The text the window program prints in place of opening the window, when `arguments` (the
/// command line without the program's name) ask for one: the usage for -h or --help, the
/// version line for --version (the first of them wins); nullopt when the window is to open. The
/// text ends with a line end.
std::optional<std::string> windowCommandLineText(const std::vector<std::string>& arguments,
                                                 Language language, WindowToolkit toolkit);

} // namespace zelvo
