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

} // namespace zelvo
