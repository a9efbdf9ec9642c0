#include "platform/port_names.h"

#include "platform/text.h"

#include <cstdlib>

namespace zelvo {

int comPortNumber(const std::string& text) {
    constexpr std::size_t kPrefix = 3;
    constexpr std::size_t kMaxDigits = 9; // stays inside int
    if (text.size() <= kPrefix || text.size() > kPrefix + kMaxDigits ||
        !equalsIgnoreCase(std::string_view(text).substr(0, kPrefix), "com")) {
        return 0;
    }
    int number = 0;
    for (std::size_t i = kPrefix; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return 0;
        }
        number = number * 10 + (c - '0');
    }
    return number;
}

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

} // namespace zelvo
