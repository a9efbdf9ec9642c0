#include "platform/win32/command_line_win32.h"

#include "platform/text.h"

#include <algorithm>
#include <string_view>

namespace zelvo::win32 {
namespace {

std::string programName(const std::string& name) {
    std::string plain;
    for (const char c : name) {
        if (c != '"') {
            plain += c;
        }
    }
    if (!plain.empty() && plain.find_first_of(" \t\n\v") == std::string::npos) {
        return plain;
    }
    return '"' + plain + '"';
}

std::string quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Each backslash before a quote is escaped, and so is the quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        out += c;
        backslashes = 0;
    }
    // Before the closing quote, the backslashes are escaped too.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string upperName(const std::string& entry) {
    return upperCase(std::string_view(entry).substr(0, entry.find('=')));
}

} // namespace

std::string commandLineOf(const std::vector<std::string>& arguments) {
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            line += ' ';
        }
        line += i == 0 ? programName(arguments[i]) : quoted(arguments[i]);
    }
    return line;
}

std::string environmentBlockOf(const std::vector<std::string>& entries) {
    std::vector<std::string> sorted = entries;
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return upperName(a) < upperName(b);
    });
    std::string block;
    for (const std::string& entry : sorted) {
        block += entry;
        block += '\0';
    }
    if (sorted.empty()) {
        block += '\0'; // an empty block is two NULs
    }
    block += '\0';
    return block;
}

} // namespace zelvo::win32
