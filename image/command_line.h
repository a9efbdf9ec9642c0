#pragma once
// A command line of image preparation run as a child: split into words as the Windows start-up
// code splits them, its program found, started in its own process group (which a stop ends as a
// whole) and waited for. The batch file is written for the DOS command interpreter; here our
// batch runner zelvo-batch takes its place.

#include "platform/child_process.h"
#include "platform/clock.h"

#include <string>

namespace zelvo {

/// runCommandLine's result when the child ran and ended (whatever its exit status).
inline constexpr int kChildRan = 100;
/// ... when the system had no memory to start it.
inline constexpr int kChildNoMemory = 300;
/// ... when the program is in no format the system runs.
inline constexpr int kChildBadFormat = 400;

/// Runs `commandLine` and waits for it, then pauses a second on `clock` (the pause the DOS
/// interpreter's callers gave it to settle). The first word "command.com" (any letter case)
/// stands for zelvo-batch in `toolDir`; another program is looked up in `toolDir` (ending with
/// the separator), then along the search path. The child's standard error goes where its
/// standard output goes; `options` may send both to a file and start it in another folder.
/// kChildRan when the child ran; kChildNoMemory, kChildBadFormat or the system's error code when
/// it did not start (programNotFoundError() for a program that is nowhere).
int runCommandLine(const std::string& commandLine, const std::string& toolDir, Clock& clock,
                   ChildOptions options = {});

} // namespace zelvo
