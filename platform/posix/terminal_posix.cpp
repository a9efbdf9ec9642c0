#include "platform/terminal.h"

#include <unistd.h>

namespace zelvo {

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void prepareTerminalOutput() {}

} // namespace zelvo
