// Port numbers to device paths on POSIX systems.
#include "platform/port_names.h"

#include <cctype>
#include <cstdlib>
#include <sys/stat.h>

namespace zelvo {
namespace {

bool deviceExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The default meaning of COMn when ZELVO_COMn is not set; the README describes this same list,
// so change both together. Index n-1 of the first family that has it: USB serial adapters
// (ttyUSB), then USB modem-class devices such as boards with a built-in USB port (ttyACM), and
// the on-board UARTs (ttyS) as the fallback, whether or not that one exists.
std::string defaultPortDevice(int portNumber) {
    const std::string index = std::to_string(portNumber - 1);
    for (const char* family : {"/dev/ttyUSB", "/dev/ttyACM"}) {
        std::string candidate = family + index;
        if (deviceExists(candidate)) {
            return candidate;
        }
    }
    return "/dev/ttyS" + index;
}

/// The n of "COMn" (letters in any case, n >= 1), or 0.
int parseComName(const std::string& text) {
    constexpr std::size_t kPrefix = 3;
    constexpr std::size_t kMaxDigits = 9; // stays inside int
    if (text.size() <= kPrefix || text.size() > kPrefix + kMaxDigits) {
        return 0;
    }
    const char* const prefix = "com";
    for (std::size_t i = 0; i < kPrefix; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return 0;
        }
    }
    int number = 0;
    for (std::size_t i = kPrefix; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::isdigit(c) == 0) {
            return 0;
        }
        number = number * 10 + (c - '0');
    }
    return number;
}

} // namespace

std::string portDevice(int portNumber) {
    if (portNumber < 1) {
        return {};
    }
    const std::string variable = "ZELVO_COM" + std::to_string(portNumber);
    const char* const chosen = std::getenv(variable.c_str());
    if (chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    return defaultPortDevice(portNumber);
}

std::string resolvePortArgument(const std::string& text) {
    if (const int number = parseComName(text); number >= 1) {
        return portDevice(number);
    }
    if (text.starts_with('/') || text.starts_with("./")) {
        return text;
    }
    return {};
}

} // namespace zelvo
