#include "platform/locale.h"

#include <windows.h>

namespace zelvo {

bool userLocaleIsJapanese() {
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
}

bool oemCodePageIsJapanese() {
    constexpr UINT kShiftJis = 932;
    return GetOEMCP() == kShiftJis;
}

} // namespace zelvo
