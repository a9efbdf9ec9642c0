#pragma once
// The controller speaks UTF-8; the window's W functions take UTF-16. Invalid UTF-8 becomes
// U+FFFD rather than an empty text.

#include <string>
#include <string_view>

namespace zelvo::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

} // namespace zelvo::win32
