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

} // namespace mirabo::DataFolder
