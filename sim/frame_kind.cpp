#include "sim/frame_kind.h"

#include "platform/text.h"

#include <array>

namespace zelvo::sim {
namespace {

constexpr std::array<std::string_view, kFrameKindCount> kNames = {
    "sync",  "load",       "sync2", "switch",    "check",  "erase", "blank",
    "write", "write-data", "read",  "read-data", "resync", "other"};

} // namespace

std::string_view frameKindName(FrameKind kind) {
    return kNames[static_cast<std::size_t>(kind)];
}

std::optional<FrameKind> frameKindFromName(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (equalsIgnoreCase(kNames[i], name)) {
            return static_cast<FrameKind>(i);
        }
    }
    return std::nullopt;
}

std::string_view frameKindList() {
    return "sync, load, sync2, switch, check, erase, blank, write, write-data, read, read-data, "
           "resync, other";
}

} // namespace zelvo::sim
