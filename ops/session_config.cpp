#include "ops/session_config.h"

namespace zelvo {

SessionConfig sessionConfigFor(const ProgramLocations& where, Language language) {
    SessionConfig config;
    config.programDir = where.programDir;
    config.toolDir = where.toolDir;
    config.dataDirs = where.dataDirs;
    config.language = language;
    return config;
}

ImageRequest imageRequestFor(const SessionConfig& config, const SessionSelection& selection) {
    ImageRequest request;
    request.programDir = config.programDir;
    request.toolDir = config.toolDir.empty() ? config.programDir : config.toolDir;
    request.language = config.language;
    request.writeFile = selection.writeFile;
    request.binaryAddress = selection.binaryAddress;
    request.chipName = selection.chipName;
    request.chip = selection.chip;
    return request;
}

} // namespace zelvo
