#include "ops/version.h"

#include <cstdio>

namespace zelvo {

std::string formatVersionLine(int major, int minor, int patch, int build, bool prerelease) {
    char line[64];
    std::snprintf(line, sizeof line, "Version  %d.%d%d L%d", major, minor, patch, build);
    std::string text = line;
    if (prerelease) {
        text += " \u03B2";
    }
    return text;
}

std::string versionLine() {
    return formatVersionLine(ZELVO_VERSION_MAJOR, ZELVO_VERSION_MINOR, ZELVO_VERSION_PATCH,
                             ZELVO_VERSION_BUILD, ZELVO_VERSION_PRERELEASE != 0);
}

} // namespace zelvo
