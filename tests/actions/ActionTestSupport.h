#pragma once

#include "model/ActionError.h"
#include "model/ModelValues.h"

#include <functional>
#include <string>

namespace mirabo::test {

inline Action makeAction(ActionKind kind, JSONValue::Object params)
{
    Action action;
    action.kind = kind;
    action.params = JSONValue(std::move(params));
    return action;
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

} // namespace mirabo::test
