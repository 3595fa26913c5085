#pragma once

#include "platform/LibraryBackend.h"

#include <string_view>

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

bool isAppRunning(std::string_view app, const LibraryBackend& backend);
bool isAppRunning(std::string_view app);

// Only granted or denied. May start the application, so the rows ask it
// only of applications already running.
PermissionStatus checkAutomationAccessNow(std::string_view app, LibraryBackend& backend);
PermissionStatus checkAutomationAccessNow(std::string_view app);

} // namespace mirabo::PermissionsChecker
