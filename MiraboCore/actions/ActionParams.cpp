/*
 * Reads single values out of an action's params: a required string that is absent or of another
 * type ends in an ActionError naming the action kind and key, while a Boolean quietly falls back.
 */
#include "actions/ActionParams.h"

#include "model/ActionError.h"

namespace mirabo::actionParams {

std::string requiredString(const Action& action, std::string_view key, std::string_view kindName)
{
    if (const auto* value = action.params[key]) {
        if (auto text = value->stringValue())
            return *text;
    }
    throw ActionError(std::string(kindName) + " requires '" + std::string(key) + "' param");
}

bool boolean(const Action& action, std::string_view key, bool fallback)
{
    if (const auto* value = action.params[key])
        return value->boolValue().value_or(fallback);
    return fallback;
}

} // namespace mirabo::actionParams
