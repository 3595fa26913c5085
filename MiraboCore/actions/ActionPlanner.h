#pragma once

#include "actions/ActionTypes.h"
#include "actions/PlannedFiles.h"
#include "actions/Undo.h"
#include "model/ModelValues.h"
#include "platform/FileSystem.h"

#include <string>
#include <sys/stat.h>

namespace mirabo::ActionExecutor {

// What one action would do to the item at `path`, without changing any
// file: the text Dry Run shows, the verdict, where the item ends up and
// whether the rule's later actions still reach it. Throws ActionError (or
// passes on the error of the executor's own lookup) only for a rename
// pattern that gives no usable name, a missing home folder for the Trash,
// an import the library cannot take or cannot be asked about, and a
// compression or expansion that cannot be worked out. A missing parameter
// never throws here: the execution reports it.
//
// The plan gives the outcome the execution will have: where the execution
// is bound to refuse (a folder moved or copied into itself, an item that
// would replace itself or a folder holding it, tags on a symbolic link whose
// original is missing) the plan throws an ActionError saying so, and the run
// records that instead of attempting the action.
ActionPlan plan(const Action& action, const std::string& path);

// The plan with the file system as `view` sees it: Dry Run plans a chain of
// actions against the results of those planned before.
ActionPlan plan(const Action& action, const std::string& path, const PlanningView& view);

// The plan the rule run makes right before it executes the action: plan()
// without what only a preview needs. A move or copy under the rename policy
// does not look for a free name, as the execution's own rename finds a taken
// one and the item then takes the first free numbered name, and no
// destination warning is worked out, as only Dry Run shows it. `look`, when
// given, is the caller's look at the item at `path` (statx, not following a
// link, with at least STATX_TYPE) and stands in for the plan's own.
ActionPlan planToExecute(const Action& action, const std::string& path, const struct ::statx* look = nullptr);

// Records in `files` what a plan that would run leaves behind: the item's
// new place, a copy or archive made, an item put in the Trash to make way,
// the item's new tags. Call it after every plan with status wouldRun.
void recordPlanned(const Action& action, const ActionPlan& plan, PlannedFiles& files);

// The description of plan(); throws what plan() throws.
std::string preview(const Action& action, const std::string& path);

// Carries out the action through the executor of its kind and returns what
// that executor returns; its failures pass through unchanged. The engine
// calls it only after the plan said wouldRun. Files are moved, copied and
// removed through `fs`.
Applied execute(const Action& action, const std::string& path, const FileSystem& fs = FileSystem::standard());

} // namespace mirabo::ActionExecutor
