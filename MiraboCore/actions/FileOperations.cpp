#include "actions/FileOperations.h"

#include "actions/Destinations.h"
#include "model/ActionError.h"
#include "model/ArchiveNames.h"
#include "model/Paths.h"
#include "model/RuleSchema.h"
#include "platform/FileOps.h"
#include "platform/FileSystemError.h"
#include "platform/Trash.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace mirabo::ActionExecutor {
namespace {

std::string realPathOr(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

// A destination below a mount base whose volume is not mounted would
// otherwise be created as plain folders on the system disk, where the file
// would vanish from the user's view once the disk is plugged in again.
void prepareDestination(const std::string& folder, const FileSystem& fs)
{
    if (const auto volume = fs.unmountedVolume(folder))
        throw ActionError(disconnectedVolumeMessage(*volume));
    fs.createDirectories(folder);
}

// The target for `name` in `folder` under `resolution`; under replace an
// item already there goes to the Trash first.
std::string placeFor(
    const std::string& source, const std::string& folder, MoveConflictResolution resolution, const FileSystem& fs)
{
    const std::string name = paths::lastComponent(source);
    switch (resolution) {
    case MoveConflictResolution::rename:
        return uniqueDest(folder, name);
    case MoveConflictResolution::replace: {
        const std::string target = paths::appendingComponent(folder, name);
        if (fileops::exists(target) && !replacedItemHoldsSource(source, target)) {
            const std::string trash = trashDir();
            Trash::trashItem(target, paths::deletingLastComponent(trash), fs);
        }
        return target;
    }
    case MoveConflictResolution::skip:
        break;
    }
    return paths::appendingComponent(folder, name);
}

// A failure on a volume that went away mid-way is told as such.
template <typename Step> Applied onDestination(const std::string& folder, const FileSystem& fs, Step step)
{
    try {
        return step();
    } catch (const FileSystemError&) {
        if (const auto volume = fs.unmountedVolume(folder))
            throw ActionError(disconnectedVolumeMessage(*volume));
        throw;
    }
}

// A relative folder would be resolved against whatever folder the
// application was started in.
void requireAbsoluteDestination(std::string_view destination)
{
    if (!isAbsoluteDestination(destination))
        throw ActionError(std::string(relativeDestinationMessage));
}

} // namespace

Applied moveToFolder(const Action& action, const std::string& path, const FileSystem& fs)
{
    const std::string destination = stringParam(action, ActionParam::destination, "MoveToFolder");
    requireAbsoluteDestination(destination);
    const std::string folder = expandedDestination(destination, path);
    const auto resolution = conflictResolution(action, MoveConflictResolution::rename);
    return moveIntoDir(path, folder, resolution, fs);
}

Applied moveIntoDir(
    const std::string& path, const std::string& destDir, MoveConflictResolution resolution, const FileSystem& fs)
{
    return onDestination(destDir, fs, [&] {
        if (isTrashFolder(destDir)) {
            // The Trash makes its own folders private (0700); creating them
            // here first would leave them open to other users.
            const std::string trashed
                = Trash::trashItem(path, paths::deletingLastComponent(paths::standardize(destDir)), fs);
            return Applied { trashed, Undo::Move { path, trashed }, std::nullopt };
        }
        if (const auto volume = fs.unmountedVolume(destDir))
            throw ActionError(disconnectedVolumeMessage(*volume));
        // Most moves go into a folder that stands, under a name that is
        // free, on the same file system: the rename itself says when any of
        // that is not so, and only then are the folder and the name looked at.
        const std::string wanted = paths::appendingComponent(destDir, paths::lastComponent(path));
        if (paths::standardize(wanted) != paths::standardize(path) && fs.renameItem(path, wanted) == 0)
            return Applied { wanted, Undo::Move { path, wanted }, std::nullopt, true };
        fs.createDirectories(destDir);
        const std::string target = placeFor(path, destDir, resolution, fs);
        fs.moveItem(path, target);
        return Applied { target, Undo::Move { path, target }, std::nullopt };
    });
}

Applied copyToFolder(const Action& action, const std::string& path, const FileSystem& fs)
{
    const std::string destination = stringParam(action, ActionParam::destination, "CopyToFolder");
    requireAbsoluteDestination(destination);
    const std::string folder = expandedDestination(destination, path);
    return onDestination(folder, fs, [&] {
        prepareDestination(folder, fs);
        const auto resolution = conflictResolution(action, MoveConflictResolution::rename);
        const std::string target = placeFor(path, folder, resolution, fs);
        fs.copyItem(path, target);
        return Applied { path, Undo::none(), target };
    });
}

Applied moveToTrash(const std::string& path, const FileSystem& fs)
{
    return moveIntoDir(path, trashDir(), MoveConflictResolution::rename, fs);
}

Applied delete_(const std::string& path, const FileSystem& fs)
{
    fs.removeItem(path);
    return Applied { path, Undo::none(), std::nullopt };
}

bool isTrashFolder(const std::string& folder)
{
    // A run asks about the same destination for every item it moves, and
    // standardising both paths cost more than the rest of the plan. The
    // answer is kept with what it was worked out from.
    struct Answer {
        std::string folder;
        std::string dataHome;
        std::string home;
        bool isTrash = false;
    };
    thread_local std::optional<Answer> last;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const std::string_view dataHomeText = dataHome ? dataHome : "";
    const std::string_view homeText = home ? home : "";
    if (last && last->folder == folder && last->dataHome == dataHomeText && last->home == homeText)
        return last->isTrash;
    const auto trash = Trash::homeTrash();
    const bool isTrash = trash && paths::standardize(folder) == paths::standardize(Trash::filesFolder(*trash));
    last = Answer { folder, std::string(dataHomeText), std::string(homeText), isTrash };
    return isTrash;
}

bool replacedItemHoldsSource(const std::string& source, const std::string& target)
{
    struct stat a { };
    struct stat b { };
    if (lstat(source.c_str(), &a) != 0 || lstat(target.c_str(), &b) != 0)
        return false;
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return true;
    return fileops::isSameOrInside(realPathOr(paths::deletingLastComponent(source)), realPathOr(target));
}

} // namespace mirabo::ActionExecutor
