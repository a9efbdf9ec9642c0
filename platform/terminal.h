#pragma once
// The terminal a command-line program writes to.

namespace zelvo {

/// True when standard error is a terminal (on Windows a console), where progress is drawn in
/// place.
bool standardErrorIsTerminal();

/// The width of the terminal on standard error in columns; 80 when it cannot be told.
int terminalColumns();
/// The height of the terminal on standard error in rows (on Windows the console window's, not
/// its buffer's); 24 when it cannot be told.
int terminalRows();
/// Lets the terminal show the program's texts, which are UTF-8: on Windows the console's output
/// code page becomes UTF-8 until the program ends, and the console takes the
/// escape sequences that redraw progress lines in place; nothing to do on POSIX.
void prepareTerminalOutput();

} // namespace zelvo
