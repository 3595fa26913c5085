#pragma once

#include "model/ModelValues.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mirabo {

// One drop target of the folder sidebar: a strip between cards, a card, or
// the list as a whole. It is built afresh whenever the sidebar lays out, over
// the folder list of that moment, and reads and writes the sidebar's drag
// state through the two references. A drop is resolved from the dragged
// identifier alone; what the drag carries is never read.
struct FolderInsertionDropDelegate {
    // Where a drop here puts the dragged folder: 0 before the first card,
    // the folder count after the last. Any integer is taken; the drop clamps.
    int insertionIndex = 0;
    std::vector<WatchedFolder> folders;
    std::optional<std::string>& draggedFolderId;
    std::optional<int>& activeInsertionIndex;
    // Stores the new order of every folder identifier.
    std::function<void(const std::vector<std::string>&)> move;

    // The pointer came over this target: its marker shows, if a folder drag
    // is under way.
    void dropEntered();
    // The pointer moves over this target.
    void dropUpdated();
    // Moves the dragged folder to this target's place and stores the order
    // when it changed. Accepted (true) for a folder still in the list, even
    // when its place stays the same; refused (false) when no folder drag is
    // under way or the folder went away. Either way the drag state is
    // cleared, dragged folder first.
    bool performDrop();
};

// The order a drop would give, or none when the drop is refused; pure, for
// the delegate and its tests.
std::optional<std::vector<std::string>> droppedFolderOrder(
    const std::vector<std::string>& folderIds, const std::optional<std::string>& draggedFolderId, int insertionIndex);

} // namespace mirabo
