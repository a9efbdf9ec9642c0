#include "messages/temporary_files.h"

#include "platform/files.h"

#include <string>

namespace zelvo {

void deleteTemporaryFiles() {
    for (std::string_view name : kTemporaryFiles) {
        deleteFile(std::string(name));
    }
}

} // namespace zelvo
