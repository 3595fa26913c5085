#pragma once

#include "actions/Undo.h"
#include "model/ModelValues.h"
#include "platform/FileSystem.h"

#include <optional>
#include <string>

namespace mirabo::ActionExecutor {

// True only when the parameters hold "delete_source_after_compression" as
// the boolean true.
bool deletesSourceAfterCompression(const Action& action);

// The folder that receives the archive of `path`: the "destination"
// parameter expanded like a move destination, else the source's own
// folder. Throws ActionError for a destination that is not absolute, or
// one that is the source folder or lies inside it (seen through symbolic
// links too), since the archive would then take itself in.
std::string compressionDirectory(const Action& action, const std::string& path);
// The same for an item planned at `path` whose content lies at `contentPath`.
// `folderLedTo` is the folder the item is or, for a symbolic link, will lead
// to; none when it is no folder.
std::string compressionDirectory(const Action& action, const std::string& path, const std::string& contentPath,
    const std::optional<std::string>& folderLedTo);

// The archive's file name from the "archive_name" pattern at the current
// time; "{name}" is a folder's whole name or a file's name without its
// last extension. Throws ActionError for a name that is no file name.
std::string compressArchiveName(const Action& action, const std::string& path);
std::string compressArchiveName(const Action& action, const std::string& path, const std::string& contentPath);

// Writes a deflated archive of the item under a free name in the archive
// folder, creating that folder first. Without the delete option the
// source stays and the archive is the result's copiedPath; with it the
// source is removed for good once the archive is complete, and the
// archive becomes the result's newPath. Nothing can be undone. Failures
// are ActionError (or FileSystemError from creating the folder); on a
// volume that is not mounted, the disconnected-volume message.
Applied compress(const Action& action, const std::string& path, const FileSystem& fs = FileSystem::standard());

} // namespace mirabo::ActionExecutor
