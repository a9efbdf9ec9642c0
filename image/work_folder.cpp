#include "image/work_folder.h"

#include "common/temporary_files.h"
#include "platform/program_locations.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zelvo {
namespace {

std::string runsFolderIn(const std::string& base) {
    return base.empty() ? std::string() : base + std::string(kRunsFolder) + pathSeparator();
}

std::string reasonOf(int error) {
    return std::generic_category().message(error);
}

/// The process number in a folder name run-PID-XXXXXX; 0 for another name.
long processOfFolder(const std::string& name) {
    const std::string rest = name.substr(kRunFolderPrefix.size());
    char* end = nullptr;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    return end != rest.c_str() && *end == '-' ? pid : 0;
}

} // namespace

WorkFolder::WorkFolder(std::string programDir)
    : WorkFolder(std::move(programDir), userStateFolder()) {}

WorkFolder::WorkFolder(std::string programDir, std::string stateDir)
    : programDir_(std::move(programDir)), stateDir_(std::move(stateDir)) {}

bool WorkFolder::isRunsFolder(const std::string& folder, const std::string& programDir,
                              const std::string& stateDir) {
    // Either separator counts where the platform takes both.
    const auto normal = [](std::string path) {
        for (char& c : path) {
            c = isPathSeparator(c) ? pathSeparator() : c;
        }
        if (path.empty() || path.back() != pathSeparator()) {
            path += pathSeparator();
        }
        return path;
    };
    const std::string inside = normal(folder);
    for (const std::string& base : {programDir, stateDir}) {
        const std::string runs = runsFolderIn(base);
        if (!runs.empty() && inside.starts_with(normal(runs))) {
            return true;
        }
    }
    return false;
}

void WorkFolder::removeLeftOverFolders(const std::string& runsFolder) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::directory_iterator it(runsFolder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code statusError;
        // A link is no run's folder: never followed, never removed.
        if (!name.starts_with(kRunFolderPrefix) ||
            !fs::is_directory(it->symlink_status(statusError))) {
            continue;
        }
        const std::string folder = runsFolder + name + pathSeparator();
        FileLock lock = FileLock::take(folder + std::string(kRunLockFile), false);
        bool leftOver = lock.held();
        if (lock.state() == FileLock::State::Missing) {
            // Made a moment ago and not yet locked, or its run died before it could lock it.
            leftOver = !processExists(processOfFolder(name));
        }
        if (leftOver) {
            lock.release(); // on Windows a held lock file could not be deleted
            std::error_code removeError;
            fs::remove_all(it->path(), removeError);
        }
    }
}

std::string WorkFolder::makeIn(const std::string& runsFolder) {
    const std::string pattern =
        std::string(kRunFolderPrefix) + std::to_string(currentProcessId()) + "-";
    if (const int error = makeFolders(runsFolder); error != 0) {
        failures_.push_back({runsFolder + pattern + "XXXXXX", reasonOf(error)});
        return {};
    }
    const auto made = makePrivateDirectory(runsFolder, pattern);
    if (!made) {
        failures_.push_back({runsFolder + pattern + "XXXXXX", reasonOf(errno)});
        return {};
    }
    lock_ = FileLock::take(*made + std::string(kRunLockFile), true);
    if (!lock_.held()) {
        const int error = errno;
        std::error_code removeError;
        std::filesystem::remove_all(*made, removeError);
        failures_.push_back({*made + std::string(kRunLockFile), reasonOf(error)});
        return {};
    }
    return *made;
}

const std::string& WorkFolder::path() {
    if (!path_.empty()) {
        return path_;
    }
    failures_.clear();
    const std::string inProgram = runsFolderIn(programDir_);
    const std::string inState = runsFolderIn(stateDir_);
    // What runs that are gone left behind goes first, in both places (an installed copy's
    // program directory is its state folder: one place then).
    for (const std::string& runs : {inProgram, inState}) {
        if (!runs.empty() && lookUpFile(runs)) {
            removeLeftOverFolders(runs);
        }
    }
    if (!inProgram.empty()) {
        path_ = makeIn(inProgram);
    }
    if (path_.empty() && !inState.empty() && inState != inProgram) {
        path_ = makeIn(inState);
    }
    if (!path_.empty()) {
        failures_.clear();
    }
    return path_;
}

void WorkFolder::remove() {
    if (path_.empty()) {
        return; // nothing was ever made
    }
    deleteTemporaryFiles(path_);
    // The folder is this run's alone (made for it, only its user may enter it): whatever a
    // converter cut short left there goes with it. A link inside is removed, not followed. The
    // lock goes last: until then no other run takes the folder for a dead one's.
    lock_.release();
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    path_.clear();
}

} // namespace zelvo
