/*
 * Checks how dropping a dragged folder onto an insertion point reorders the list of watched
 * folders. The drop target shares two optionals with its owner by reference, the dragged
 * identifier and the active insertion index, and the tests read them back after each call. A drop
 * hands the complete new order of identifiers to a callback, but only if the order changes.
 */
#include "screens/FolderDrop.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mirabo {
namespace {

std::vector<WatchedFolder> foldersNamed(const std::vector<std::string>& ids)
{
    std::vector<WatchedFolder> folders;
    for (const auto& id : ids) {
        WatchedFolder folder;
        folder.id = id;
        folder.path = "/watched/" + id;
        folders.push_back(folder);
    }
    return folders;
}

TEST(FolderDrop, PerformDropMovesStoresAndClearsTheDrag)
{
    struct Case {
        const char* name;
        std::optional<std::string> dragged;
        // A gap in the list as it stands before the dragged folder is taken out. With A dragged to
        // 2, the gap lies between B and C; removing A shifts it to 1, which gives B, A, C, D. D
        // dragged to 1 comes from behind the gap, so nothing shifts.
        int insertionIndex;
        // Separate from stored: a drop onto the folder's own place is accepted although nothing is
        // stored.
        bool accepted;
        // None: nothing stored.
        std::optional<std::vector<std::string>> stored;
    };
    using Order = std::vector<std::string>;
    const Case cases[] = {
        { "A onto C's card", "A", 2, true, Order { "B", "A", "C", "D" } },
        { "D onto B's card", "D", 1, true, Order { "A", "D", "B", "C" } },
        { "A onto the last strip", "A", 4, true, Order { "B", "C", "D", "A" } },
        { "B onto its own card", "B", 1, true, std::nullopt },
        { "B onto the strip below it", "B", 2, true, std::nullopt },
        { "an index past the count puts it last", "B", 99, true, Order { "A", "C", "D", "B" } },
        { "a negative index puts it first", "C", -5, true, Order { "C", "A", "B", "D" } },
        { "no drag under way", std::nullopt, 1, false, std::nullopt },
        { "an empty dragged identifier", std::string(), 1, false, std::nullopt },
        { "a folder gone during the drag", "Z", 1, false, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> dragged = c.dragged;
        // Starts set, so that the check for an empty value below proves the drop cleared it.
        std::optional<int> active = 3;
        std::vector<std::vector<std::string>> moves;
        FolderInsertionDropDelegate target { c.insertionIndex, foldersNamed({ "A", "B", "C", "D" }), dragged, active,
            [&](const std::vector<std::string>& ids) { moves.push_back(ids); } };
        EXPECT_EQ(target.performDrop(), c.accepted);
        if (c.stored) {
            ASSERT_EQ(moves.size(), 1u);
            EXPECT_EQ(moves.front(), *c.stored);
        } else {
            EXPECT_TRUE(moves.empty());
        }
        // Checked for refused drops too: the drag ends whatever the outcome.
        EXPECT_EQ(dragged, std::nullopt);
        EXPECT_EQ(active, std::nullopt);
    }
}

TEST(FolderDrop, AnEmptyListRefusesTheDrop)
{
    std::optional<std::string> dragged = "A";
    std::optional<int> active;
    int moves = 0;
    FolderInsertionDropDelegate target { 0, {}, dragged, active, [&](const auto&) { ++moves; } };
    EXPECT_FALSE(target.performDrop());
    EXPECT_EQ(moves, 0);
    EXPECT_EQ(dragged, std::nullopt);
}

TEST(FolderDrop, EnteringShowsTheMarkerOnlyDuringAFolderDrag)
{
    std::optional<std::string> dragged;
    std::optional<int> active;
    FolderInsertionDropDelegate target { 2, foldersNamed({ "A", "B" }), dragged, active, {} };
    target.dropEntered();
    EXPECT_EQ(active, std::nullopt);
    // Set after the target was built; the target sees it because it holds a reference, not a copy.
    dragged = "A";
    target.dropEntered();
    EXPECT_EQ(active, 2);
}

} // namespace
} // namespace mirabo
