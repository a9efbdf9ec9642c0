#pragma once
// The user's language as the operating system states it.

namespace zelvo {

/// True when the user's interface language is Japanese: on POSIX the locale of the messages
/// (LC_ALL, LC_MESSAGES, LANG); on Windows the user's default interface language.
bool userLocaleIsJapanese();

/// True when the text of console programs is Japanese Shift JIS, which the converter's QZLANG
/// follows: on Windows the OEM code page is 932; on POSIX the same as userLocaleIsJapanese().
bool oemCodePageIsJapanese();

} // namespace zelvo
