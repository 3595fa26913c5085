#include "actions/ZipCompression.h"

#include "actions/Destinations.h"
#include "actions/FileOperations.h"
#include "actions/ZipWriter.h"
#include "model/ActionError.h"
#include "model/ArchiveNames.h"
#include "model/Paths.h"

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

std::string textParam(const Action& action, std::string_view key)
{
    if (const JSONValue* value = action.params[key]) {
        if (auto text = value->stringValue())
            return *text;
    }
    return {};
}

std::string absolutePath(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return paths::appendingComponent(cwd ? cwd.get() : "/", path);
}

// The path with every symbolic link in its existing part resolved. The
// archive folder may not exist yet, yet a link on the way to it can still
// lead into the source.
std::string resolvedPath(const std::string& path)
{
    std::string existing = paths::standardize(absolutePath(path));
    std::vector<std::string> missing;
    for (;;) {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(existing.c_str(), nullptr), &std::free);
        if (resolved) {
            std::string result = resolved.get();
            for (auto component = missing.rbegin(); component != missing.rend(); ++component)
                result = paths::appendingComponent(result, *component);
            return result;
        }
        const std::string parent = paths::deletingLastComponent(existing);
        if (parent == existing || parent.empty())
            return paths::standardize(absolutePath(path));
        missing.push_back(paths::lastComponent(existing));
        existing = parent;
    }
}

// Compared by components, so /AB does not count as inside /A.
bool isSameOrInside(const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return true;
    return path == folder
        || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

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
    const auto folderText = archiveDestinationPath(textParam(action, "destination"));
    const std::string folder = folderText ? expandedDestination(*folderText, path) : paths::deletingLastComponent(path);
    if (isFolder(path, true) && isSameOrInside(resolvedPath(folder), resolvedPath(path)))
        throw ActionError(kInsideSourceMessage);
    return folder;
}

std::string compressArchiveName(const Action& action, const std::string& path)
{
    const std::string name = paths::lastComponent(path);
    const std::string sourceName = isFolder(path, false) ? name : paths::deletingExtension(name);
    return archiveFileName(textParam(action, "archive_name"), sourceName, std::chrono::system_clock::now());
}

Applied compress(const Action& action, const std::string& path, const FileSystem& fs)
{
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
