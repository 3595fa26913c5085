#pragma once

#include "platform/LibraryBackend.h"

namespace mirabo::PermissionsChecker {

// What the Settings rows show. None of these throws: every failure is
// folded into the answer. The overloads without a backend ask the user's
// own libraries.

// As it stands; never asks the user.
PermissionStatus photosAccessStatus(const LibraryBackend& backend);
PermissionStatus photosAccessStatus();

// Asks the user when that was never decided, and may wait for the answer.
PermissionStatus requestPhotosAccess(LibraryBackend& backend);
PermissionStatus requestPhotosAccess();

// Whether the library's folder can be written (or made) now; never asks.
PermissionStatus libraryAccessStatus(LibraryType type, LibraryBackend& backend);

} // namespace mirabo::PermissionsChecker
