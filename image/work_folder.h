#pragma once
// A run's own working folder inside the program directory, run-PID-XXXXXX/, made when first
// needed: the batch file, the converter's pieces and output, the checked image and the read-back
// file live there, so that runs sharing a program directory never touch each other's files.
//
// One owner at a time (a session, or whoever makes an image without one); not thread-safe.

#include <string>

namespace zelvo {

class WorkFolder {
public:
    /// The folder is made in `programDir` (ending with the separator) on first use.
    explicit WorkFolder(std::string programDir) : programDir_(std::move(programDir)) {}
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    /// Removes the folder (remove()).
    ~WorkFolder() { remove(); }

    /// The folder, ending with the separator; made now when there is none yet. When no folder
    /// can be made, a path that does not exist, so that the files of the run fail with their
    /// own messages (never the program directory itself, where other runs' files are).
    const std::string& path();
    /// Deletes the temporary files in the folder and the folder with whatever else is left in
    /// it (a converter cut short); the next path() makes a new one. A folder that could not be
    /// made loses only the temporary files by those names, and is not tried again.
    void remove();

private:
    std::string programDir_;
    std::string path_;
    bool own_ = false;
};

} // namespace zelvo
