#pragma once
// One of the shared open-file slots (image for reading, read-back for writing and for reading).
// Owned by the operation that opens it; any report of Error or worse closes it.

#include <cstdio>
#include <string>

namespace zelvo {

class FileSlot {
public:
    FileSlot() = default;
    FileSlot(const FileSlot&) = delete;
    FileSlot& operator=(const FileSlot&) = delete;
    ~FileSlot() { close(); }

    /// Opens `path` with the C mode text ("rb", "wb"); false when it cannot be opened.
    bool open(const std::string& path, const char* mode) {
        close();
        file_ = std::fopen(path.c_str(), mode);
        return file_ != nullptr;
    }
    /// Closes the file if open. Returns false when buffered output could not be written.
    bool close() {
        if (file_ == nullptr) {
            return true;
        }
        const bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }
    bool isOpen() const { return file_ != nullptr; }
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_ = nullptr;
};

} // namespace zelvo
