#pragma once

#include "actions/ActionTypes.h"
#include "actions/Undo.h"
#include "model/ModelValues.h"

#include <string>

namespace mirabo::ActionExecutor {

// What one action would do to the item at `path`, without changing any
// file: the text Dry Run shows, the verdict, where the item ends up and
// whether the rule's later actions still reach it. Throws ActionError (or
// passes on the error of the executor's own lookup) only for a rename
// pattern that gives no usable name, a missing home folder for the Trash,
// an import the library cannot take or cannot be asked about, and a
// compression or expansion that cannot be worked out. A missing parameter
// never throws here: the execution reports it.
ActionPlan plan(const Action& action, const std::string& path);

// The description of plan(); throws what plan() throws.
std::string preview(const Action& action, const std::string& path);

// Carries out the action through the executor of its kind and returns what
// that executor returns; its failures pass through unchanged. The engine
// calls it only after the plan said wouldRun.
Applied execute(const Action& action, const std::string& path);

} // namespace mirabo::ActionExecutor
