#include "watching/StandardCoordinator.h"

namespace mirabo {

std::unique_ptr<WatcherCoordinator> makeStandardCoordinator(Database& db, WatcherCoordinatorOptions options)
{
    return std::make_unique<WatcherCoordinator>(db, RuleEngine::run, std::move(options));
}

} // namespace mirabo
