#include "actions/ActionParams.h"

#include "model/ActionError.h"

namespace mirabo::ActionExecutor {

std::optional<std::string> optionalStringParam(const Action& action, std::string_view key)
{
    if (const JSONValue* value = action.params[key])
        return value->stringValue();
    return std::nullopt;
}

std::string stringParam(const Action& action, std::string_view key, std::string_view kindName)
{
    if (auto text = optionalStringParam(action, key))
        return std::move(*text);
    throw ActionError(std::string(kindName) + " requires '" + std::string(key) + "' param");
}

std::optional<std::vector<std::string>> stringElements(const JSONValue& json, std::string_view key)
{
    const JSONValue* value = json[key];
    if (!value || !value->arrayValue())
        return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& element : *value->arrayValue()) {
        if (auto text = element.stringValue())
            texts.push_back(std::move(*text));
    }
    return texts;
}

bool boolParam(const Action& action, std::string_view key, bool fallback)
{
    if (const JSONValue* value = action.params[key])
        return value->boolValue().value_or(fallback);
    return fallback;
}

} // namespace mirabo::ActionExecutor
