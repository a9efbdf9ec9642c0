#include "platform/program_locations.h"

#include "platform/files.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo {
namespace {

std::string withSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') {
        dir += '/';
    }
    return dir;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

/// Makes `dir` and its parents (mode 0700 for what it creates).
void makeDirectories(const std::string& dir) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            ::mkdir(dir.substr(0, pos).c_str(), 0700);
        }
    }
}

} // namespace

ProgramLocations locateProgramFrom(const std::string& executableDir, const std::string& home,
                                   const std::string& configHome, const std::string& stateHome) {
    const std::string exe = withSlash(executableDir);
    ProgramLocations where;
    where.toolDir = exe;
    if (lookUpFile(exe + "CHIPDEF.INI") || home.empty()) {
        where.programDir = exe;
        where.dataDirs = {exe};
        return where;
    }
    // PREFIX/bin/ → PREFIX/share/zelvo/
    std::string prefix = exe.substr(0, exe.size() - 1);
    prefix = prefix.substr(0, prefix.rfind('/') + 1);
    const std::string config = withSlash(configHome.empty() ? home + "/.config" : configHome);
    where.dataDirs = {config + "zelvo/", prefix + "share/zelvo/"};
    where.programDir = userStateFolderFrom(home, stateHome);
    return where;
}

std::string userStateFolderFrom(const std::string& home, const std::string& stateHome) {
    if (stateHome.empty() && home.empty()) {
        return {};
    }
    return withSlash(stateHome.empty() ? home + "/.local/state" : stateHome) + "zelvo/";
}

std::string userStateFolder() {
    return userStateFolderFrom(environment("HOME"), environment("XDG_STATE_HOME"));
}

ProgramLocations locateProgram() {
    ProgramLocations where =
        locateProgramFrom(executableDirectory(), environment("HOME"),
                          environment("XDG_CONFIG_HOME"), environment("XDG_STATE_HOME"));
    makeDirectories(where.programDir);
    return where;
}

} // namespace zelvo
