#pragma once
// The controller's texts are UTF-8 and the window's W functions take UTF-16. Paths are the
// exception: the platform layer opens files with the ANSI functions, so a path the controller
// holds is in the ANSI code page, and the window converts paths by that page. Invalid input
// becomes U+FFFD (or the code page's default character) rather than an empty text.

#include <string>
#include <string_view>

namespace zelvo::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

/// A path as the ANSI functions take it, to UTF-16 and back.
std::wstring widenPath(std::string_view ansi);
std::string narrowPath(std::wstring_view utf16);

} // namespace zelvo::win32
