#pragma once

#include "model/ModelValues.h"

#include <string>
#include <vector>

namespace mirabo {

// For each folder of `folders`, in order, the position in `shownIds` of the
// row already showing a folder of the same id, or -1 where a row must be
// made. Each shown row serves at most one folder.
std::vector<int> reusableRows(const std::vector<std::string>& shownIds, const std::vector<WatchedFolder>& folders);

// Rows between the tray icon and the panel that opens below or above it.
constexpr int panelIconGap = 4;
// Rows the panel leaves free at the edge of the screen away from the icon.
constexpr int panelScreenMargin = 8;

// Where a panel may open, in screen rows: the screen's free area, and the
// rows of the tray icon (or of the pointer) it opens beside, when known.
struct PanelRoom {
    int availableTop = 0;
    int availableBottom = 0;
    bool hasAnchor = false;
    int anchorTop = 0;
    int anchorBottom = 0;
};

// The tallest the panel may be: it fits below the anchor or else above it,
// as it is placed, and never exceeds the free area less a margin at each
// end. Content taller than this scrolls inside the panel.
int panelHeightLimit(const PanelRoom& room);

} // namespace mirabo
