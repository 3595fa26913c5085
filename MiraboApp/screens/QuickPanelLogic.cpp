/*
 * Works out two things for the panel from plain values, without touching a widget: which folder
 * rows can be kept, and how tall the panel may be.
 */
#include "screens/QuickPanelLogic.h"

#include <algorithm>
#include <unordered_map>

namespace mirabo {

std::vector<int> reusableRows(const std::vector<std::string>& shownIds, const std::vector<WatchedFolder>& folders)
{
    std::unordered_map<std::string, int> shown;
    for (size_t i = 0; i < shownIds.size(); ++i)
        shown.emplace(shownIds[i], static_cast<int>(i));
    std::vector<int> rows;
    rows.reserve(folders.size());
    for (const WatchedFolder& folder : folders) {
        const auto found = shown.find(folder.id);
        if (found == shown.end()) {
            rows.push_back(-1);
        } else {
            rows.push_back(found->second);
            // Taken out once used, so a second folder with the same id gets -1 and a row of its
            // own.
            shown.erase(found);
        }
    }
    return rows;
}

int panelHeightLimit(const PanelRoom& room)
{
    const int whole = std::max(1, room.availableBottom - room.availableTop + 1 - 2 * panelScreenMargin);
    if (!room.hasAnchor)
        return whole;
    const int below = room.availableBottom - (room.anchorBottom + panelIconGap) - panelScreenMargin;
    const int above = room.anchorTop - panelIconGap - room.availableTop - panelScreenMargin;
    // On a screen too small to leave useful room beside the anchor, the
    // panel covers it rather than shrink to a sliver.
    constexpr int leastUseful = 160;
    // On free rows 0 to 1079 with an anchor at 1050 to 1079, whole is 1064, below -12 and above
    // 1038, so the limit is 1038.
    return std::min(whole, std::max({ below, above, std::min(whole, leastUseful) }));
}

} // namespace mirabo
