#include "platform/child_process.h"

namespace zelvo {

std::vector<std::string> splitSearchPath(std::string_view text, char separator) {
    std::vector<std::string> directories;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find(separator, begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > begin) {
            directories.emplace_back(text.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    return directories;
}

} // namespace zelvo
