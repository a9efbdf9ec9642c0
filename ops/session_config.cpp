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

} // namespace zelvo
