#pragma once

#include <QColor>
#include <QImage>

namespace mirabo::TrayGlyph {

inline constexpr int standardSize = 18;

// The tray item's leaf: filled while watching, outlined while paused, and with
// a dot in the upper right corner, cut free by a transparent ring, once an
// update is available. Drawn in one colour on transparency, as tray icons are;
// `devicePixelRatio` sharpens it on scaled screens.
QImage draw(
    bool paused, bool updateAvailable, const QColor& colour, int size = standardSize, qreal devicePixelRatio = 1.0);

} // namespace mirabo::TrayGlyph
