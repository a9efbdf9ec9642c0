#include "platform/stop_folders.h"

#include "platform/stop_signals.h"

#include <atomic>
#include <cstddef>
#include <mutex>

namespace zelvo {
namespace {

constexpr std::size_t kMaxNameBytes = 64;

/// One folder. `version` is odd while the folder is written: the handler copies the path and
/// takes it only when the version was even and the same before and after the copy (the
/// characters are atomics too, so that a copy overlapping a write is no data race).
struct FolderSlot {
    std::atomic<unsigned> version{0};
    std::atomic<char> folder[kMaxStopPathBytes] = {};
};

FolderSlot gFolders[kMaxStopFolders];

/// The names of the files in each folder, shared by all slots; written before any folder that
/// uses them.
std::atomic<unsigned> gNamesVersion{0};
char gNames[kMaxStopFiles][kMaxNameBytes] = {};

static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<char>::is_always_lock_free,
              "the handler reads them without a lock");

/// Copies the NUL-terminated `from` into `to` at `at`; false when it does not fit.
bool append(char* to, std::size_t& at, std::size_t capacity, const char* from) {
    for (std::size_t i = 0; from[i] != '\0'; ++i) {
        if (at + 1 >= capacity) {
            return false;
        }
        to[at++] = from[i];
    }
    to[at] = '\0';
    return true;
}

} // namespace

void noteFolderToRemoveOnStop(std::size_t slot, const std::string& folder,
                              const std::vector<std::string>& names) {
    if (slot >= kMaxStopFolders) {
        return;
    }
    // The names are the same for every slot; written once, while no slot uses them yet.
    static std::mutex namesLock;
    const std::lock_guard<std::mutex> lock(namesLock);
    if (!names.empty() && gNamesVersion.load() == 0) {
        for (std::size_t i = 0; i < kMaxStopFiles; ++i) {
            const std::string name = i < names.size() ? names[i] : std::string();
            const std::size_t n = name.size() < kMaxNameBytes ? name.size() : 0;
            name.copy(gNames[i], n);
            gNames[i][n] = '\0';
        }
        gNamesVersion.store(1);
    }
    FolderSlot& s = gFolders[slot];
    s.version.fetch_add(1, std::memory_order_relaxed); // odd: being written
    std::atomic_thread_fence(std::memory_order_release);
    const std::size_t n = folder.size() < kMaxStopPathBytes ? folder.size() : 0;
    for (std::size_t i = 0; i < n; ++i) {
        s.folder[i].store(folder[i], std::memory_order_relaxed);
    }
    s.folder[n].store('\0', std::memory_order_relaxed);
    s.version.fetch_add(1, std::memory_order_release); // even again
}

void removeNotedFolders(void (*removeFile)(const char* path),
                        void (*removeFolder)(const char* path)) {
    if (gNamesVersion.load() == 0) {
        return;
    }
    for (FolderSlot& s : gFolders) {
        const unsigned before = s.version.load(std::memory_order_acquire);
        if (before % 2 != 0) {
            continue;
        }
        char folder[kMaxStopPathBytes];
        std::size_t length = 0;
        while (length + 1 < kMaxStopPathBytes) {
            const char c = s.folder[length].load(std::memory_order_relaxed);
            if (c == '\0') {
                break;
            }
            folder[length++] = c;
        }
        folder[length] = '\0';
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s.version.load(std::memory_order_relaxed) != before || length == 0) {
            continue;
        }
        for (const char* name : gNames) {
            if (name[0] == '\0') {
                continue;
            }
            char path[kMaxStopPathBytes + kMaxNameBytes];
            std::size_t at = 0;
            if (append(path, at, sizeof path, folder) && append(path, at, sizeof path, name)) {
                removeFile(path);
            }
        }
        removeFolder(folder);
    }
}

} // namespace zelvo
