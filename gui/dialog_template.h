#pragma once
// The two dialog templates of the window as data: the main window (102) and the about box (100),
// each in an English and a Japanese variant. Positions are in dialog units; DialogUnits turns
// them into pixels for the font in use. The order of the controls is the tab order.

#include "messages/severity.h"

#include <vector>

namespace zelvo::gui {

/// The id of controls that the program never addresses (labels, the group box).
inline constexpr int kStaticId = -1;
/// The about box's controls with ids of their own.
inline constexpr int kAboutOkId = 1;
inline constexpr int kAboutIconId = 128;
inline constexpr int kAboutVersionId = 1027;

enum class ControlKind { Label, GroupBox, DropDownList, PushButton, Edit, ProgressBar, Icon };

/// The styles that change what a control does; combined with |.
enum ControlStyle : unsigned {
    kNoStyle = 0,
    kTabStop = 1U << 0,
    kReadOnly = 1U << 1,
    kCentred = 1U << 2,
    kDefaultButton = 1U << 3,
};

struct DialogUnitRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct ControlTemplate {
    int id = kStaticId;
    ControlKind kind = ControlKind::Label;
    const char* text = ""; ///< UTF-8; "&" marks the access key
    /// A drop-down list's height includes its dropped list; an icon takes the size of the icon.
    DialogUnitRect rect;
    unsigned style = kNoStyle;
};

struct DialogTemplate {
    const char* caption = ""; ///< UTF-8
    int width = 0;            ///< client area, dialog units
    int height = 0;
    std::vector<ControlTemplate> controls;

    /// The control with `id`, or nullptr.
    const ControlTemplate* find(int id) const;
};

/// The closed height of a drop-down list: the height of the push buttons beside it.
inline constexpr int kClosedListHeight = 12;
/// The height of one entry of a dropped list.
inline constexpr int kListEntryHeight = 8;

/// Template 102, the main window.
const DialogTemplate& mainWindowTemplate(Language language);
/// Template 100, the about box. Only the Japanese variant has the version line.
const DialogTemplate& aboutBoxTemplate(Language language);

} // namespace zelvo::gui
