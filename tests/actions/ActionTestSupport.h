#pragma once

#include "model/ActionError.h"
#include "model/ModelValues.h"
#include "platform/ExtendedAttributes.h"

#include <functional>
#include <string>

namespace mirabo::test {

// An action whose parameters may be any JSON value, objects or not.
inline Action makeActionWithParams(ActionKind kind, JSONValue params)
{
    Action action;
    action.kind = kind;
    action.params = std::move(params);
    return action;
}

inline Action makeAction(ActionKind kind, JSONValue::Object params)
{
    return makeActionWithParams(kind, JSONValue(std::move(params)));
}

// The message of the ActionError that `run` throws; a marker when it throws none.
inline std::string actionFailure(const std::function<void()>& run)
{
    try {
        run();
    } catch (const ActionError& error) {
        return error.what();
    }
    return "<no ActionError>";
}

// Whether the file system of `file` takes "user." extended attributes,
// where tags are kept.
inline bool takesUserXattrs(const std::string& file)
{
    return extendedAttributes::write(file, "user.mirabo.probe", "1") == 0;
}

} // namespace mirabo::test
