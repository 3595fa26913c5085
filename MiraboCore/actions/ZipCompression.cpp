#include "actions/ZipCompression.h"

namespace mirabo::ActionExecutor {

bool deletesSourceAfterCompression(const Action& action)
{
    const JSONValue* value = action.params["delete_source_after_compression"];
    return value && value->boolValue() == true;
}

} // namespace mirabo::ActionExecutor
