/*
 * Checks a media file against a music, TV or photo library and hands it to the library's backend,
 * or works out beforehand what that import would do. Run and plan take the same steps in the same
 * order: library type, file format, access, playlist or album name, then the lookup for a copy
 * already there. They differ in the outcome: where the run throws for lacking access or a
 * duplicate, the plan returns a status and a description. The state lives in the backend passed
 * in; the overloads without one build a folder backend for the call.
 */
#include "actions/LibraryImport.h"

#include "actions/ActionParams.h"
#include "actions/Destinations.h"
#include "model/ActionError.h"
#include "model/Paths.h"
#include "model/RuleSchema.h"
#include "platform/FolderLibraryBackend.h"

#include <sys/stat.h>

namespace mirabo::ActionExecutor {
namespace {

std::string libraryName(LibraryType type)
{
    return std::string(label(type));
}

// No parameter means music, but text that matches no raw value throws instead of falling back,
// since a misspelt type would otherwise send the file to the wrong library.
LibraryType libraryTypeParameter(const Action& action)
{
    const auto text = optionalStringParam(action, ActionParam::libraryType);
    if (!text)
        return LibraryType::music;
    if (const auto type = fromRawValue<LibraryType>(*text))
        return *type;
    throw ActionError("Import to Library requires a 'library_type' parameter");
}

void requireSupportedFormat(const std::string& path, LibraryType type, const MediaTypeDatabase& types)
{
    if (!canImportToLibrary(path, type, types))
        throw ActionError("File format not supported by " + libraryName(type) + " — requires "
            + std::string(libraryFormatDescription(type)));
}

// `launchIfNeeded` matters to music and TV alone; the Photos check takes no such switch.
std::optional<std::string> accessProblem(LibraryType type, bool launchIfNeeded, LibraryBackend& backend)
{
    return type == LibraryType::photos ? ensurePhotosAccess(backend)
                                       : ensureMusicTVAccess(type, launchIfNeeded, backend);
}

std::string importText(LibraryType type)
{
    return "Import to " + libraryName(type);
}

// The playlist or album named by the action. A name the library refuses
// fails the plan as it fails the run, so that Dry Run never promises an
// import that cannot happen.
std::string collectionParameter(const Action& action, LibraryType type, const LibraryBackend& backend)
{
    // A missing name and an empty one both become "", which still goes through the library's name
    // check.
    auto collection = optionalStringParam(action, ActionParam::targetPlaylist).value_or("");
    if (const auto problem = backend.collectionNameProblem(type, collection))
        throw ActionError(importText(type) + " — " + *problem);
    return collection;
}

} // namespace

std::string_view libraryFormatDescription(LibraryType type)
{
    switch (type) {
    case LibraryType::music:
        return "an audio file (MP3, AAC, WAV, AIFF, ALAC, etc.)";
    case LibraryType::photos:
        return "an image or video file (JPEG, PNG, TIFF, HEIC, RAW, MP4, MOV, etc.)";
    case LibraryType::tv:
        return "a video file (MP4, MOV, M4V, etc.)";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new library type is left out.
    return {};
}

bool canImportToLibrary(const std::string& path, LibraryType type, const MediaTypeDatabase& types)
{
    // A type belongs to an existing item; a folder has none of these.
    struct stat info { };
    // stat() follows links, so a link is judged by what it leads to: one to a folder, or one that
    // leads nowhere, is refused.
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return false;
    const auto mimeType = types.mimeTypeForFileName(paths::lastComponent(path));
    if (!mimeType)
        return false;
    // Just the family counts, so image/png suits Photos alone, while video/mp4 suits both Photos
    // and TV.
    const auto family = topLevelMediaType(*mimeType);
    switch (type) {
    case LibraryType::music:
        return family == "audio";
    case LibraryType::photos:
        return family == "image" || family == "video";
    case LibraryType::tv:
        return family == "video";
    }
    return false;
}

namespace {

// The library's own words for what is in the way (for the folder libraries,
// the folder that cannot be written and why).
std::string deniedReason(LibraryType type, const LibraryBackend& backend)
{
    return backend.accessProblem(type).value_or("access denied.");
}

} // namespace

std::optional<std::string> ensurePhotosAccess(LibraryBackend& backend)
{
    switch (backend.access(LibraryType::photos, true)) {
    case PermissionStatus::granted:
        return std::nullopt;
    case PermissionStatus::restricted:
        return "access restricted by parental controls.";
    case PermissionStatus::denied:
        return deniedReason(LibraryType::photos, backend);
    // An unknown status ends in the general reason below and so blocks Photos, while the Music and
    // TV check lets it pass.
    case PermissionStatus::unknown:
        break;
    }
    return "cannot determine access status.";
}

std::optional<std::string> ensureMusicTVAccess(LibraryType type, bool launchIfNeeded, LibraryBackend& backend)
{
    // Whatever is not TV is asked about as music, so Photos has to go through
    // ensurePhotosAccess().
    const LibraryType library = type == LibraryType::tv ? LibraryType::tv : LibraryType::music;
    // A plain denial is the one answer that counts as a problem; restricted and unknown both pass.
    if (backend.access(library, launchIfNeeded) != PermissionStatus::denied)
        return std::nullopt;
    return deniedReason(library, backend);
}

bool libraryContainsFile(const std::string& path, LibraryType type, bool launchIfNeeded, LibraryBackend& backend)
{
    // Without granted access the Photos library is not searched, so false here means "not known to
    // be there" rather than "absent".
    if (type == LibraryType::photos && backend.photosAccessStatus() != PermissionStatus::granted)
        return false;
    return backend.contains(type, path, launchIfNeeded);
}

Applied importToLibrary(
    const Action& action, const std::string& path, LibraryBackend& backend, const MediaTypeDatabase& types)
{
    // Type and format are settled before access, because the access check may ask the user or
    // start an application, which is pointless for a file the library cannot take.
    const auto type = libraryTypeParameter(action);
    requireSupportedFormat(path, type, types);
    if (const auto reason = accessProblem(type, true, backend))
        throw ActionError(importText(type) + " — " + *reason);

    // Refused before the replace policy removes anything, so that a bad
    // name never costs the library its earlier copy.
    const auto collection = collectionParameter(action, type, backend);

    switch (conflictResolution(action, MoveConflictResolution::skip)) {
    case MoveConflictResolution::replace:
        if (libraryContainsFile(path, type, true, backend))
            backend.removeCopies(type, path);
        break;
    case MoveConflictResolution::skip:
        // Skipping is reported as an error, which ends the run before importFile(). The plan uses
        // the same sentence, so change both together.
        if (libraryContainsFile(path, type, true, backend))
            throw ActionError("Skip — file already exists in " + libraryName(type));
        break;
    case MoveConflictResolution::rename:
        break;
    }
    backend.importFile(type, path, collection);
    return Applied { path, Undo::none(), std::nullopt };
}

Applied importToLibrary(const Action& action, const std::string& path)
{
    // Held in a named variable because the backend is taken by non-const reference, which a
    // temporary cannot bind to.
    auto backend = FolderLibraryBackend::fromEnvironment();
    return importToLibrary(action, path, backend);
}

ActionPlan planImportToLibrary(
    const Action& action, const std::string& path, LibraryBackend& backend, const MediaTypeDatabase& types)
{
    ActionPlan plan;
    plan.kind = ActionKind::importToLibrary;
    plan.sourcePath = path;
    plan.finalPath = path;

    const auto type = libraryTypeParameter(action);
    requireSupportedFormat(path, type, types);
    // This returns before the name check, so a refused playlist or album name shows up in a plan
    // only once access is there.
    if (const auto reason = accessProblem(type, false, backend)) {
        plan.description = importText(type) + " — " + *reason;
        plan.status = DryRunStatus::needsConfirmation;
        return plan;
    }
    // Called for its throw alone; the plan has no use for the name.
    collectionParameter(action, type, backend);
    const auto policy = conflictResolution(action, MoveConflictResolution::skip);
    plan.description = importText(type);
    if (libraryContainsFile(path, type, false, backend)) {
        if (policy == MoveConflictResolution::skip) {
            plan.description = "Skip — file already exists in " + libraryName(type);
            plan.status = DryRunStatus::wouldSkip;
        } else if (policy == MoveConflictResolution::replace) {
            plan.description += " (replacing existing file)";
        }
    }
    return plan;
}

ActionPlan planImportToLibrary(const Action& action, const std::string& path)
{
    auto backend = FolderLibraryBackend::fromEnvironment();
    return planImportToLibrary(action, path, backend);
}

} // namespace mirabo::ActionExecutor
