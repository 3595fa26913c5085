/*
 * Turns a drop position, counted in the list as it was before the drag, into a new folder order,
 * and keeps the sidebar's shared drag state in step. Entering or moving over a target sets the
 * active index; performing the drop computes the order, hands it to move and then clears both
 * values.
 */
#include "screens/FolderDrop.h"

#include <algorithm>

namespace mirabo {

std::optional<std::vector<std::string>> droppedFolderOrder(
    const std::vector<std::string>& folderIds, const std::optional<std::string>& draggedFolderId, int insertionIndex)
{
    if (!draggedFolderId || draggedFolderId->empty() || folderIds.empty())
        return std::nullopt;
    const auto found = std::find(folderIds.begin(), folderIds.end(), *draggedFolderId);
    if (found == folderIds.end())
        return std::nullopt;
    const auto from = static_cast<int>(found - folderIds.begin());
    std::vector<std::string> ids = folderIds;
    ids.erase(ids.begin() + from);
    // Taking the folder out shifts every later place up by one.
    int target = from < insertionIndex ? insertionIndex - 1 : insertionIndex;
    // The size is the one after removal, so the end is a valid place. In A, B, C, dragging A to
    // index 2 gives target 1 and B, A, C; index 1 gives 0 and changes nothing.
    target = std::clamp(target, 0, static_cast<int>(ids.size()));
    ids.insert(ids.begin() + target, *draggedFolderId);
    return ids;
}

void FolderInsertionDropDelegate::dropEntered()
{
    if (draggedFolderId && !draggedFolderId->empty())
        activeInsertionIndex = insertionIndex;
}

void FolderInsertionDropDelegate::dropUpdated()
{
    activeInsertionIndex = insertionIndex;
}

bool FolderInsertionDropDelegate::performDrop()
{
    std::vector<std::string> current;
    current.reserve(folders.size());
    for (const auto& folder : folders)
        current.push_back(folder.id);
    const auto order = droppedFolderOrder(current, draggedFolderId, insertionIndex);
    // An unchanged order is not stored, yet the drop still counts as accepted.
    if (order && *order != current && move)
        move(*order);
    draggedFolderId.reset();
    activeInsertionIndex.reset();
    return order.has_value();
}

} // namespace mirabo
