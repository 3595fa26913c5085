#pragma once

#include "model/AppModel.h"
#include "platform/Executor.h"

namespace mirabo {

// The model's background threads, one per kind of work so that a Run Now,
// a Dry Run and an undo can go on together while each kind runs one job at
// a time, in the order asked. Destroying them drops queued jobs and joins
// the threads; running jobs end early through the model's stop request.
struct AppModel::Workers {
    SerialExecutor runNow;
    SerialExecutor dryRun;
    SerialExecutor undo;
    SerialExecutor purge;
    // Placing and removing the watches of a folder with many subfolders
    // takes long; in the order asked, so a folder switched off and on ends
    // up watched.
    SerialExecutor watching;
};

} // namespace mirabo
