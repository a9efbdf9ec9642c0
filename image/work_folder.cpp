#include "image/work_folder.h"

#include "common/temporary_files.h"
#include "platform/files.h"

#include <filesystem>
#include <system_error>

namespace zelvo {

const std::string& WorkFolder::path() {
    if (path_.empty()) {
        const std::string prefix =
            std::string(kRunFolderPrefix) + std::to_string(currentProcessId()) + "-";
        if (auto made = makePrivateDirectory(programDir_, prefix)) {
            path_ = std::move(*made);
            own_ = true;
        } else {
            path_ = programDir_ + std::string(kRunFolderPrefix) + "unavailable/";
        }
    }
    return path_;
}

void WorkFolder::remove() {
    if (path_.empty()) {
        return; // nothing was ever made
    }
    deleteTemporaryFiles(path_);
    if (own_) {
        // The folder is this run's alone (made for it, only its user may enter it): whatever a
        // converter cut short left there goes with it. A link inside is removed, not followed.
        std::error_code error;
        std::filesystem::remove_all(path_, error);
        path_.clear();
        own_ = false;
    }
}

} // namespace zelvo
