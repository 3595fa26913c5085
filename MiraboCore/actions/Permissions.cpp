/*
 * Answers permission questions by forwarding them to a library backend; the overloads without a
 * backend build one from the environment for the call.
 */
#include "actions/Permissions.h"

#include "platform/FolderLibraryBackend.h"

namespace mirabo::PermissionsChecker {

PermissionStatus photosAccessStatus(const LibraryBackend& backend)
{
    return backend.photosAccessStatus();
}

PermissionStatus photosAccessStatus()
{
    return photosAccessStatus(FolderLibraryBackend::fromEnvironment());
}

PermissionStatus requestPhotosAccess(LibraryBackend& backend)
{
    return backend.access(LibraryType::photos, true);
}

PermissionStatus requestPhotosAccess()
{
    auto backend = FolderLibraryBackend::fromEnvironment();
    return requestPhotosAccess(backend);
}

PermissionStatus libraryAccessStatus(LibraryType type, LibraryBackend& backend)
{
    // Photos takes the status call that asks nobody; the other types take access() with its flag
    // off.
    if (type == LibraryType::photos)
        return photosAccessStatus(backend);
    return backend.access(type, false);
}

} // namespace mirabo::PermissionsChecker
