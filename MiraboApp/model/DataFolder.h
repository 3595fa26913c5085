#pragma once

#include <string>
#include <vector>

namespace mirabo::DataFolder {

// Where per-user data lives: $XDG_DATA_HOME when it is an absolute path (a
// relative one is ignored, as the base-directory rules ask), else
// ~/.local/share.
std::string defaultHome();

// Moves the folder of an earlier version, `legacyName` under `home`, to
// `newFolder` when it exists and nothing is there yet. The move never
// replaces: when both exist, the new one is used and the old one is left
// alone. When there is no such folder nothing is done and nothing said,
// whatever state the home is in. A folder that cannot be looked at, or
// moved, throws std::runtime_error naming it with the system's reason:
// starting on a fresh data folder would hide everything the old one holds.
// A home that the user may not search is named as such: no earlier folder
// is known to be in it.
void migrateLegacyIfNeeded(const std::string& home, const std::string& legacyName, const std::string& newFolder);

// Creates the folder and any missing parents, private to the user (0700),
// after checking that no other user controls the folder, through any link,
// or a folder on the way to it. An existing folder of the user's keeps its
// mode. Throws std::runtime_error with a message for the user
// (UntrustedFolderError when another user could change the folder).
void create(const std::string& folder);

// What a start has made of the data home, for a start that is refused
// before it makes the data folder: withdraw() removes the folders it made,
// those still empty, the last made first.
class Checked {
public:
    void withdraw();

private:
    friend Checked check(const std::string& home, const std::string& name, const std::string& legacyName);
    std::vector<std::string> m_made;
};

// What a start does before anything else, changing nothing but making the
// data home where it is missing: checks the data home, the folder of an
// earlier version and the data folder `name` where they are there. Throws
// as prepare() does, after withdrawing what it made.
Checked check(const std::string& home, const std::string& name, const std::string& legacyName);

// What a start does once it is sure to go on: checks the data home, moves the
// folder of an earlier version in and checks the data folder `name` in it,
// making what is missing. Returns the data folder. Throws as create() and
// migrateLegacyIfNeeded() do.
std::string prepare(const std::string& home, const std::string& name, const std::string& legacyName);

} // namespace mirabo::DataFolder
