/*
 * Looks for the template in the exact language first, then lets the system's own language search
 * choose, and returns the resource memory itself, uncopied.
 */
#include "gui_win32/dialog_resource.h"

namespace zelvo::win32 {

const DLGTEMPLATE* dialogTemplate(int id, Language language) {
    HMODULE module = GetModuleHandleW(nullptr);
    const WORD wanted = language == Language::Japanese
                            ? MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT)
                            : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    HRSRC found = FindResourceExW(module, RT_DIALOG, MAKEINTRESOURCEW(id), wanted);
    if (found == nullptr) {
        // FindResourceW takes the name before the type, the reverse of FindResourceExW.
        found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    }
    if (found == nullptr) {
        return nullptr;
    }
    HGLOBAL loaded = LoadResource(module, found);
    return loaded == nullptr ? nullptr : static_cast<const DLGTEMPLATE*>(LockResource(loaded));
}

} // namespace zelvo::win32
