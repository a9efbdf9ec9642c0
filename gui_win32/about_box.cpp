#include "gui_win32/about_box.h"

#include "gui_win32/dialog_resource.h"
#include "gui_win32/wide_text.h"
#include "ops/version.h"

#include <vector>

namespace zelvo::win32 {

std::string AboutBox::versionLineFromResource() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return {};
    }
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, info.data())) {
        return {};
    }
    void* root = nullptr;
    UINT rootSize = 0;
    if (!VerQueryValueW(info.data(), L"\\", &root, &rootSize) ||
        rootSize < sizeof(VS_FIXEDFILEINFO)) {
        return {};
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(root);
    return formatVersionLine(HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                             HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS),
                             (fixed->dwFileFlags & VS_FF_PRERELEASE) != 0);
}

void AboutBox::run(HWND owner, Language language) {
    const DLGTEMPLATE* resource = dialogTemplate(kAboutBoxDialog, language);
    if (resource == nullptr) {
        return;
    }
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr), resource, owner, &AboutBox::dialogProc, 0);
}

INT_PTR CALLBACK AboutBox::dialogProc(HWND box, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
    case WM_INITDIALOG:
        // A variant without the version line (the English one) shows none.
        if (HWND line = GetDlgItem(box, kAboutVersionControl); line != nullptr) {
            SetWindowTextW(line, widen(versionLineFromResource()).c_str());
        }
        return TRUE; // the focus goes to the first control with a tab stop: OK
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(box, LOWORD(wParam));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

} // namespace zelvo::win32
