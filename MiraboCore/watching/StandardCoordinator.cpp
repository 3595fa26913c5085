#include "watching/StandardCoordinator.h"

#include "platform/TemporaryItems.h"

namespace mirabo {

std::unique_ptr<WatcherCoordinator> makeStandardCoordinator(Database& db, WatcherCoordinatorOptions options)
{
    // Made once, at start-up, before any rule runs: the partial copies and
    // expansion folders that an earlier process left when it was killed go
    // now, before the watcher could meet them.
    TemporaryItems::removeLeftovers();

    // The engine's own readiness test must see the files that the watcher
    // knows are still open for writing. The watcher exists only once the
    // coordinator does; no run can start before a root is added, so the slot
    // is filled in time.
    auto coordinatorSlot = std::make_shared<WatcherCoordinator*>(nullptr);
    const FileSystem* fs = options.fileSystem ? options.fileSystem : &FileSystem::standard();
    RuleRunner runner = [coordinatorSlot, arrivals = options.arrivals, fs](const std::string& path, int64_t depth,
                            const std::vector<Rule>& rules, const std::string& batchId,
                            const std::optional<std::string>& root) {
        static const NullWriteActivityTracker nothingKnown;
        WatcherCoordinator* coordinator = *coordinatorSlot;
        const WriteActivityTracker& tracker = coordinator ? coordinator->fileWatcher().writeActivity()
                                                          : static_cast<const WriteActivityTracker&>(nothingKnown);
        return RuleEngine::run(path, depth, rules, batchId, root, tracker, arrivals, *fs);
    };
    auto coordinator = std::make_unique<WatcherCoordinator>(db, std::move(runner), std::move(options));
    *coordinatorSlot = coordinator.get();
    return coordinator;
}

} // namespace mirabo
