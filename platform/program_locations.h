#pragma once
// Where the program keeps what: one place that decides it, so that a copy in a build tree and an
// installed copy whose folder the user cannot write both work.

#include <string>
#include <vector>

namespace zelvo {

struct ProgramLocations {
    /// The writable working folder: datafile.txt, recordfile.txt, batch.bat, the temporary
    /// files. Ends with the separator, as every folder here does.
    std::string programDir;
    /// Where zelvo-batch and hxcv are.
    std::string toolDir;
    /// Where CHIPDEF.INI and the loader files are looked up, in this order.
    std::vector<std::string> dataDirs;
};

/// A folder of its own (a build tree, an unpacked copy: the executable's folder holds CHIPDEF.INI)
/// keeps everything there. An installed copy (PREFIX/bin) reads the chip definitions and loaders
/// from the user's configuration folder ($XDG_CONFIG_HOME/zelvo, ~/.config/zelvo) first, then from
/// PREFIX/share/zelvo, and works in $XDG_STATE_HOME/zelvo (~/.local/state/zelvo), made if missing.
///
/// On Windows the installer marks its copy with a file zelvo.installed beside the executable; a
/// folder without it keeps everything there. An installed copy reads the chip definitions and
/// loaders from %APPDATA%\Zelvo first, then from its own folder, and works in
/// %LOCALAPPDATA%\Zelvo, made if missing.
ProgramLocations locateProgram();

/// The user's own state folder of the program, ending with the separator: on POSIX
/// $XDG_STATE_HOME/zelvo/ (~/.local/state/zelvo/ when it is not set), on Windows
/// %LOCALAPPDATA%\Zelvo\. Not made here; empty when the environment names no such place.
std::string userStateFolder();
/// The same for a given environment (for tests): on POSIX $HOME and $XDG_STATE_HOME, on Windows
/// %LOCALAPPDATA% (`home` is not needed).
std::string userStateFolderFrom(const std::string& home, const std::string& stateHome);

/// The first of `folders` that holds a file (not a folder) `name`, else `name` in the first of
/// them. `folders` is not empty; each ends with the separator.
std::string findInFolders(const std::vector<std::string>& folders, const std::string& name);

/// The chip definition file a copy whose data folders are `dataDirs` reads: CHIPDEF.INI in the
/// first of them that holds one (the user's own copy before the installed one), else in the
/// first. `dataDirs` is not empty.
std::string chipDefinitionPath(const std::vector<std::string>& dataDirs);
/// The chip definition file of the copy at `where`; its program directory stands for data
/// folders it has none of.
std::string chipDefinitionPath(const ProgramLocations& where);

/// The same decision for a given executable folder and environment (for tests): on POSIX $HOME,
/// $XDG_CONFIG_HOME and $XDG_STATE_HOME; on Windows %USERPROFILE% (not needed), %APPDATA% and
/// %LOCALAPPDATA%.
ProgramLocations locateProgramFrom(const std::string& executableDir, const std::string& home,
                                   const std::string& configHome, const std::string& stateHome);

} // namespace zelvo
