#pragma once
// Requests from outside to stop a command-line program: on POSIX the signals SIGINT (Ctrl-C),
// SIGTERM and SIGHUP; on Windows Ctrl-C, Ctrl-Break and the closing of the console window (or
// the end of the user's session).
//
// The first request is only noted: the program looks at stopRequest() at its next convenient
// point and ends in good order there. The handler also ends the child process groups
// (stopChildGroups()), so that a program waiting for a child is not kept waiting. A second
// request before that point ends the process from the handler itself: it kills the child
// groups, deletes the files noted with noteFilesToRemoveOnStop() and then their folder (only
// when it is empty), ends a progress line drawn in place with a line end on standard error, and
// ends the process with the status 128 + the first request's number.

#include <cstddef>
#include <string>
#include <vector>

namespace zelvo {

/// How many files, and how long a path (in bytes), noteFilesToRemoveOnStop() keeps.
inline constexpr std::size_t kMaxStopFiles = 16;
inline constexpr std::size_t kMaxStopPathBytes = 4096;

/// Installs the handler for the stop requests. On POSIX a signal that was ignored when the
/// program started (a run started with nohup, or in the background of a shell without job
/// control) stays ignored; on Windows so does Ctrl-C for a process started with it disabled.
void catchStopRequests();

/// The number of the first stop request that came (the signal's number: 128 + it is the exit
/// status of a stopped run); 0 while none came. From any thread.
int stopRequest();

/// A request's name for messages: "SIGINT", "SIGTERM", "SIGHUP" on POSIX; "Ctrl-C",
/// "Ctrl-Break", "the console's closing" on Windows.
const char* stopRequestName(int request);

/// Notes the full paths of the files, and the folder, that a second request deletes (at most
/// kMaxStopFiles files; a path of kMaxStopPathBytes bytes or more is not noted). The handler
/// never sees half a list. Not to be called from two threads at once.
void noteFilesToRemoveOnStop(const std::vector<std::string>& files, const std::string& folder);

/// How many working folders noteFolderToRemoveOnStop() keeps: one per board of a gang.
inline constexpr std::size_t kMaxStopFolders = 65;
/// For several sessions at once: a second request also deletes the files named `names` (the
/// same for every slot, at most kMaxStopFiles) in `folder` (ending with the separator), and then
/// the folder when it is empty. `slot` (below kMaxStopFolders) is the session's own; an empty
/// `folder` clears it. From any thread, one thread per slot; the handler never sees half a path.
void noteFolderToRemoveOnStop(std::size_t slot, const std::string& folder,
                              const std::vector<std::string>& names);
/// A reader of the output that goes away (a pager, "| head"), or a file that reaches the size
/// limit of the process, makes the writes fail instead of ending the process (on POSIX SIGPIPE
/// and SIGXFSZ are ignored, and the write fails with EPIPE or EFBIG; Windows has neither
/// signal). Child processes started afterwards keep them ignored.
void ignoreLostReaders();

} // namespace zelvo
