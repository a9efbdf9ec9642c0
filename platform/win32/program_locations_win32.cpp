// Program locations on Windows. A copy that the installer put into place has a file
// zelvo.installed beside the executable; any other copy (a build tree, an unpacked zip) keeps
// everything in its own folder.
#include "platform/program_locations.h"

#include "platform/files.h"

#include <windows.h>

#include <cstdlib>

namespace zelvo {
namespace {

/// The file the installer writes beside the programs.
constexpr const char* kInstalledMarker = "zelvo.installed";

std::string withSeparator(std::string dir) {
    if (!dir.empty() && !isPathSeparator(dir.back())) {
        dir += '\\';
    }
    return dir;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

/// Makes `dir` and its parents; the drive or share it starts with is taken as given.
void makeDirectories(const std::string& dir) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || isPathSeparator(dir[pos])) {
            const std::string part = dir.substr(0, pos);
            if (!part.empty() && part.back() != ':' && !isPathSeparator(part.back())) {
                CreateDirectoryA(part.c_str(), nullptr); // an existing one is no error
            }
        }
    }
}

} // namespace

ProgramLocations locateProgramFrom(const std::string& executableDir, const std::string&,
                                   const std::string& configHome, const std::string& stateHome) {
    const std::string exe = withSeparator(executableDir);
    ProgramLocations where;
    where.toolDir = exe;
    const bool installed = lookUpFile(exe + kInstalledMarker).has_value();
    if (!installed || configHome.empty() || stateHome.empty()) {
        where.programDir = exe;
        where.dataDirs = {exe};
        return where;
    }
    where.dataDirs = {withSeparator(configHome) + "Zelvo\\", exe};
    where.programDir = userStateFolderFrom({}, stateHome);
    return where;
}

std::string userStateFolderFrom(const std::string&, const std::string& stateHome) {
    return stateHome.empty() ? std::string() : withSeparator(stateHome) + "Zelvo\\";
}

std::string userStateFolder() {
    return userStateFolderFrom({}, environment("LOCALAPPDATA"));
}

ProgramLocations locateProgram() {
    ProgramLocations where = locateProgramFrom(executableDirectory(), environment("USERPROFILE"),
                                               environment("APPDATA"), environment("LOCALAPPDATA"));
    makeDirectories(where.programDir);
    return where;
}

} // namespace zelvo
