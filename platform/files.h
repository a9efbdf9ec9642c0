#pragma once
// File-system services the core needs, with the platform's path conventions. Safe to call from
// several threads at once; only the current directory is shared by the whole process.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo {

struct FileInfo {
    std::int64_t lastWriteSeconds = 0; ///< last-write time, whole calendar seconds
    std::uint64_t size = 0;            ///< length in bytes
    bool isDirectory = false;
    bool isRegular = false; ///< a plain file: not a folder, device, FIFO or socket
    /// When the file's content or status last changed, in nanoseconds; unlike the last-write
    /// time no program can set it back.
    std::int64_t changeNanoseconds = 0;
    std::uint64_t fileId = 0;    ///< tells two files of one size and time apart (the inode)
    std::uint64_t linkCount = 1; ///< how many names (hard links) the file has
};

/// Looks a path up; nullopt when it does not exist or cannot be read.
std::optional<FileInfo> lookUpFile(const std::string& path);
/// True when `path` is a regular file that can be opened for reading.
bool isReadableFile(const std::string& path);
/// Deletes a file; a missing file is no error. Returns true when the file is gone afterwards.
bool deleteFile(const std::string& path);
/// The folder of the running executable, ending with the path separator.
std::string executableDirectory();
/// The platform's path separator: '/' on POSIX, the backslash on Windows.
char pathSeparator();
/// True when `c` separates the folders of a path: the platform's separator, and on Windows '/'
/// as well, since every Windows call takes both.
bool isPathSeparator(char c);
/// Where the last separator of `path` stands (see isPathSeparator), npos when it has none.
std::size_t lastPathSeparator(const std::string& path);
/// `path` with "-n" before the extension of its file name, or at its end when the name has no
/// extension (a dot that starts the name, or stands in a folder's name, begins none):
/// "run/trace.txt" and 2 give "run/trace-2.txt", "run.d/trace" and 3 "run.d/trace-3". For one of
/// several files where one path was given (a gang's boards).
std::string numberedPath(const std::string& path, std::size_t n);
/// True when `path` names the same file wherever the process stands: on POSIX it starts with
/// '/'; on Windows it starts with a drive letter, a colon and a separator (C:\Temp, c:/temp),
/// or with two separators (a network share, or a device such as \\.\COM5).
bool isAbsolutePath(const std::string& path);
/// Longest path the platform accepts.
std::size_t maxPathLength();
/// Makes a new folder `parent` + `prefix` + a unique suffix that only this user may enter, and
/// returns its path ending with the separator; nullopt (errno kept) when it cannot be made.
std::optional<std::string> makePrivateDirectory(const std::string& parent,
                                                const std::string& prefix);
/// Makes the folder `dir` and the parents it lacks (on POSIX only this user may enter what it
/// makes). 0 when `dir` is a folder afterwards, else the system's error code (errno) of the
/// failure.
int makeFolders(const std::string& dir);
/// The number of this process, as the system shows it.
long currentProcessId();
/// Whether a process numbered `pid` exists now (any user's). The number of a process that ended
/// may belong to another one later: what a process owns is told by a FileLock, not by this.
bool processExists(long pid);
/// The absolute form of `path` (relative to the process's current directory), unchanged when it
/// is absolute.
std::string absolutePath(const std::string& path);

/// The process's current directory; nullopt when it cannot be told.
std::optional<std::string> currentDirectory();
/// Makes `path` the current directory of the whole process (for the batch runner, a process of
/// its own; nothing else changes it). 0, or the system's error code (errno) of the failure.
int changeCurrentDirectory(const std::string& path);

/// What tells one file from every other, whatever the path that names it: "..", symbolic links
/// and hard links lead to the same identity. A file that is there is its file system and its
/// number on it (`name` empty). A path that names no file yet stands for the file a write to it
/// would make: the identity of its folder and the name in it, which on Windows, where names
/// differ in letter case and trailing dots and blanks alone name one file, is kept in one form.
struct FileIdentity {
    std::uint64_t volume = 0; ///< the file system (POSIX st_dev, the volume's serial number)
    std::uint64_t file = 0;   ///< the file, or the folder of a name not there yet
    std::string name;         ///< the name in that folder of a file not there yet; else empty
    bool operator==(const FileIdentity&) const = default;
};
/// The identity of `path`; nullopt when neither the file nor its folder can be looked up (a
/// write there would fail anyway).
std::optional<FileIdentity> fileIdentity(const std::string& path);

/// True when `path` is a regular file that this process may write.
bool isWritableFile(const std::string& path);

/// A file made by createUniqueFile: open for writing in binary mode, and its name.
struct CreatedFile {
    std::FILE* file = nullptr;
    std::string path;
};
/// Creates a new, empty file named `prefix`, a few letters and digits that no file there has,
/// and `suffix`. The file is created exclusively: no existing file is ever opened, emptied or
/// replaced. Its permissions are those of any new file of this process (on POSIX 0666 less the
/// umask). The file is not inherited by child processes, and until it is closed
/// deleteFileNobodyWrites leaves it alone. nullopt when it cannot be created.
std::optional<CreatedFile> createUniqueFile(const std::string& prefix, const std::string& suffix);
/// Gives the file `from` the name `to` in one step, replacing a file `to` that exists: there is
/// no moment without a file `to`. Both must be on one file system (one folder always is). When
/// it fails nothing has changed. False on failure.
bool replaceFile(const std::string& from, const std::string& to);
/// Flushes `file`'s buffer and then the file itself to the disk, so that a crash after it
/// returns loses none of what was written (before a rename makes the file the one in use).
/// False on failure, errno tells why.
bool syncFile(std::FILE* file);

/// An exclusive lock on a file, held while this object holds it: flock() on POSIX, on Windows a
/// handle that shares nothing. Whoever tries it meanwhile (another process, another FileLock of
/// this one) is refused at once, never kept waiting; the lock ends with its process however
/// that ends. A file whose lock is held is never replaced or deleted by anyone else: only the
/// one that takes the lock after its owner is gone may. Move-only; not thread-safe.
class FileLock {
public:
    enum class State {
        Held,          ///< this object holds the lock
        HeldElsewhere, ///< a live owner holds it
        Missing,       ///< there is no such file (and none was to be made)
        Failed         ///< the file cannot be opened (permissions, a link, a folder)
    };
    FileLock() = default;
    /// Takes the lock of the file `path`, made first (readable by this user only) when `create`
    /// and missing. A symbolic link is never followed.
    static FileLock take(const std::string& path, bool create);
    FileLock(FileLock&& other) noexcept
        : handle_(std::exchange(other.handle_, kNone)),
          state_(std::exchange(other.state_, State::Failed)) {}
    FileLock& operator=(FileLock&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = std::exchange(other.handle_, kNone);
            state_ = std::exchange(other.state_, State::Failed);
        }
        return *this;
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { release(); }

    State state() const { return state_; }
    bool held() const { return state_ == State::Held; }
    /// Gives the lock up (the file stays).
    void release();

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
    State state_ = State::Failed;
};

/// Deletes the file `path` unless a process has it open to write it now (a file of
/// createUniqueFile before it is closed, whose writer may still rename it). True when it is
/// gone; a file that changed its name meanwhile is left alone.
bool deleteFileNobodyWrites(const std::string& path);

/// The letters and digits createUniqueFile puts between its prefix and suffix.
inline constexpr std::size_t kUniqueNameLetters = 6;
/// Deletes, in the folder of `path`, the files that createUniqueFile(folder + START, `suffix`)
/// made for one of `nameStarts` and nobody writes now (deleteFileNobodyWrites): what a write by
/// a new file and a rename left behind when it was cut short.
void deleteLeftOverUniqueFiles(const std::string& path, const std::vector<std::string>& nameStarts,
                               std::string_view suffix);

/// Appends `data` to the file at `path`, made when missing (on POSIX with permissions 0644),
/// with one write at the file's end, and flushes the file to the disk before it returns. The
/// file is opened for appending only, so the bytes of one call stay together even while other
/// processes append to the same file; only when the system takes part of them (a full disk)
/// does the rest follow in a further write. False on failure, errno tells why.
bool appendToFile(const std::string& path, std::string_view data);

} // namespace zelvo
