#pragma once

#include "watching/WatcherCoordinator.h"

#include <memory>

namespace mirabo {

// The coordinator the application runs, made once at start-up: the rule
// engine runs the rules, and the temporary items that an earlier, killed
// process left behind are removed first.
std::unique_ptr<WatcherCoordinator> makeStandardCoordinator(Database& db, WatcherCoordinatorOptions options = {});

} // namespace mirabo
