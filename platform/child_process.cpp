#include "platform/child_process.h"

#include "platform/text.h"

#include <cerrno>
#include <cstdlib>

namespace zelvo {

StartError classifyStartError(int error) {
    switch (error) {
    case ENOMEM:
        return StartError::OutOfMemory;
    case ENOEXEC:
        return StartError::BadFormat;
    default:
        return StartError::Other;
    }
}

int programNotFoundError() {
    return ENOENT;
}

std::vector<std::string> searchPathDirectories() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return {};
    }
    return splitSearchPath(path, searchPathSeparator());
}

std::vector<std::string> splitSearchPath(std::string_view text, char separator) {
    return splitSkippingEmpty(text, separator);
}

} // namespace zelvo
