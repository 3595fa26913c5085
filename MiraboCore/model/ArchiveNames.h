#pragma once

#include "model/Time.h"

#include <optional>
#include <string>
#include <string_view>

namespace mirabo::ActionExecutor {

// The file name of a new ZIP archive. The pattern may hold "{current_date}"
// (yyyy-MM-dd), "{timestamp}" (yyyy-MM-dd_HH-mm-ss) and "{name}", expanded in
// that order in the current time zone; a blank pattern means "{name}.zip".
// ".zip" is appended unless the name already ends with it in any case.
// Throws ActionError when the result is no single file name or exceeds 255
// bytes. Pure but for the time zone, so the rule editor can preview it.
std::string archiveFileName(std::string_view pattern, std::string_view sourceName, SystemTime at);

// The archive folder the user typed, with a leading "~" expanded and
// standardised, or none when it is blank (the archive goes beside its
// source). Throws ActionError for a folder that is not absolute.
std::optional<std::string> archiveDestinationPath(std::string_view destination);

// Said of a move or copy folder that is not absolute: the process's working
// folder would decide where such a file went.
inline constexpr std::string_view relativeDestinationMessage
    = "Destination must be an absolute folder path or start with ~/.";

// Whether a move or copy folder, taken as stored (untrimmed, as the move
// uses it), is absolute once a leading "~" is expanded.
bool isAbsoluteDestination(std::string_view destination);

} // namespace mirabo::ActionExecutor
