#pragma once

#include "actions/ActionParams.h"
#include "actions/ActionTypes.h"
#include "actions/PlannedFiles.h"
#include "model/ModelValues.h"
#include "platform/FileSystem.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace mirabo::ActionExecutor {

// The rules every action with a destination shares.

// Replaces every `token` in `text`, left to right; the text put in is not
// searched again. Templates and patterns fill their tokens with it.
void replaceToken(std::string& text, std::string_view token, std::string_view value);

// "~" expanded, then "{year}", "{month}" and "{day}" replaced by the file's
// creation date (else its modification date, else now) in the user's
// calendar and local time zone. Other text in braces stays as written. Never fails.
std::string expandedDestination(std::string_view destination, const std::string& fileAtPath);
// The same with the file's date given.
std::string expandedDestinationForDate(std::string_view destination, std::time_t date);

// The "on_conflict" parameter when it is exactly one of the raw values,
// else `defaultValue`.
MoveConflictResolution conflictResolution(const Action& action, MoveConflictResolution defaultValue);

// `dir` joined with `fileName` when nothing has that name (a dangling link
// counts as something), else the first free "name (n).ext".
std::string uniqueDest(const std::string& dir, const std::string& fileName);
// The same with the names `view` sees as taken.
std::string uniqueDest(const std::string& dir, const std::string& fileName, const PlanningView& view);

// The folder trashed items go to: files/ of the user's Trash. Throws
// ActionError "HOME not set" when there is no home folder to put it in.
std::string trashDir();

// A caution for plans whose destination cannot be reached or written now.
std::optional<std::string> destinationWarning(
    const std::string& destination, const FileSystem& fs = FileSystem::standard());

// "1023B", "1.5KB", "2.0MB", "1.0GB".
std::string formatFileSize(uint64_t bytes);

// “<volume>” isn't connected. Connect the disk or network share, or choose
// the destination folder again.
std::string disconnectedVolumeMessage(std::string_view volumeName);

} // namespace mirabo::ActionExecutor
