// Port numbers to devices on Windows: COMn is the system's own name. It is opened through the
// device namespace (\\.\COMn), the only form that reaches COM10 and beyond.
#include "platform/port_names.h"

#include <cctype>
#include <cstdlib>

namespace zelvo {
namespace {

constexpr const char* kDeviceNamespace = "\\\\.\\";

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

bool inDeviceNamespace(const std::string& text) {
    return text.size() > 4 && text.starts_with(kDeviceNamespace);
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
    return "COM" + std::to_string(portNumber);
}

std::string resolvePortArgument(const std::string& text) {
    if (const int number = parseComName(text); number >= 1) {
        // The device path: a bare COMn (the default, or what ZELVO_COMn says) in the device
        // namespace, anything else ZELVO_COMn names as it is.
        const std::string device = portDevice(number);
        return parseComName(device) >= 1 ? kDeviceNamespace + device : device;
    }
    if (inDeviceNamespace(text)) {
        return text;
    }
    return {};
}

} // namespace zelvo
