#pragma once
// The user's language as the operating system states it.

namespace zelvo {

/// True when the user's locale is Japanese (the counterpart of Windows' OEM code page 932).
bool userLocaleIsJapanese();

} // namespace zelvo
