#include "model/DataFolder.h"

#include "model/Paths.h"
#include "platform/OwnedFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

namespace mirabo::DataFolder {

std::string defaultHome()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return paths::standardize(xdg);
    return paths::appendingComponent(paths::appendingComponent(paths::homeDirectory(), ".local"), "share");
}

void migrateLegacyIfNeeded(const std::string& home, const std::string& legacyName, const std::string& newFolder)
{
    const auto legacy = paths::appendingComponent(home, legacyName);
    // Looked at first: a data home that is read-only, full or failing
    // refuses the move below for its own reason, and the user would be told
    // of a folder that was never there. Only a missing one (or a home that
    // is not a folder, so cannot hold one) means that there is nothing to
    // move; a folder that cannot be looked at may hold the user's rules.
    struct stat info { };
    if (::lstat(legacy.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return;
        // Looking at a name takes only the right to search the folders on
        // its way, and a start has gone through those above the home when
        // it checked it: the home itself keeps the user out. Nothing says
        // an earlier folder is in it.
        if (error == EACCES)
            throw std::runtime_error("Couldn't look into the data home \"" + home + "\": you may not search it ("
                + std::strerror(error) + "). Set XDG_DATA_HOME to a folder of your own, or have this one opened to "
                                         "you, then start Mirabo again.");
        throw std::runtime_error("Couldn't look for the data folder of an earlier version at \"" + legacy
            + "\": " + std::strerror(error) + ".");
    }
    // One call decides "is the new place taken" (EEXIST) without a window
    // between it and the move; the old folder gone meanwhile (ENOENT)
    // leaves nothing to move either.
    if (::renameat2(AT_FDCWD, legacy.c_str(), AT_FDCWD, newFolder.c_str(), RENAME_NOREPLACE) == 0 || errno == ENOENT
        || errno == EEXIST)
        return;
    // Anything else (another file system, no permission, a file system that
    // cannot refuse to replace) would start on a new, empty store while the
    // user's folders, rules and history sit in the old folder.
    const int error = errno;
    throw std::runtime_error("Couldn't move the data folder of an earlier version from \"" + legacy + "\" to \""
        + newFolder + "\": " + std::strerror(error) + ". Move it there yourself, then start Mirabo again.");
}

void create(const std::string& folder)
{
    // Whoever else could change the folder, or one on the way to it, could
    // read the store, or put one of their own in its place whose rules run
    // their commands as the user.
    constexpr OwnedFolders::Use keepingData { "Mirabo will not keep its data in", "read or replace your rules" };
    OwnedFolders::create(folder, keepingData);
}

std::string prepare(const std::string& home, const std::string& name, const std::string& legacyName)
{
    const auto folder = paths::appendingComponent(home, name);
    // Whoever may write in the data home could put a folder of theirs, or a
    // link to one, at the store's place, or take the earlier version's
    // folder: it is checked before anything in it is touched.
    create(home);
    migrateLegacyIfNeeded(home, legacyName, folder);
    // Then the store folder as it now is, through a link at its place.
    create(folder);
    return folder;
}

} // namespace mirabo::DataFolder
