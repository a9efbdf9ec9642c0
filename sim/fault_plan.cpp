#include "sim/fault_plan.h"

#include <charconv>
#include <limits>
#include <stdexcept>
#include <string>

namespace zelvo::sim {
namespace {

[[noreturn]] void fail(std::string_view rule, std::string_view why) {
    throw std::invalid_argument("'" + std::string(rule) + "': " + std::string(why));
}

std::uint64_t parseCount(std::string_view rule, std::string_view text, std::string_view what) {
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end) {
        fail(rule, std::string(what) + " must be a decimal number");
    }
    return value;
}

/// "KIND:N" or "KIND:*".
FrameSelector parseSelector(std::string_view rule, std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        fail(rule, "expected KIND:N");
    }
    const auto kind = frameKindFromName(text.substr(0, colon));
    if (!kind) {
        fail(rule, "unknown frame kind (kinds: " + std::string(frameKindList()) + ")");
    }
    const std::string_view index = text.substr(colon + 1);
    if (index == "*") {
        return {*kind, std::nullopt};
    }
    return {*kind, parseCount(rule, index, "the frame index")};
}

/// Splits "LEFT=RIGHT".
std::pair<std::string_view, std::string_view> splitAssignment(std::string_view rule) {
    const auto eq = rule.find('=');
    if (eq == std::string_view::npos || eq + 1 == rule.size()) {
        fail(rule, "expected ...=VALUE");
    }
    return {rule.substr(0, eq), rule.substr(eq + 1)};
}

std::uint8_t parseStatusByte(std::string_view rule, std::string_view text) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') {
        return static_cast<std::uint8_t>(text[0]);
    }
    if (text.size() == 4 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        unsigned value = 0;
        const auto* end = text.data() + text.size();
        const auto result = std::from_chars(text.data() + 2, end, value, 16);
        if (result.ec == std::errc() && result.ptr == end) {
            return static_cast<std::uint8_t>(value);
        }
    }
    fail(rule, "a status is one digit character ('2') or a byte 0xHH");
}

std::vector<std::uint8_t> parseSequence(std::string_view rule, std::string_view text) {
    std::vector<std::uint8_t> sequence;
    std::size_t pos = 0;
    while (true) {
        const auto comma = text.find(',', pos);
        const auto piece = text.substr(pos, comma == std::string_view::npos ? std::string_view::npos
                                                                            : comma - pos);
        sequence.push_back(parseStatusByte(rule, piece));
        if (comma == std::string_view::npos) {
            break;
        }
        pos = comma + 1;
    }
    return sequence;
}

bool matches(const FrameSelector& selector, FrameKind kind, std::uint64_t index) {
    return selector.names(kind, index);
}

std::optional<std::uint8_t> pick(const std::vector<std::uint8_t>& sequence,
                                 const FrameSelector& selector, FrameKind kind,
                                 std::uint64_t index) {
    if (selector.kind != kind) {
        return std::nullopt;
    }
    if (!selector.index) {
        return sequence[index % sequence.size()];
    }
    if (index >= *selector.index && index - *selector.index < sequence.size()) {
        return sequence[index - *selector.index];
    }
    return std::nullopt;
}

/// A byte written 0xH or 0xHH.
std::optional<std::uint8_t> parseHexByte(std::string_view text) {
    if (text.size() < 3 || text.size() > 4 || text[0] != '0' ||
        (text[1] != 'x' && text[1] != 'X')) {
        return std::nullopt;
    }
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    const auto result = std::from_chars(text.data() + 2, end, value, 16);
    if (result.ec != std::errc() || result.ptr != end) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

/// "KIND:N=ACTION@PLACE".
GarbleRule parseGarble(std::string_view rule) {
    const auto [left, right] = splitAssignment(rule);
    GarbleRule garble;
    garble.frame = parseSelector(rule, left);
    const auto at = right.rfind('@');
    if (at == std::string_view::npos) {
        fail(rule, "expected ACTION@PLACE");
    }
    const std::string_view action = right.substr(0, at);
    const std::string_view place = right.substr(at + 1);
    const auto colon = action.find(':');
    const std::string_view name = action.substr(0, colon);
    const std::string_view argument =
        colon == std::string_view::npos ? std::string_view() : action.substr(colon + 1);
    if (name == "drop" && colon == std::string_view::npos) {
        garble.action = GarbleAction::Drop;
    } else if (name == "flip" || name == "insert") {
        const auto value = parseHexByte(argument);
        if (!value) {
            fail(rule, std::string(name) + " needs a byte: " + std::string(name) + ":0xHH");
        }
        if (name == "flip" && *value == 0) {
            fail(rule, "flip needs a non-zero mask (flip:0x00 changes nothing)");
        }
        garble.action = name == "flip" ? GarbleAction::Flip : GarbleAction::Insert;
        garble.value = *value;
    } else {
        fail(rule, "the action is drop, flip:0xMM or insert:0xHH");
    }
    if (place != "end") {
        if (place.empty() || place.find_first_not_of("0123456789") != std::string_view::npos) {
            fail(rule, "the place is a byte offset (a decimal number from 0) or end");
        }
        const std::uint64_t offset = parseCount(rule, place, "the place");
        if (offset > std::numeric_limits<std::uint32_t>::max()) {
            fail(rule, "the place is too large");
        }
        garble.place = static_cast<std::size_t>(offset);
    }
    return garble;
}

bool isBootKind(FrameKind kind) {
    return kind == FrameKind::Sync || kind == FrameKind::Load || kind == FrameKind::Sync2 ||
           kind == FrameKind::Switch || kind == FrameKind::Check;
}

} // namespace

void FaultPlan::addAnswer(std::string_view rule) {
    const auto [left, right] = splitAssignment(rule);
    answers_.push_back({parseSelector(rule, left), parseSequence(rule, right)});
}

void FaultPlan::addStray(std::string_view rule) {
    const auto [left, right] = splitAssignment(rule);
    strays_.push_back({parseSelector(rule, left), parseSequence(rule, right)});
}

void FaultPlan::addDelay(std::string_view rule) {
    const auto [left, right] = splitAssignment(rule);
    const std::uint64_t ms = parseCount(rule, right, "the pause");
    if (ms > 3'600'000) {
        fail(rule, "the pause is at most one hour");
    }
    delays_.push_back({parseSelector(rule, left), std::chrono::milliseconds(ms)});
}

void FaultPlan::addSilent(std::string_view rule) {
    silent_.push_back(parseSelector(rule, rule));
}

void FaultPlan::addShortRead(std::string_view rule) {
    const auto [left, right] = splitAssignment(rule);
    const FrameSelector selector = parseSelector(rule, left);
    if (selector.kind != FrameKind::Read && selector.kind != FrameKind::ReadData) {
        fail(rule, "a short read names a read or read-data frame");
    }
    const std::uint64_t count = parseCount(rule, right, "the byte count");
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        fail(rule, "the byte count is too large");
    }
    shortReads_.push_back({selector, static_cast<std::size_t>(count)});
}

void FaultPlan::addGarble(std::string_view rule) {
    garbles_.push_back(parseGarble(rule));
}

void FaultPlan::addGarbleRx(std::string_view rule) {
    const GarbleRule garble = parseGarble(rule);
    if (garble.frame.kind != FrameKind::WriteData) {
        fail(rule, "only a write-data phase is garbled on its way to the chip (the chip's "
                   "answers: --garble)");
    }
    const std::size_t last =
        garble.action == GarbleAction::Insert ? kWriteDataSize : kWriteDataSize - 1;
    if (garble.place && *garble.place > last) {
        fail(rule, "a write data phase has " + std::to_string(kWriteDataSize) +
                       " bytes: the place is 0 to " + std::to_string(last) + " or end");
    }
    garblesRx_.push_back(garble);
}

void FaultPlan::addBootReply(std::string_view rule) {
    const auto [left, right] = splitAssignment(rule);
    const auto kind = frameKindFromName(left);
    if (!kind || !isBootKind(*kind)) {
        fail(rule, "the step is one of sync, load, sync2, switch, check");
    }
    bootReplies_.push_back({{*kind, std::nullopt}, {parseStatusByte(rule, right)}});
}

std::optional<std::uint8_t> FaultPlan::answer(FrameKind kind, std::uint64_t index) const {
    for (const auto* rules : {&answers_, &bootReplies_}) {
        for (const auto& rule : *rules) {
            if (const auto status = pick(rule.sequence, rule.frame, kind, index)) {
                return status;
            }
        }
    }
    return std::nullopt;
}

std::chrono::milliseconds FaultPlan::delay(FrameKind kind, std::uint64_t index) const {
    std::chrono::milliseconds total{0};
    for (const auto& rule : delays_) {
        if (matches(rule.frame, kind, index)) {
            total += rule.pause;
        }
    }
    return total;
}

bool FaultPlan::silent(FrameKind kind, std::uint64_t index) const {
    if (kind == FrameKind::Resync && noResync_) {
        return true;
    }
    for (const auto& selector : silent_) {
        if (matches(selector, kind, index)) {
            return true;
        }
    }
    return false;
}

std::vector<std::uint8_t> FaultPlan::stray(FrameKind kind, std::uint64_t index) const {
    std::vector<std::uint8_t> bytes;
    for (const auto& rule : strays_) {
        if (matches(rule.frame, kind, index)) {
            bytes.insert(bytes.end(), rule.sequence.begin(), rule.sequence.end());
        }
    }
    return bytes;
}

std::vector<GarbleRule> FaultPlan::garbles(FrameKind kind, std::uint64_t index) const {
    std::vector<GarbleRule> found;
    for (const auto& rule : garbles_) {
        if (matches(rule.frame, kind, index)) {
            found.push_back(rule);
        }
    }
    return found;
}

std::optional<std::size_t> FaultPlan::shortRead(std::uint64_t readIndex,
                                                std::uint64_t dataIndex) const {
    std::optional<std::size_t> count;
    for (const auto& rule : shortReads_) {
        const std::uint64_t index = rule.frame.kind == FrameKind::Read ? readIndex : dataIndex;
        if (matches(rule.frame, rule.frame.kind, index) && (!count || rule.count < *count)) {
            count = rule.count;
        }
    }
    return count;
}

} // namespace zelvo::sim
