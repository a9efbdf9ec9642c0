/*
 * Keeps the variables as a list of entries in the order they were added and fills in %-references
 * from it. Lookups all go through find, so get, set, expand and searchPath agree on which entry a
 * name means. PATH is turned to ';' when the environment is taken over and back to the platform's
 * separator in environment(), so the code between sees one form.
 */
#include "tools/batch/batch_variables.h"

#include "platform/child_process.h"
#include "platform/text.h"

#include <algorithm>

namespace zelvo::batch {
namespace {

constexpr std::string_view kPath = "PATH";

// Decides what expand accepts between two '%'. A variable such as "ProgramFiles(x86)" can be held
// and passed on to a child, but "%ProgramFiles(x86)%" stays plain text.
bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string replaced(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

} // namespace

BatchVariables::BatchVariables(const std::vector<std::string>& environment) {
    for (const std::string& entry : environment) {
        // Only the first '=' divides, so a value may hold more of them. Windows keeps entries that
        // begin with '=', and these are left out.
        const auto equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) {
            continue;
        }
        std::string name = entry.substr(0, equals);
        std::string value = entry.substr(equals + 1);
        if (name == kPath) {
            value = replaced(std::move(value), searchPathSeparator(), ';');
        }
        // The first spelling wins: after "Foo=1", an entry "FOO=2" is dropped. Together with set,
        // this keeps names that differ only in case from standing side by side.
        if (find(name) == nullptr) {
            entries_.push_back({std::move(name), std::move(value)});
        }
    }
}

// The pointer leads into entries_ and holds only until an entry is added or removed.
const BatchVariables::Entry* BatchVariables::find(std::string_view name) const {
    const auto exact = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& e) { return e.name == name; });
    if (exact != entries_.end()) {
        return &*exact;
    }
    const auto folded = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return equalsIgnoreCase(e.name, name);
    });
    return folded != entries_.end() ? &*folded : nullptr;
}

std::optional<std::string> BatchVariables::get(std::string_view name) const {
    const Entry* entry = find(name);
    return entry != nullptr ? std::optional<std::string>(entry->value) : std::nullopt;
}

void BatchVariables::set(std::string_view name, std::string value) {
    const Entry* found = find(name);
    if (found == nullptr) {
        if (!value.empty()) {
            entries_.push_back({std::string(name), std::move(value)});
        }
        return;
    }
    // find gives a pointer to const; its index gives access to the same entry for changing or
    // erasing it.
    const auto index = static_cast<std::size_t>(found - entries_.data());
    if (value.empty()) {
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    } else {
        entries_[index].value = std::move(value);
    }
}

std::string BatchVariables::expand(std::string_view text,
                                   const std::vector<std::string>& arguments) const {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // A '%' at the very end has nothing to refer to and is copied, so "100%" stays as it is.
        if (c != '%' || i + 1 >= text.size()) {
            out += c;
            ++i;
            continue;
        }
        const char next = text[i + 1];
        if (next == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // Exactly one digit is taken: "%12" is argument 1 followed by '2'. Digits are tested
        // before names, so a variable whose name begins with a digit cannot be reached.
        if (next >= '0' && next <= '9') {
            const auto n = static_cast<std::size_t>(next - '0');
            if (n < arguments.size()) {
                out += arguments[n];
            }
            i += 2;
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && isNameChar(text[end])) {
            ++end;
        }
        // For "%PATH%x" at i = 0, `end` stops at 5, the name is the 4 characters from 1, and
        // reading goes on at 6. An empty name, as in "% ", or a missing closing '%' falls through.
        if (end > i + 1 && end < text.size() && text[end] == '%') {
            if (const Entry* entry = find(text.substr(i + 1, end - i - 1))) {
                out += entry->value;
                i = end + 1;
                continue;
            }
        }
        // Not a reference to a set variable: this '%' is a character of the text. The next
        // '%' may still begin one ("%UNSET%PATH%" keeps "%UNSET" and expands "%PATH%").
        out += c;
        ++i;
    }
    return out;
}

std::vector<std::string> BatchVariables::searchPath() const {
    const Entry* path = find(kPath);
    return path == nullptr ? std::vector<std::string>{} : splitSearchPath(path->value, ';');
}

std::vector<std::string> BatchVariables::environment() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        const bool isPath = equalsIgnoreCase(entry.name, kPath);
        // A child looks for "PATH" exactly; a SET line may have spelt it otherwise.
        out.push_back((isPath ? std::string(kPath) : entry.name) + "=" +
                      (isPath ? replaced(entry.value, ';', searchPathSeparator()) : entry.value));
    }
    return out;
}

} // namespace zelvo::batch
