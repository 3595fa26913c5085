#pragma once

#include "model/ModelValues.h"

#include <string>
#include <string_view>

namespace mirabo::actionParams {

// The string value of a required parameter; the empty string counts. A
// missing or non-string value throws ActionError "<kind> requires '<key>' param".
std::string requiredString(const Action& action, std::string_view key, std::string_view kindName);

// The Boolean value of an optional parameter, or `fallback` when `params`
// holds no Boolean under the key.
bool boolean(const Action& action, std::string_view key, bool fallback);

} // namespace mirabo::actionParams
