// Port numbers to device paths on POSIX systems.
#include "platform/port_names.h"

#include <cstdlib>
#include <filesystem>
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
    if (const int number = comPortNumber(text); number >= 1) {
        return portDevice(number);
    }
    if (text.starts_with('/') || text.starts_with("./")) {
        return text;
    }
    return {};
}

bool samePortDevice(const std::string& a, const std::string& b) {
    std::error_code error; // a device that is not there is no other's
    return a == b || std::filesystem::equivalent(a, b, error);
}

} // namespace zelvo
