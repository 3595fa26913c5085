#pragma once

#include "watching/WatcherCoordinator.h"

#include <memory>

namespace mirabo {

// The coordinator the application runs: the rule engine runs the rules.
std::unique_ptr<WatcherCoordinator> makeStandardCoordinator(Database& db, WatcherCoordinatorOptions options = {});

} // namespace mirabo
