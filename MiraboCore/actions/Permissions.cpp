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

bool isAppRunning(std::string_view app, const LibraryBackend& backend)
{
    return backend.isApplicationRunning(app);
}

bool isAppRunning(std::string_view app)
{
    return isAppRunning(app, FolderLibraryBackend::fromEnvironment());
}

PermissionStatus checkAutomationAccessNow(std::string_view app, LibraryBackend& backend)
{
    return backend.automationAccess(app) == PermissionStatus::granted ? PermissionStatus::granted
                                                                      : PermissionStatus::denied;
}

PermissionStatus checkAutomationAccessNow(std::string_view app)
{
    auto backend = FolderLibraryBackend::fromEnvironment();
    return checkAutomationAccessNow(app, backend);
}

} // namespace mirabo::PermissionsChecker
