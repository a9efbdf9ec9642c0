/*
 * Settles which chip definition file is read by probing the data folders in order; the result is a
 * path even when no folder holds the file.
 */
#include "platform/program_locations.h"

#include "platform/files.h"

namespace zelvo {

std::string findInFolders(const std::vector<std::string>& folders, const std::string& name) {
    for (const std::string& folder : folders) {
        if (const auto info = lookUpFile(folder + name); info && !info->isDirectory) {
            return folder + name;
        }
    }
    return folders.front() + name;
}

std::string chipDefinitionPath(const std::vector<std::string>& dataDirs) {
    return findInFolders(dataDirs, "CHIPDEF.INI");
}

// With no data folders, a one-entry list keeps front() valid in findInFolders.
std::string chipDefinitionPath(const ProgramLocations& where) {
    return where.dataDirs.empty() ? chipDefinitionPath(std::vector<std::string>{where.programDir})
                                  : chipDefinitionPath(where.dataDirs);
}

} // namespace zelvo
