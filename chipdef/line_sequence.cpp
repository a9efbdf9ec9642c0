#include "chipdef/line_sequence.h"

#include "platform/text.h"

namespace zelvo {
namespace {

/// The blanks around the parts of a sequence: spaces and tabs.
constexpr std::string_view kSequenceBlanks = " \t";

/// A whole number of milliseconds up to the limit, with an optional "ms" after it.
std::optional<std::uint32_t> waitMillis(std::string_view text) {
    text = trimmed(text, kSequenceBlanks);
    if (text.size() >= 2 && equalsIgnoreCase(text.substr(text.size() - 2), "ms")) {
        text = trimmed(text.substr(0, text.size() - 2), kSequenceBlanks);
    }
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > kMaxSequenceWaitMillis) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> level(std::string_view text) {
    text = trimmed(text, kSequenceBlanks);
    if (text == "1" || equalsIgnoreCase(text, "on")) {
        return true;
    }
    if (text == "0" || equalsIgnoreCase(text, "off")) {
        return false;
    }
    return std::nullopt;
}

} // namespace

ParsedLineSequence parseLineSequence(std::string_view text) {
    ParsedLineSequence parsed;
    const auto refuse = [&parsed](LineSequenceError::Kind kind, std::string_view item) {
        parsed.steps.clear();
        parsed.error = LineSequenceError{kind, std::string(item)};
        return parsed;
    };
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t comma = text.find(',', begin);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        const std::string_view item = trimmed(text.substr(begin, end - begin), kSequenceBlanks);
        begin = end + 1;
        if (item.empty()) {
            continue;
        }
        if (item.size() >= 4 && equalsIgnoreCase(item.substr(0, 4), "wait")) {
            const auto millis = waitMillis(item.substr(4));
            if (!millis) {
                return refuse(LineSequenceError::Kind::BadWait, item);
            }
            parsed.steps.push_back(LineStep::wait(*millis));
            continue;
        }
        const std::size_t eq = item.find('=');
        const std::string_view name = trimmed(
            item.substr(0, eq == std::string_view::npos ? item.size() : eq), kSequenceBlanks);
        const bool dtr = equalsIgnoreCase(name, "DTR");
        if (!dtr && !equalsIgnoreCase(name, "RTS")) {
            return refuse(LineSequenceError::Kind::UnknownItem, item);
        }
        const auto on = eq == std::string_view::npos ? std::nullopt : level(item.substr(eq + 1));
        if (!on) {
            return refuse(LineSequenceError::Kind::BadLevel, item);
        }
        parsed.steps.push_back(LineStep::set(dtr ? ModemLine::Dtr : ModemLine::Rts, *on));
    }
    return parsed;
}

std::string lineSequenceText(const LineSequence& steps) {
    std::string text;
    for (const LineStep& step : steps) {
        if (!text.empty()) {
            text += ", ";
        }
        if (step.kind == LineStep::Kind::Wait) {
            text += "wait " + std::to_string(step.millis);
        } else {
            text += step.line == ModemLine::Dtr ? "DTR=" : "RTS=";
            text += step.on ? "1" : "0";
        }
    }
    return text;
}

} // namespace zelvo
