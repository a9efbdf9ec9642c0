#include "platform/files.h"

#include <cctype>
#include <filesystem>
#include <system_error>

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

void deleteLeftOverUniqueFiles(const std::string& path, const std::vector<std::string>& nameStarts,
                               std::string_view suffix) {
    const std::size_t slash = lastPathSeparator(path);
    if (slash == std::string::npos) {
        return;
    }
    const std::string folder = path.substr(0, slash + 1);
    const auto isLeftOver = [suffix](const std::string& entry, const std::string& start) {
        if (entry.size() != start.size() + kUniqueNameLetters + suffix.size() ||
            !entry.starts_with(start) || !entry.ends_with(suffix)) {
            return false;
        }
        for (std::size_t i = start.size(); i < start.size() + kUniqueNameLetters; ++i) {
            if (std::isalnum(static_cast<unsigned char>(entry[i])) == 0) {
                return false;
            }
        }
        return true;
    };
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string entry = it->path().filename().string();
        for (const std::string& start : nameStarts) {
            if (isLeftOver(entry, start)) {
                deleteFileNobodyWrites(folder + entry);
                break;
            }
        }
    }
}

} // namespace zelvo
