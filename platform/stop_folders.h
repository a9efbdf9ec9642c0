#pragma once
// The working folders of several sessions at once, noted for a second stop request: a table of
// slots that any thread writes and the stop handler reads without a lock. Used by the stop
// handlers of both platforms.

namespace zelvo {

/// Deletes every noted file with `removeFile` and then each noted folder with `removeFolder`
/// (which must only remove an empty one). Async-signal-safe when both are: it reads the table
/// with atomic loads and builds the paths in a buffer on its own stack. A slot that is being
/// written meanwhile is skipped, never read half-written.
void removeNotedFolders(void (*removeFile)(const char* path),
                        void (*removeFolder)(const char* path));

} // namespace zelvo
