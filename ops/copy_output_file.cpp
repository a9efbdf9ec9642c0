/*
 * Collects output in a uniquely named file beside the target, which is replaced only in the last
 * step. After a successful create, writes append until commit closes and renames the file or keep
 * just closes it. A null file_ means nothing is open: write and commit then return false and keep
 * does nothing.
 */
#include "ops/copy_output_file.h"

#include "messages/catalogue.h"
#include "platform/files.h"

#include <cerrno>

namespace zelvo {

bool CopyOutputFile::create(const std::string& target) {
    keep();
    failure_ = 0;
    if (target.empty() || isPathSeparator(target.back())) {
        failure_ = EISDIR; // names a folder, not a file
        return false;
    }
    const auto existing = lookUpFile(target);
    if (existing && !isWritableFile(target)) {
        failure_ = existing->isDirectory ? EISDIR : EACCES;
        return false;
    }
    auto created = createUniqueFile(target + ".", ".part");
    if (!created) {
        // A zero errno would make failure() read as no error, so EIO takes its place.
        failure_ = errno != 0 ? errno : EIO;
        return false;
    }
    file_ = created->file;
    partial_ = std::move(created->path);
    target_ = target;
    targetExisted_ = existing.has_value();
    return true;
}

bool CopyOutputFile::write(std::string_view bytes) {
    return file_ != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

bool CopyOutputFile::commit() {
    if (file_ == nullptr) {
        return false;
    }
    // Closing flushes buffered bytes, so a full disk may show only here.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed && replaceFile(partial_, target_);
}

void CopyOutputFile::keep() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

std::string keptDataDetail(Language language, const std::string& partial, const std::string& target,
                           bool targetExisted) {
    return targetExisted ? formatText(msg::KeptDataUnchangedDetail, language, {partial, target})
                         : formatText(msg::KeptDataDetail, language, {partial});
}

} // namespace zelvo
