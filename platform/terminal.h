#pragma once
// The terminal a command-line program writes to.

namespace zelvo {

/// True when standard error is a terminal (on Windows a console), where progress is drawn in
/// place.
bool standardErrorIsTerminal();

/// Lets the terminal show the program's texts, which are UTF-8: on Windows the console's output
/// code page becomes UTF-8 until the program ends; nothing to do on POSIX.
void prepareTerminalOutput();

} // namespace zelvo
