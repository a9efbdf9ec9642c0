#include "sim/frame_log.h"

#include "platform/text.h"

#include <cerrno>
#include <cstring>

namespace zelvo::sim {

bool FrameLog::open(const std::string& path, std::string& error) {
    if (path.empty()) {
        return true;
    }
    file_.reset(std::fopen(path.c_str(), "w"));
    if (!file_) {
        error = "cannot write the log " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void FrameLog::frame(std::string_view tag, FrameKind kind, std::uint64_t index,
                     std::span<const std::uint8_t> bytes) {
    if (!file_) {
        return;
    }
    std::string line(tag);
    line += ' ';
    line += frameKindName(kind);
    line += ' ';
    line += std::to_string(index);
    write(std::move(line), bytes);
}

void FrameLog::event(std::string_view tag, std::string_view text,
                     std::span<const std::uint8_t> bytes) {
    if (!file_) {
        return;
    }
    std::string line(tag);
    line += ' ';
    line += text;
    write(std::move(line), bytes);
}

void FrameLog::write(std::string line, std::span<const std::uint8_t> bytes) {
    line.reserve(line.size() + 3 * bytes.size() + 1);
    for (const std::uint8_t b : bytes) {
        line += ' ';
        line += lowerHexText(b, 2);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), file_.get());
    std::fflush(file_.get());
}

} // namespace zelvo::sim
