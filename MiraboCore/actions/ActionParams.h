#pragma once

#include "model/ModelValues.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirabo::ActionExecutor {

// Readers of an action's parameters. A parameter counts only when `params`
// is an object holding the key with a value of the wanted JSON type;
// anything else reads as absent.

// The string under `key`, or none.
std::optional<std::string> optionalStringParam(const Action& action, std::string_view key);

// The string parameter `key`; the empty string counts. Absent, it throws
// ActionError "<kindName> requires '<key>' param".
std::string stringParam(const Action& action, std::string_view key, std::string_view kindName);

// The string elements, in order, of the array under `key` in the object
// `json` (elements of other types skipped); none when there is no array.
std::optional<std::vector<std::string>> stringElements(const JSONValue& json, std::string_view key);

// The Boolean under `key`, or `fallback`.
bool boolParam(const Action& action, std::string_view key, bool fallback);

} // namespace mirabo::ActionExecutor
