#include "platform/files.h"

namespace zelvo {

std::size_t lastPathSeparator(const std::string& path) {
    for (std::size_t i = path.size(); i-- > 0;) {
        if (isPathSeparator(path[i])) {
            return i;
        }
    }
    return std::string::npos;
}

std::string numberedPath(const std::string& path, std::size_t n) {
    const std::size_t slash = lastPathSeparator(path);
    const std::size_t nameBegin = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > nameBegin;
    const std::string suffix = "-" + std::to_string(n);
    return hasExtension ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
}

} // namespace zelvo
