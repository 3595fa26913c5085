#pragma once

#include <QIcon>
#include <QPixmap>

namespace mirabo::AppIcons {

// The application icon: the installed theme icon when the desktop knows it,
// else the copy held in the application's resources. A missing resource gives
// a null icon rather than stopping the application; callers then show none.
QIcon appIcon();

// The icon as a picture of the given size, null when no icon is available.
QPixmap appIconPixmap(int size);

} // namespace mirabo::AppIcons
