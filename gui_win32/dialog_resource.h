#pragma once
// The dialog templates of this program's resources, in the variant of a language. The resources
// hold each template in an English and a Japanese variant (LANGUAGE statements); the window picks
// the one of the controller's language, so that the window and its texts always agree.

#include "messages/severity.h"

#include <windows.h>

namespace zelvo::win32 {

/// Template 102: the main window.
inline constexpr int kMainWindowDialog = 102;
/// Template 100: the about box.
inline constexpr int kAboutBoxDialog = 100;
/// The icon of the window and of the about box.
inline constexpr int kAppIconResource = 128;
/// The about box's version line; only the Japanese variant has it.
inline constexpr int kAboutVersionControl = 1027;

/// Template `id` in the variant of `language`, or the first variant found when that one is
/// missing; nullptr when the program has no such template. The memory belongs to the module.
const DLGTEMPLATE* dialogTemplate(int id, Language language);

} // namespace zelvo::win32
