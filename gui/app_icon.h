#pragma once
// The application icon: a chip with an arrow going into it. The PNG files in resources/icon are
// drawn by drawAppIcon (the zelvo-icon tool writes them); the program loads them from its
// resources.

#include <QIcon>
#include <QImage>

namespace zelvo::gui {

/// The icon in every size that resources/icon holds.
QIcon appIcon();

/// Draws the icon at `size` x `size` pixels on a transparent background.
QImage drawAppIcon(int size);

/// The sizes resources/icon holds.
inline constexpr int kAppIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

} // namespace zelvo::gui
