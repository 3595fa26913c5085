#pragma once

#include "actions/ActionTypes.h"
#include "actions/Undo.h"
#include "model/ModelValues.h"
#include "platform/FileSystem.h"

#include <string>

namespace mirabo::ActionExecutor {

// The four file-moving action kinds. None of them ever replaces an item in
// place: a name taken between the free-name test and the move makes the
// move fail, and the "replace" policy first puts the old item in the Trash. Failures
// are ActionError (missing parameter, volume not connected) or
// FileSystemError.

// Moves the item into the "destination" folder (templates expanded) under
// the "on_conflict" policy, default rename.
Applied moveToFolder(const Action& action, const std::string& path, const FileSystem& fs = FileSystem::standard());

// The shared move: creates `destDir` with its parents (never on a volume
// that is not mounted) and moves the item into it. The first free-name
// test is a rename that never replaces: only a taken name, a missing folder
// or another file system leads to the policy's look for a place and to a
// move that copies. Into the Trash folder
// (trashDir()) the item is trashed with its .trashinfo under a free name.
Applied moveIntoDir(const std::string& path, const std::string& destDir, MoveConflictResolution resolution,
    const FileSystem& fs = FileSystem::standard());

// Copies the item into the "destination" folder; `copiedPath` is the copy.
Applied copyToFolder(const Action& action, const std::string& path, const FileSystem& fs = FileSystem::standard());

// Moves the item into the user's Trash, keeping its name or taking the
// first free numbered one there.
Applied moveToTrash(const std::string& path, const FileSystem& fs = FileSystem::standard());

// Removes the item for good, a folder with all it holds.
Applied delete_(const std::string& path, const FileSystem& fs = FileSystem::standard());

// Whether `folder` is the files folder of the user's Trash, where a move
// trashes the item instead.
bool isTrashFolder(const std::string& folder);

// Whether the item that "replace" would put in the Trash is the source
// itself, or a folder holding it: trashing it would take the source along,
// so it is never replaced.
bool replacedItemHoldsSource(const std::string& source, const std::string& target);

} // namespace mirabo::ActionExecutor
