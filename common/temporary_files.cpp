#include "common/temporary_files.h"

#include "platform/files.h"

#include <string>

namespace zelvo {

void deleteTemporaryFiles(const std::string& folder) {
    for (std::string_view name : kTemporaryFiles) {
        deleteFile(folder + std::string(name));
    }
}

} // namespace zelvo
