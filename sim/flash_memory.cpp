#include "sim/flash_memory.h"

#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo::sim {
namespace {

constexpr std::size_t kNotHeld = static_cast<std::size_t>(-1);

std::string systemError(std::string_view what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

/// Writes all of `data` at `offset`; false on failure.
bool writeAt(int fd, const std::uint8_t* data, std::size_t count, std::size_t offset) {
    while (count > 0) {
        const ssize_t n = ::pwrite(fd, data, count, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
        offset += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::optional<std::vector<FlashRange>> flashLayout(std::uint32_t startAddress,
                                                   std::string_view chipName) {
    switch (startAddress) {
    case 0xFF0000:
        return std::vector<FlashRange>{{0xFF0000, 0xFFFFFF}};
    case 0xFE0000:
        return std::vector<FlashRange>{{0xFE0000, 0xFFFFFF}};
    case 0xFC0000:
        return std::vector<FlashRange>{{0xFC0000, 0xFFFFFF}};
    case 0xFC8000:
        if (equalsIgnoreCase(chipName, "QK7010")) {
            return std::vector<FlashRange>{{0xFC8000, 0xFCFFFF},
                                           {0xFD0000, 0xFDFFFF},
                                           {0xFE8000, 0xFEFFFF},
                                           {0xFF0000, 0xFFFFFF}};
        }
        return std::nullopt;
    case 0xF90000:
        if (equalsIgnoreCase(chipName, "QK7020")) {
            return std::vector<FlashRange>{{0xF90000, 0xFBFFFF}, {0xFD0000, 0xFFFFFF}};
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

FlashMemory::FlashMemory(std::vector<FlashRange> ranges) : ranges_(std::move(ranges)) {
    std::size_t total = 0;
    for (const auto& range : ranges_) {
        offsets_.push_back(total);
        total += std::size_t{range.last} - range.first + 1;
    }
    cells_.assign(total, 0xFF);
}

std::size_t FlashMemory::offsetOf(std::uint32_t address) const {
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        if (address >= ranges_[i].first && address <= ranges_[i].last) {
            return offsets_[i] + (address - ranges_[i].first);
        }
    }
    return kNotHeld;
}

bool FlashMemory::holds(std::uint32_t address, std::size_t count) const {
    if (count == 0) {
        return false;
    }
    const std::uint64_t lastAddress = std::uint64_t{address} + count - 1;
    if (lastAddress > 0xFFFFFFFFu) {
        return false;
    }
    const std::size_t first = offsetOf(address);
    const std::size_t last = offsetOf(static_cast<std::uint32_t>(lastAddress));
    // Holes are left out of the offsets, so a run crosses none exactly when the offsets span as
    // many bytes as the addresses do.
    return first != kNotHeld && last != kNotHeld && last - first == count - 1;
}

bool FlashMemory::bankHasBytes(std::uint8_t bank) const {
    const std::uint32_t low = std::uint32_t{bank} << 16;
    const std::uint32_t high = low | 0xFFFFu;
    return std::any_of(ranges_.begin(), ranges_.end(), [&](const FlashRange& range) {
        return range.first <= high && range.last >= low;
    });
}

void FlashMemory::erase() {
    std::fill(cells_.begin(), cells_.end(), std::uint8_t{0xFF});
    writeThrough(0, cells_.size());
}

bool FlashMemory::isBlank() const {
    return std::all_of(cells_.begin(), cells_.end(), [](std::uint8_t c) { return c == 0xFF; });
}

bool FlashMemory::program(std::uint32_t address, std::span<const std::uint8_t> data) {
    const std::size_t offset = offsetOf(address);
    bool verified = true;
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::uint8_t& cell = cells_[offset + i];
        cell = static_cast<std::uint8_t>(cell & data[i]);
        verified = verified && cell == data[i];
    }
    writeThrough(offset, data.size());
    return verified;
}

std::vector<std::uint8_t> FlashMemory::read(std::uint32_t address, std::size_t count) const {
    const std::size_t offset = offsetOf(address);
    const auto begin = cells_.begin() + static_cast<std::ptrdiff_t>(offset);
    return {begin, begin + static_cast<std::ptrdiff_t>(count)};
}

bool FlashMemory::attachFile(const std::string& path, std::string& error) {
    path_ = path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            error = systemError("cannot open", path);
            return false;
        }
        return saveAll(error);
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (ok && static_cast<std::uint64_t>(info.st_size) != cells_.size()) {
        error = "the flash file " + path + " holds " + std::to_string(info.st_size) +
                " bytes, the chip has " + std::to_string(cells_.size());
        ::close(fd);
        return false;
    }
    std::size_t done = 0;
    while (ok && done < cells_.size()) {
        const ssize_t n = ::read(fd, cells_.data() + done, cells_.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    if (!ok) {
        error = systemError("cannot read", path);
    }
    ::close(fd);
    return ok;
}

bool FlashMemory::saveAll(std::string& error) const {
    if (path_.empty()) {
        return true;
    }
    // A fresh file renamed over the old one: a reader never sees half a flash.
    const std::string temp = path_ + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = systemError("cannot create", temp);
        return false;
    }
    const bool written = writeAt(fd, cells_.data(), cells_.size(), 0);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), path_.c_str()) != 0) {
        error = systemError("cannot write", path_);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void FlashMemory::writeThrough(std::size_t offset, std::size_t count) {
    if (path_.empty()) {
        return;
    }
    if (count == cells_.size()) {
        if (std::string error; !saveAll(error)) {
            writeError_ = error;
        }
        return;
    }
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && writeAt(fd, cells_.data() + offset, count, offset);
    if (!ok) {
        writeError_ = systemError("cannot write", path_);
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

} // namespace zelvo::sim
