/*
 * Packs one item into a ZIP and, on request, deletes the item afterwards. compress() settles the
 * folder and the name first, then creates the folder, picks a free path, writes the archive and
 * only then deletes the source. The longer overloads keep the planned path apart from the path
 * where the content lies now; the short ones use one path for both.
 */
#include "actions/ZipCompression.h"

#include "actions/Destinations.h"
#include "actions/FileOperations.h"
#include "actions/ZipWriter.h"
#include "model/ActionError.h"
#include "model/ArchiveNames.h"
#include "model/Paths.h"
#include "platform/FileOps.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mirabo::ActionExecutor {
namespace {

constexpr const char* kInsideSourceMessage = "Choose an archive destination outside the source folder. A ZIP inside "
                                             "it would include itself and could be deleted with the source.";

// A missing key and a value that is not a string both give empty text, so callers need no separate
// case for either.
std::string textParam(const Action& action, std::string_view key)
{
    if (const JSONValue* value = action.params[key]) {
        if (auto text = value->stringValue())
            return *text;
    }
    return {};
}

// A path that cannot be examined counts as no folder. With `followLinks` off, a symbolic link to a
// folder is no folder either.
bool isFolder(const std::string& path, bool followLinks)
{
    struct stat info { };
    const int result = followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    return result == 0 && S_ISDIR(info.st_mode);
}

} // namespace

bool deletesSourceAfterCompression(const Action& action)
{
    const JSONValue* value = action.params["delete_source_after_compression"];
    return value && value->boolValue() == true;
}

std::string compressionDirectory(const Action& action, const std::string& path)
{
    return compressionDirectory(action, path, path, isFolder(path, true) ? std::optional(path) : std::nullopt);
}

std::string compressionDirectory(const Action& action, const std::string& path, const std::string& contentPath,
    const std::optional<std::string>& folderLedTo)
{
    const auto folderText = archiveDestinationPath(textParam(action, "destination"));
    const std::string folder
        = folderText ? expandedDestination(*folderText, contentPath) : paths::deletingLastComponent(path);
    // This also guards the default folder: a link /a/loop that leads to /a would put its archive
    // in /a, inside what it leads to, and is refused.
    if (folderLedTo
        && fileops::isSameOrInside(fileops::resolvedPath(folder), fileops::resolvedPath(*folderLedTo)))
        throw ActionError(kInsideSourceMessage);
    return folder;
}

std::string compressArchiveName(const Action& action, const std::string& path)
{
    return compressArchiveName(action, path, path);
}

std::string compressArchiveName(const Action& action, const std::string& path, const std::string& contentPath)
{
    const std::string name = paths::lastComponent(path);
    // Links are not followed here, so a folder "site.old" keeps its whole name, while a link
    // "site.old" to a folder gives "site".
    const std::string sourceName = isFolder(contentPath, false) ? name : paths::deletingExtension(name);
    return archiveFileName(textParam(action, "archive_name"), sourceName, std::chrono::system_clock::now());
}

Applied compress(const Action& action, const std::string& path, const FileSystem& fs)
{
    // Both calls stand before the try block, so a bad destination or name is reported as it is,
    // before anything is created.
    const std::string folder = compressionDirectory(action, path);
    const std::string name = compressArchiveName(action, path);

    const auto refuseDisconnectedVolume = [&] {
        if (const auto volume = fs.unmountedVolume(folder))
            throw ActionError(disconnectedVolumeMessage(*volume));
    };
    try {
        // Creating the folder below a mount base whose disk is away would
        // put the archive on the system disk, out of the user's sight once
        // the disk is back.
        refuseDisconnectedVolume();
        fs.createDirectories(folder);
        const std::string zipPath = uniqueDest(folder, name);
        zip::writeZipArchive(path, zipPath);
        if (!deletesSourceAfterCompression(action))
            return Applied { path, Undo::none(), zipPath };
        // The finished archive stays when deletion fails, so the error names its path. It still
        // passes through the outer handler, where a missing volume takes precedence.
        try {
            delete_(path, fs);
        } catch (const std::exception& error) {
            throw ActionError("ZIP created at " + zipPath + ", but the source could not be deleted: " + error.what());
        }
        return Applied { zipPath, Undo::none(), std::nullopt };
    } catch (...) {
        // A disk unplugged midway fails with whatever the kernel said
        // first; the user needs to hear that the disk is gone.
        refuseDisconnectedVolume();
        throw;
    }
}

} // namespace mirabo::ActionExecutor
