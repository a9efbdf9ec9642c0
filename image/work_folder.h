#pragma once
// A run's own working folder, runs/run-PID-XXXXXX/, made when first needed: the batch file, the
// converter's pieces and output, the checked image and the read-back file live there, so that
// runs never touch each other's files. It is made in runs/ inside the program directory when
// the user can write there, else in runs/ inside the user's state folder; never in a folder
// that another run could share. The run holds the lock of the folder's run.lock while the
// folder is its own: a folder whose lock nobody holds was left by a run that is gone, and the
// next run that makes a folder removes it.
//
// One owner at a time (a session, or whoever makes an image without one); not thread-safe.

#include "platform/files.h"

#include <string>
#include <vector>

namespace zelvo {

/// A place where no working folder could be made, and why.
struct FolderFailure {
    std::string folder; ///< the folder that could not be made (its name pattern)
    std::string reason; ///< the system's words
};

class WorkFolder {
public:
    /// The folder is made in `programDir`'s runs/ on first use, or in `stateDir`'s (the user's
    /// state folder, userStateFolder()). Both end with the separator; an empty one is no place.
    explicit WorkFolder(std::string programDir);
    WorkFolder(std::string programDir, std::string stateDir);
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    /// Removes the folder (remove()).
    ~WorkFolder() { remove(); }

    /// The folder, ending with the separator; made now when there is none yet. Empty when no
    /// folder can be made in either place (failures() says why); it is tried again next time.
    const std::string& path();
    /// Why the last path() that gave nothing could make no folder, one entry per place.
    const std::vector<FolderFailure>& failures() const { return failures_; }
    /// Deletes the temporary files in the folder and the folder with whatever else is left in
    /// it (a converter cut short); the next path() makes a new one.
    void remove();

    /// Whether `folder` is the runs' folder of `programDir` or of `stateDir`, or lies inside
    /// one: a place that shows runs' working folders, where no file dialog opens.
    static bool isRunsFolder(const std::string& folder, const std::string& programDir,
                             const std::string& stateDir);

    /// Removes the working folders in `runsFolder` (ending with the separator) that belong to
    /// no live run: their lock is free, or, a folder without a lock file (one that is being
    /// made), whose process number no process has.
    static void removeLeftOverFolders(const std::string& runsFolder);

private:
    /// The folder made in `runsFolder`, or empty with the failure noted.
    std::string makeIn(const std::string& runsFolder);

    std::string programDir_;
    std::string stateDir_;
    std::string path_;
    FileLock lock_;
    std::vector<FolderFailure> failures_;
};

} // namespace zelvo
