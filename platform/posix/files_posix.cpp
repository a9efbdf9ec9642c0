#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace zelvo {

std::optional<FileInfo> lookUpFile(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    FileInfo info;
    info.lastWriteSeconds = static_cast<std::int64_t>(st.st_mtime);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.isDirectory = S_ISDIR(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
    return info;
}

bool isReadableFile(const std::string& path) {
    const auto info = lookUpFile(path);
    return info && !info->isDirectory && ::access(path.c_str(), R_OK) == 0;
}

bool deleteFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool setCurrentDirectory(const std::string& directory) {
    return ::chdir(directory.c_str()) == 0;
}

std::string executableDirectory() {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), PATH_MAX);
    if (n <= 0) {
        return "./";
    }
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

char pathSeparator() {
    return '/';
}

std::size_t maxPathLength() {
    return PATH_MAX - 1;
}

std::optional<std::string> makePrivateDirectory(const std::string& parent,
                                                const std::string& prefix) {
    std::string pattern = parent + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        return std::nullopt;
    }
    return std::string(buffer.data()) + '/';
}

long currentProcessId() {
    return static_cast<long>(::getpid());
}

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path.front() == '/') {
        return path;
    }
    std::vector<char> buffer(PATH_MAX + 1);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        return path;
    }
    std::string cwd(buffer.data());
    if (cwd.empty() || cwd.back() != '/') {
        cwd += '/';
    }
    return cwd + path;
}

} // namespace zelvo
