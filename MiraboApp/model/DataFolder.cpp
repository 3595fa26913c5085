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
#include <vector>

namespace mirabo::DataFolder {

std::string defaultHome()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return paths::standardize(xdg);
    return paths::appendingComponent(paths::appendingComponent(paths::homeDirectory(), ".local"), "share");
}

namespace {

// Whoever else could change the folder, or one on the way to it, could
// read the store, or put one of their own in its place whose rules run
// their commands as the user.
constexpr OwnedFolders::Use keepingData { "Mirabo will not keep its data in", "read or replace your rules" };

// Whether the folder of an earlier version is there to be moved: it is
// checked as the data folder is, before it is moved into the data folder's
// place. Another user's would otherwise become the data folder, and a start
// that then refuses it would already have changed the data home.
bool legacyFolderFound(const std::string& home, const std::string& legacy)
{
    // Looked at first: a data home that is read-only, full or failing
    // refuses the move below for its own reason, and the user would be told
    // of a folder that was never there. Only a missing one (or a home that
    // is not a folder, so cannot hold one) means that there is nothing to
    // move; a folder that cannot be looked at may hold the user's rules.
    struct stat info { };
    if (::lstat(legacy.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return false;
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
    OwnedFolders::open(legacy, keepingData);
    return true;
}

// What is missing of `folder` and the folders above it, from the top.
std::vector<std::string> missingOf(const std::string& folder)
{
    std::vector<std::string> missing;
    struct stat info { };
    for (std::string up = folder; !up.empty() && up != "/" && ::lstat(up.c_str(), &info) != 0 && errno == ENOENT;
         up = paths::deletingLastComponent(up))
        missing.insert(missing.begin(), up);
    return missing;
}

} // namespace

void migrateLegacyIfNeeded(const std::string& home, const std::string& legacyName, const std::string& newFolder)
{
    const auto legacy = paths::appendingComponent(home, legacyName);
    if (!legacyFolderFound(home, legacy))
        return;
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
    OwnedFolders::create(folder, keepingData);
}

Checked check(const std::string& home, const std::string& name, const std::string& legacyName)
{
    Checked checked;
    checked.m_made = missingOf(home);
    try {
        create(home);
        legacyFolderFound(home, paths::appendingComponent(home, legacyName));
        // One that is not there yet is checked as it is made. One that is
        // there is checked as it would be made, which makes nothing: a link
        // at its place to a disk that is not there is named, not followed.
        const auto folder = paths::appendingComponent(home, name);
        struct stat info { };
        if (::lstat(folder.c_str(), &info) == 0)
            create(folder);
    } catch (...) {
        checked.withdraw();
        throw;
    }
    return checked;
}

void Checked::withdraw()
{
    // Only what is still empty goes: the user may have put something in
    // meanwhile.
    for (auto made = m_made.rbegin(); made != m_made.rend(); ++made) {
        [[maybe_unused]] const int removed = ::rmdir(made->c_str());
    }
    m_made.clear();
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
