#pragma once
// The about box (template 100): the icon, the description, the notice and OK; the Japanese
// variant also shows the version line, read from this program's version resource.

#include "messages/severity.h"

#include <windows.h>

#include <string>

namespace zelvo::win32 {

class AboutBox {
public:
    /// Runs the box modally over `owner` and returns when it is closed.
    static void run(HWND owner, Language language);

    /// The version line of this program's version resource: the product version's four numbers
    /// and the pre-release flag, as formatVersionLine writes them. Empty when the program has no
    /// version resource.
    static std::string versionLineFromResource();

private:
    static INT_PTR CALLBACK dialogProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam);
};

} // namespace zelvo::win32
