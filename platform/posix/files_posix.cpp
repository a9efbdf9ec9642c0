#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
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
    info.changeNanoseconds =
        static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    info.fileId = static_cast<std::uint64_t>(st.st_ino);
    info.linkCount = static_cast<std::uint64_t>(st.st_nlink);
    return info;
}

bool isReadableFile(const std::string& path) {
    const auto info = lookUpFile(path);
    return info && info->isRegular && ::access(path.c_str(), R_OK) == 0;
}

bool deleteFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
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

bool isPathSeparator(char c) {
    return c == '/';
}

bool isAbsolutePath(const std::string& path) {
    return !path.empty() && path.front() == '/';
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

int makeFolders(const std::string& dir) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string part = dir.substr(0, pos);
            if (part.empty() || part.back() == '/') {
                continue; // "a//b": the same folder again
            }
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                return errno;
            }
        }
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        return errno;
    }
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

long currentProcessId() {
    return static_cast<long>(::getpid());
}

bool processExists(long pid) {
    if (pid <= 0) {
        return false;
    }
    // EPERM: it exists, but belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

FileLock FileLock::take(const std::string& path, bool create) {
    FileLock lock;
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        lock.state_ = errno == ENOENT ? State::Missing : State::Failed;
        return lock;
    }
    // The lock belongs to this open file: a child that inherited it loses it at its exec
    // (O_CLOEXEC), and the system drops it when the process ends, killed or not.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        lock.state_ = errno == EWOULDBLOCK ? State::HeldElsewhere : State::Failed;
        ::close(fd);
        return lock;
    }
    lock.handle_ = fd;
    lock.state_ = State::Held;
    return lock;
}

void FileLock::release() {
    if (handle_ != kNone) {
        ::close(static_cast<int>(handle_));
        handle_ = kNone;
    }
    state_ = State::Failed;
}

bool deleteFileNobodyWrites(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT;
    }
    // A writer holds its file's lock until it has closed it, after its rename.
    bool gone = false;
    struct stat opened {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
        gone = ::unlink(path.c_str()) == 0 || errno == ENOENT;
    }
    ::close(fd);
    return gone;
}

std::string absolutePath(const std::string& path) {
    if (isAbsolutePath(path)) {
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

std::optional<std::string> currentDirectory() {
    std::vector<char> buffer(PATH_MAX + 1);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        return std::nullopt;
    }
    return std::string(buffer.data());
}

int changeCurrentDirectory(const std::string& path) {
    return ::chdir(path.c_str()) == 0 ? 0 : errno;
}

namespace {

/// Links followed at most to the file a path ends in, as the system does (its ELOOP limit).
constexpr int kMaxLinksFollowed = 40;

std::optional<FileIdentity> identityOf(const std::string& path, int linksLeft) {
    struct stat st {};
    if (path.empty()) {
        return std::nullopt;
    }
    if (::stat(path.c_str(), &st) == 0) {
        return FileIdentity{
            static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), {}};
    }
    if (errno != ENOENT) {
        return std::nullopt;
    }
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    // A link to where no file is yet: a write to it makes the file it points to.
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), PATH_MAX);
        if (n <= 0 || linksLeft == 0) {
            return std::nullopt;
        }
        std::string target(buffer.data(), static_cast<std::size_t>(n));
        return identityOf(isAbsolutePath(target) ? target : folder + target, linksLeft - 1);
    }
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat dir {};
    if (name.empty() || ::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(dir.st_dev),
                        static_cast<std::uint64_t>(dir.st_ino), std::move(name)};
}

} // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    return identityOf(path, kMaxLinksFollowed);
}

bool isWritableFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), W_OK) == 0;
}

std::optional<CreatedFile> createUniqueFile(const std::string& prefix, const std::string& suffix) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    // Another file of that name is the only failure worth a new name; the rest would repeat.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix;
        for (int i = 0; i < 6; ++i) {
            path += kLetters[pick(random)];
        }
        path += suffix;
        // O_EXCL: never an existing file, nor one a symbolic link points to. Mode 0666: the
        // umask takes off what the user does not want new files to have.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return std::nullopt;
        }
        // Held until the file is closed: deleteFileNobodyWrites leaves it to its writer.
        static_cast<void>(::flock(fd, LOCK_EX | LOCK_NB));
        std::FILE* file = ::fdopen(fd, "wb");
        if (file == nullptr) {
            ::close(fd);
            ::unlink(path.c_str());
            return std::nullopt;
        }
        return CreatedFile{file, std::move(path)};
    }
    return std::nullopt;
}

bool replaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool appendToFile(const std::string& path, std::string_view data) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    // O_APPEND moves to the end and writes in one step, so a whole write never lands inside
    // another process's. A write cut short (a full disk, a signal) has put its first part
    // there already: only the rest is written again.
    int error = 0;
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // EINVAL: a device that keeps nothing to flush (/dev/null) took the data as it is.
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL) {
        error = errno;
    }
    // A close that fails after fsync succeeded loses nothing written; EINTR leaves fd closed.
    if (::close(fd) != 0 && error == 0 && errno != EINTR) {
        error = errno;
    }
    errno = error;
    return error == 0;
}

bool syncFile(std::FILE* file) {
    if (std::fflush(file) != 0) {
        return false;
    }
    return ::fsync(::fileno(file)) == 0 || errno == EINVAL;
}

} // namespace zelvo
