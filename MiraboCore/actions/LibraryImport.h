#pragma once

#include "actions/ActionTypes.h"
#include "actions/Undo.h"
#include "model/ModelValues.h"
#include "platform/LibraryBackend.h"
#include "platform/MediaTypes.h"

#include <optional>
#include <string>
#include <string_view>

namespace mirabo::ActionExecutor {

// What the format failure says the library takes ("an audio file (MP3, ...)").
std::string_view libraryFormatDescription(LibraryType type);

// Whether the library takes the file, by the media type its name gives:
// audio for Music, video for TV, an image or a video for Photos. A missing
// item, a folder or a name without a known type is false.
bool canImportToLibrary(
    const std::string& path, LibraryType type, const MediaTypeDatabase& types = MediaTypeDatabase::system());

// No value when Photos may be used, else the reason; may ask the user once.
std::optional<std::string> ensurePhotosAccess(LibraryBackend& backend);

// No value when Music or TV may be used, else the reason. Without
// `launchIfNeeded` the library's application is never started.
std::optional<std::string> ensureMusicTVAccess(LibraryType type, bool launchIfNeeded, LibraryBackend& backend);

// Whether the library already holds the file. Throws the library's error.
bool libraryContainsFile(const std::string& path, LibraryType type, bool launchIfNeeded, LibraryBackend& backend);

// Adds the matched file to the library named by "library_type" (default
// music), into the playlist or album "target_playlist", under the
// "on_conflict" policy (default skip). The file itself is never changed, so
// there is nothing to undo. Throws ActionError with the history's message,
// or the library's own error.
Applied importToLibrary(const Action& action, const std::string& path, LibraryBackend& backend,
    const MediaTypeDatabase& types = MediaTypeDatabase::system());
// The same with the user's own libraries.
Applied importToLibrary(const Action& action, const std::string& path);

// The plan of an import: never starts an application and changes nothing.
// Throws for an unknown library type, a format the library does not take,
// a playlist or album name the import would refuse, and the library's
// lookup error.
ActionPlan planImportToLibrary(const Action& action, const std::string& path, LibraryBackend& backend,
    const MediaTypeDatabase& types = MediaTypeDatabase::system());
ActionPlan planImportToLibrary(const Action& action, const std::string& path);

} // namespace mirabo::ActionExecutor
