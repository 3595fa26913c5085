#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <optional>

namespace mirabo::TrayGlyph {

inline constexpr int standardSize = 18;

// The tray item's leaf: filled while watching, outlined while paused, and with
// a dot in the upper right corner, cut free by a transparent ring, once an
// update is available. Drawn in one colour on transparency, as tray icons are;
// `devicePixelRatio` sharpens it on scaled screens. A `rim` colour outlines
// every shape with a thin edge, for panels whose colour is not known.
QImage draw(bool paused, bool updateAvailable, const QColor& colour, int size = standardSize,
    qreal devicePixelRatio = 1.0, const QColor& rim = QColor());

// For a panel whose colour Mirabo cannot see (a tray that draws the icon
// itself and tells nothing of where): light ink on a dark rim reads on dark
// and light panels alike.
inline const QColor unknownPanelInk { 0xf5, 0xf5, 0xf7 };
inline const QColor unknownPanelRim { 0x1c, 0x1c, 0x1e, 0xc0 };

// The ink that reads on a panel of the given colour: near-white on a dark
// panel, near-black on a light one. The tray's panel, not Mirabo's windows,
// decides: a light application can sit under a dark panel.
QColor inkForPanel(const QColor& panel);

// The panel's colour around a tray icon: the most common lightness in the
// ring of pixels of `screen` just outside `icon` (both in the same
// coordinates), so neighbouring icons and the icon's own ink do not count.
// None when the ring lies wholly outside the picture.
std::optional<QColor> panelAround(const QImage& screen, const QRect& icon);

// The panel's colour under a tray icon: the most common lightness of the
// pixels of `screen` inside `icon` that the glyph, as painted there
// (`painted`, the icon's size, transparent where it leaves the panel
// showing), leaves clear with a pixel to spare. The icon always sits on the
// panel, while the ring around it, in a tray sized tightly to its icons,
// lies on whatever is behind the panel. None when too little shows.
std::optional<QColor> panelUnder(const QImage& screen, const QRect& icon, const QImage& painted);

} // namespace mirabo::TrayGlyph
