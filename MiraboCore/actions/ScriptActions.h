#pragma once

#include "actions/Undo.h"
#include "model/ModelValues.h"

#include <chrono>
#include <string>

namespace mirabo::ActionExecutor {

inline constexpr std::chrono::milliseconds scriptTimeLimit { std::chrono::seconds(60) };

// Runs the "script" parameter with `/bin/bash -c`, the matched path only in
// the environment variable MIRABO_FILE. Blocks until the script ends or the
// time limit passes; then its whole process group is stopped and reaped.
// Throws ActionError ("script timed out after 60s", "script exited with
// status N") or std::system_error when bash cannot start.
Applied runScript(const Action& action, const std::string& path, std::chrono::milliseconds timeLimit = scriptTimeLimit);

// The "pass_file_to_application" Boolean; true when absent or not a Boolean.
bool passesFileToApplication(const Action& action);

// Launches the application at "application_path" (a .desktop entry through
// `gio launch`, or an executable), with the matched file unless told not to,
// and returns without waiting for it. Throws std::system_error when the
// launcher or executable cannot start.
Applied openApplication(const Action& action, const std::string& path);

} // namespace mirabo::ActionExecutor
