#pragma once

#include "model/ModelValues.h"

namespace mirabo::ActionExecutor {

// True only when the parameters hold "delete_source_after_compression" as
// the boolean true.
bool deletesSourceAfterCompression(const Action& action);

} // namespace mirabo::ActionExecutor
