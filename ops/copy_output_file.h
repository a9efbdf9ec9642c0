#pragma once
// The file Copy writes. The records go into a new file beside the output, which takes the
// output's name only once the copy is complete: a copy that fails leaves an earlier output as it
// was, and what it read stays in the new file under its own name.

#include "messages/severity.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace zelvo {

class CopyOutputFile {
public:
    CopyOutputFile() = default;
    CopyOutputFile(const CopyOutputFile&) = delete;
    CopyOutputFile& operator=(const CopyOutputFile&) = delete;
    /// Closes the new file if it is still open; it is never deleted.
    ~CopyOutputFile() { keep(); }

    /// Creates the new file beside `target` ("<target>.XXXXXX.part", a name no file has). False
    /// when it cannot be created, or when `target` exists and is not a file this process may
    /// write (a folder, a read-only file): then no file is made, and failure() tells why.
    bool create(const std::string& target);
    /// Why the last create failed, as an errno value (EISDIR for a target that is a folder).
    int failure() const { return failure_; }
    /// Appends `bytes`; false when the file did not take them all.
    bool write(std::string_view bytes);
    /// Closes the new file and gives it the target's name, replacing the earlier output. False
    /// when either fails: the new file then keeps its own name and the target is unchanged.
    bool commit();
    /// Closes the new file, which keeps its own name and everything written to it.
    void keep();

    /// The new file's name, the folder part as in the target's.
    const std::string& partialPath() const { return partial_; }
    const std::string& target() const { return target_; }
    /// Whether the target existed when the new file was created.
    bool targetExisted() const { return targetExisted_; }

private:
    std::FILE* file_ = nullptr;
    std::string partial_;
    std::string target_;
    bool targetExisted_ = false;
    int failure_ = 0;
};

/// The detail line of a copy that failed, in `language`: which file holds the data read so far,
/// and that the earlier output `target` is unchanged (when there was one).
std::string keptDataDetail(Language language, const std::string& partial, const std::string& target,
                           bool targetExisted);

} // namespace zelvo
