#pragma once
// This build's version as the about box and --version show it.

#include <string>

namespace zelvo {

/// "Version  %d.%d%d L%d" filled with the four version numbers, with " β" for a pre-release.
std::string formatVersionLine(int major, int minor, int patch, int build, bool prerelease);
/// The version line of this build.
std::string versionLine();

} // namespace zelvo
