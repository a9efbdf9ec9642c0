// File services on Windows, through the ANSI calls (paths in the process's code page). Both '\'
// and '/' separate folders; what this file composes uses '\'.
#include "platform/files.h"

#include "platform/win32/error_codes_win32.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <cerrno>
#include <random>
#include <vector>

namespace zelvo {
namespace {

/// 100-nanosecond intervals between 1601-01-01 (FILETIME's zero) and 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;

std::int64_t fileTimeValue(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                     time.dwLowDateTime);
}

/// Whole seconds since 1970, rounded down also before it.
std::int64_t unixSeconds(std::int64_t fileTime) {
    const std::int64_t since = fileTime - kUnixEpochInFileTime;
    const std::int64_t seconds = since / 10000000;
    return since % 10000000 < 0 ? seconds - 1 : seconds;
}

std::int64_t unixNanoseconds(std::int64_t fileTime) {
    return (fileTime - kUnixEpochInFileTime) * 100;
}

/// Closes a handle on every path.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) {
            CloseHandle(handle_);
        }
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// Opens `path` (a file or a folder) for `access`, letting everyone else go on with it.
HANDLE openExisting(const std::string& path, DWORD access) {
    // FILE_FLAG_BACKUP_SEMANTICS: folders open too.
    return CreateFileA(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

/// What the attributes alone tell, for a file that cannot be opened (in use without sharing).
std::optional<FileInfo> lookUpByAttributes(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    FileInfo info;
    info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.isRegular = !info.isDirectory && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const std::int64_t written = fileTimeValue(data.ftLastWriteTime);
    info.lastWriteSeconds = unixSeconds(written);
    info.changeNanoseconds = unixNanoseconds(written);
    return info;
}

std::string userSidText() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    const Handle tokenHandle(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    char* text = nullptr;
    if (!ConvertSidToStringSidA(user->User.Sid, &text)) {
        return {};
    }
    std::string sid(text);
    LocalFree(text);
    return sid;
}

/// Six letters and digits that make a name unique.
std::string randomSuffix(std::mt19937& random) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        suffix += kLetters[pick(random)];
    }
    return suffix;
}

std::mt19937 seededRandom() {
    std::random_device seed;
    return std::mt19937(seed() ^ GetCurrentProcessId() ^ static_cast<unsigned>(GetTickCount()));
}

} // namespace

std::optional<FileInfo> lookUpFile(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    const Handle file(openExisting(path, FILE_READ_ATTRIBUTES));
    if (!file.valid()) {
        return lookUpByAttributes(path);
    }
    BY_HANDLE_FILE_INFORMATION data{};
    if (!GetFileInformationByHandle(file.get(), &data)) {
        // A device (NUL, COM1) answers no such question: it exists, and it is no plain file.
        FileInfo info;
        info.isRegular = false;
        return info;
    }
    FileInfo info;
    info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.isRegular = !info.isDirectory && GetFileType(file.get()) == FILE_TYPE_DISK;
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const std::int64_t written = fileTimeValue(data.ftLastWriteTime);
    info.lastWriteSeconds = unixSeconds(written);
    info.fileId = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
    info.linkCount = data.nNumberOfLinks;
    // The change time (content or metadata), which no program sets back; the last-write time
    // where the file system does not keep it.
    FILE_BASIC_INFO basic{};
    info.changeNanoseconds =
        GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) &&
                basic.ChangeTime.QuadPart != 0
            ? unixNanoseconds(basic.ChangeTime.QuadPart)
            : unixNanoseconds(written);
    return info;
}

bool isReadableFile(const std::string& path) {
    const auto info = lookUpFile(path);
    if (!info || !info->isRegular) {
        return false;
    }
    const Handle file(openExisting(path, GENERIC_READ));
    return file.valid();
}

bool deleteFile(const std::string& path) {
    if (DeleteFileA(path.c_str())) {
        return true;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return true;
    }
    errno = win32::errnoFromWin32(error);
    return false;
}

std::string executableDirectory() {
    std::vector<char> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD n =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return ".\\";
        }
        if (n < buffer.size()) {
            const std::string path(buffer.data(), n);
            const auto slash = lastPathSeparator(path);
            return slash == std::string::npos ? std::string(".\\") : path.substr(0, slash + 1);
        }
        buffer.resize(buffer.size() * 2); // cut short: a longer path
    }
}

char pathSeparator() {
    return '\\';
}

bool isPathSeparator(char c) {
    return c == '\\' || c == '/';
}

bool isAbsolutePath(const std::string& path) {
    if (path.size() >= 2 && isPathSeparator(path[0]) && isPathSeparator(path[1])) {
        return true;
    }
    const auto drive = static_cast<unsigned char>(path.empty() ? 0 : path[0]);
    const bool letter = (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
    return path.size() >= 3 && letter && path[1] == ':' && isPathSeparator(path[2]);
}

std::size_t maxPathLength() {
    return MAX_PATH - 1;
}

std::optional<std::string> makePrivateDirectory(const std::string& parent,
                                                const std::string& prefix) {
    // Only this user may enter: one entry for the user, nothing inherited from the parent.
    const std::string sid = userSidText();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!sid.empty()) {
        const std::string sddl = "D:P(A;OICI;FA;;;" + sid + ")";
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descriptor, nullptr)) {
            descriptor = nullptr;
        }
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    std::mt19937 random = seededRandom();
    std::optional<std::string> made;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && !made && error == EEXIST; ++attempt) {
        const std::string path = parent + prefix + randomSuffix(random);
        if (CreateDirectoryA(path.c_str(), descriptor != nullptr ? &attributes : nullptr)) {
            made = path + '\\';
        } else {
            error = win32::errnoFromWin32(GetLastError());
        }
    }
    if (descriptor != nullptr) {
        LocalFree(descriptor);
    }
    if (!made) {
        errno = error;
    }
    return made;
}

int makeFolders(const std::string& dir) {
    // The drive ("C:") and a share are taken as given: what cannot be made on the way shows in
    // the last folder's own failure.
    DWORD lastError = ERROR_SUCCESS;
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || isPathSeparator(dir[pos])) {
            const std::string part = dir.substr(0, pos);
            if (part.empty() || part.back() == ':' || isPathSeparator(part.back())) {
                continue;
            }
            lastError = CreateDirectoryA(part.c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
        }
    }
    const DWORD attributes = GetFileAttributesA(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return win32::errnoFromWin32(lastError != ERROR_SUCCESS ? lastError : GetLastError());
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

long currentProcessId() {
    return static_cast<long>(GetCurrentProcessId());
}

bool processExists(long pid) {
    if (pid <= 0) {
        return false;
    }
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        // Another user's process may be there all the same.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

FileLock FileLock::take(const std::string& path, bool create) {
    FileLock lock;
    // No sharing at all: every other open of the file fails while this handle lives, and the
    // system closes it when the process ends, however it ends. No security attributes: the
    // handle is not inherited by a child.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                create ? OPEN_ALWAYS : OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        lock.state_ =
            error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? State::HeldElsewhere
            : error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND  ? State::Missing
                                                                              : State::Failed;
        return lock;
    }
    lock.handle_ = reinterpret_cast<std::intptr_t>(handle);
    lock.state_ = State::Held;
    return lock;
}

void FileLock::release() {
    if (handle_ != kNone) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = kNone;
    }
    state_ = State::Failed;
}

bool deleteFileNobodyWrites(const std::string& path) {
    // Opened sharing nothing: while its writer has it open this fails, and then it stays.
    HANDLE handle = CreateFileA(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    CloseHandle(handle);
    return true;
}

std::string absolutePath(const std::string& path) {
    if (path.empty() || isAbsolutePath(path)) {
        return path;
    }
    // GetFullPathNameA also knows the forms that are neither absolute nor plainly relative:
    // "\dir" (the current drive's root) and "D:dir" (that drive's current folder).
    std::vector<char> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD n = GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()),
                                         buffer.data(), nullptr);
        if (n == 0) {
            return path;
        }
        if (n < buffer.size()) {
            return std::string(buffer.data(), n);
        }
        buffer.resize(n + 1);
    }
}

std::optional<std::string> currentDirectory() {
    const DWORD size = GetCurrentDirectoryA(0, nullptr);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<char> buffer(size + 1);
    const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0 || n >= buffer.size()) {
        return std::nullopt;
    }
    return std::string(buffer.data(), n);
}

int changeCurrentDirectory(const std::string& path) {
    return SetCurrentDirectoryA(path.c_str()) ? 0 : win32::errnoFromWin32(GetLastError());
}

namespace {

/// The identity of a file or folder that is there; nullopt (the system's error kept) when it
/// cannot be opened, and for a device, which has none.
std::optional<FileIdentity> identityOfExisting(const std::string& path, bool folderOnly) {
    const Handle file(openExisting(path, FILE_READ_ATTRIBUTES));
    BY_HANDLE_FILE_INFORMATION data{};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &data)) {
        return std::nullopt;
    }
    if (folderOnly && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::nullopt;
    }
    return FileIdentity{data.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) |
                            data.nFileIndexLow,
                        {}};
}

/// A file name in the one form of all the spellings that name the same file: the system drops
/// trailing dots and blanks, and the file systems compare names without regard to letter case.
std::string comparableName(std::string name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        name.pop_back();
    }
    if (name.empty()) {
        return name;
    }
    const int size = static_cast<int>(name.size());
    const int wide = MultiByteToWideChar(CP_ACP, 0, name.data(), size, nullptr, 0);
    if (wide <= 0) {
        return name;
    }
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.data(), size, text.data(), wide);
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string upper(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, upper.data(), bytes, nullptr, nullptr);
    return upper;
}

} // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    if (auto existing = identityOfExisting(path, false)) {
        return existing;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
        return std::nullopt;
    }
    // In full: "D:name" and "\\name" name their folders only so.
    const std::string full = absolutePath(path);
    const std::size_t slash = lastPathSeparator(full);
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    const std::string folder = full.substr(0, slash + 1);
    std::string name = comparableName(full.substr(slash + 1));
    auto identity = name.empty() ? std::nullopt : identityOfExisting(folder, true);
    if (identity) {
        identity->name = std::move(name);
    }
    return identity;
}

bool isWritableFile(const std::string& path) {
    const auto info = lookUpFile(path);
    if (!info || !info->isRegular) {
        return false;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return false;
    }
    const Handle file(openExisting(path, FILE_WRITE_DATA));
    return file.valid();
}

std::optional<CreatedFile> createUniqueFile(const std::string& prefix, const std::string& suffix) {
    std::mt19937 random = seededRandom();
    // Another file of that name is the only failure worth a new name; the rest would repeat.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix + randomSuffix(random) + suffix;
        // CREATE_NEW: never an existing file. No security attributes: the handle is not
        // inherited, and the file gets the folder's permissions, as any new file.
        HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
                continue;
            }
            errno = win32::errnoFromWin32(error);
            return std::nullopt;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        std::FILE* file = fd < 0 ? nullptr : _fdopen(fd, "wb");
        if (file == nullptr) {
            const int error = errno;
            if (fd >= 0) {
                _close(fd);
            } else {
                CloseHandle(handle);
            }
            DeleteFileA(path.c_str());
            errno = error;
            return std::nullopt;
        }
        return CreatedFile{file, std::move(path)};
    }
    errno = EEXIST;
    return std::nullopt;
}

bool appendToFile(const std::string& path, std::string_view data) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file as it
    // is then, in one step, whoever else appends to it. Others may read and append meanwhile.
    const Handle file(CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return win32::failWithLastError();
    }
    // A write cut short has put its first part at the end already: only the rest follows.
    std::size_t written = 0;
    while (written < data.size()) {
        const std::size_t left = data.size() - written;
        const DWORD chunk = left > 0x40000000U ? 0x40000000U : static_cast<DWORD>(left);
        DWORD done = 0;
        if (!WriteFile(file.get(), data.data() + written, chunk, &done, nullptr)) {
            return win32::failWithLastError();
        }
        if (done == 0) {
            errno = EIO;
            return false;
        }
        written += done;
    }
    return FlushFileBuffers(file.get()) || win32::failWithLastError();
}

bool syncFile(std::FILE* file) {
    if (std::fflush(file) != 0) {
        return false;
    }
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return (handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle)) ||
           win32::failWithLastError();
}

bool replaceFile(const std::string& from, const std::string& to) {
    // No MOVEFILE_COPY_ALLOWED: within one volume the move is a rename, done in one step.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ||
           win32::failWithLastError();
}

} // namespace zelvo
