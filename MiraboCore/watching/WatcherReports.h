#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirabo {

// What the watcher coordinator tells its owner about one automatic run.
struct WatcherActivitySummary {
    // History rows of the run that were applied.
    int64_t actionCount = 0;
    // Distinct original paths among those rows.
    int64_t fileCount = 0;
    // Distinct rule names among those rows, in code-point order.
    std::vector<std::string> ruleNames;

    friend bool operator==(const WatcherActivitySummary&, const WatcherActivitySummary&) = default;
};

// Moves, copies or compressions of a run that failed because their
// destination disk or share is not mounted.
struct VolumeUnavailableEvent {
    // Names of the missing volumes, distinct, in code-point order.
    std::vector<std::string> volumes;
    // Names of the rules whose rows failed, distinct, in code-point order.
    std::vector<std::string> ruleNames;
    // The item waits for one of the volumes to mount and then runs again.
    bool willRetry = false;

    friend bool operator==(const VolumeUnavailableEvent&, const VolumeUnavailableEvent&) = default;
};

} // namespace mirabo
