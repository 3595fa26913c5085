#pragma once

#include "actions/Undo.h"
#include "model/ModelValues.h"
#include "model/Time.h"
#include "platform/FileSystem.h"

#include <optional>
#include <string>

namespace mirabo::ActionExecutor {

// The new file name (not a path) that `pattern` gives the file at `path`.
// Tokens: {name}, {extension}, {current_date}, {date_created},
// {date_modified}, {size}. Throws ActionError for an empty or invalid result,
// and FileSystemError when the file's attributes are needed but unreadable.
std::string applyRenamePattern(const std::string& pattern, const std::string& path);
std::string applyRenamePattern(const std::string& pattern, const std::string& path, SystemTime now);
// The name for the item at `path` whose size and dates are read at
// `attributesFrom`: where it really lies while a plan already sees it at `path`.
// `modified`, when set, is the modification date the plan expects by then (a
// folder that earlier actions put items into or took items from).
std::string applyRenamePattern(const std::string& pattern, const std::string& path, SystemTime now,
    const std::string& attributesFrom, std::optional<SystemTime> modified = std::nullopt);

// The day `now` as the {current_date} token writes it (yyyy-MM-dd in the
// user's calendar and time zone); empty where the calendar cannot be used.
std::string renameDay(SystemTime now);

// Throws ActionError when a produced name cannot be used as a file name.
void validateMacOSFilename(const std::string& name);

// A lower-case, dash-separated ASCII form of the name, its extension kept as
// it is; the name itself when nothing would be left. Never fails.
std::string cleanFileName(const std::string& name);

// Renames the item in its folder by the "pattern" parameter (cleaned when
// "clean_file_name" is true). Never replaces an existing item: a taken name
// fails with FileSystemError and leaves the file where it was.
Applied renameFile(const Action& action, const std::string& path, const FileSystem& fs = FileSystem::standard());

} // namespace mirabo::ActionExecutor
