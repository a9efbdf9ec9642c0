/*
 * Two helpers, one per direction, do every conversion; the code page each wrapper passes, CP_UTF8
 * or CP_ACP, decides how the bytes are read or written.
 */
#include "gui_win32/wide_text.h"

#include <windows.h>

namespace zelvo::win32 {

namespace {

std::wstring toUtf16(UINT codePage, std::string_view bytes) {
    // The conversion call fails on a size of zero, so empty text returns early.
    if (bytes.empty()) {
        return {};
    }
    const int size = static_cast<int>(bytes.size());
    // Measures first; with an explicit size no terminator is counted, so the bytes C3 A9 in UTF-8
    // give length 1.
    const int length = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), size, text.data(), length);
    return text;
}

std::string fromUtf16(UINT codePage, std::wstring_view utf16) {
    if (utf16.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf16.size());
    // CP_UTF8 requires the last two arguments to be null.
    const int length =
        WideCharToMultiByte(codePage, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, utf16.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

} // namespace

std::wstring widen(std::string_view utf8) {
    return toUtf16(CP_UTF8, utf8);
}

std::string narrow(std::wstring_view utf16) {
    return fromUtf16(CP_UTF8, utf16);
}

std::wstring widenPath(std::string_view ansi) {
    return toUtf16(CP_ACP, ansi);
}

std::string narrowPath(std::wstring_view utf16) {
    return fromUtf16(CP_ACP, utf16);
}

} // namespace zelvo::win32
