#include "platform/locale.h"

#include <cstdlib>
#include <string_view>

namespace zelvo {

bool userLocaleIsJapanese() {
    // The same precedence as setlocale(LC_MESSAGES, ""): LC_ALL, then LC_MESSAGES, then LANG.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return std::string_view(value).starts_with("ja");
        }
    }
    return false;
}

bool oemCodePageIsJapanese() {
    return userLocaleIsJapanese();
}

} // namespace zelvo
