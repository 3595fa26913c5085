#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mirabo {
class FileSystem;
}

namespace mirabo::Trash {

// The user's Trash in the freedesktop.org Trash layout:
// trashed items in files/, and beside each an info/<name>.trashinfo that
// file managers read to show and restore the item.

// $XDG_DATA_HOME/Trash when that is an absolute path, else
// $HOME/.local/share/Trash; none when neither is set.
std::optional<std::string> homeTrash();

std::string filesFolder(const std::string& trash);
std::string infoFolder(const std::string& trash);

// The .trashinfo text for an item deleted from `originalPath` at `when`
// (local time, which file managers expect).
std::string infoText(std::string_view originalPath, std::time_t when);

// Checks `trash` and its files/ and info/ as the folders of the user's own
// data are checked (see OwnedFolders), making what is missing of them
// private to the user. Throws UntrustedFolderError, with the folder at fault
// and the mend, when another user could read or change what goes in.
void prepare(const std::string& trash);

// Throws what prepare() would throw, making and changing nothing: a Dry Run
// tells so that the Trash would be refused.
void check(const std::string& trash);

// Moves an item into `trash` under its own name, or the first numbered form
// of it that neither files/ nor info/ holds, once the Trash has passed the
// checks of prepare(); the item stays where it was when it fails them. The
// .trashinfo is created exclusively before the item moves, so two trashings
// cannot take the same name, and it is removed again when the move fails.
// Returns the new path.
std::string trashItem(const std::string& path, const std::string& trash, const FileSystem& fs);

// The path trashItem would give an item named `name` now: the first of its
// numbered forms that `taken` says is free in files/ and whose .trashinfo
// does not exist. Dry Run asks it with the names it has planned as taken.
std::string freePath(
    const std::string& name, const std::string& trash, const std::function<bool(const std::string&)>& taken);

// Drops the .trashinfo of an item that has left files/ again (restored by
// an undo). Paths outside files/ are left alone.
void forgetItem(const std::string& trashedPath, const std::string& trash);

} // namespace mirabo::Trash
