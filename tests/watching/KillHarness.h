#pragma once

// What the tests that kill a run midway share: numbered documents whose
// contents show a partial or swapped copy, and Run Now storing each item's
// rows and records as the item finishes.

#include "engine/RuleEngine.h"
#include "model/Identifiers.h"
#include "storage/Database.h"
#include "support/TempDir.h"
#include "watching/WatcherCoordinator.h"

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

namespace mirabo::test {

inline std::string nameOf(int index)
{
    return "f" + std::to_string(index) + ".pdf";
}

// A document's contents: its number, then `index % sizes` runs of `step`
// bytes, so that no two neighbours have the same length.
struct DocumentSizes {
    int sizes;
    std::size_t step;

    std::string contentsOf(int index) const
    {
        return "document " + std::to_string(index) + std::string(static_cast<std::size_t>(index % sizes) * step, 'x');
    }
};

// Every item in `folder`, hidden and temporary ones included; none when the
// folder is gone.
inline std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator at(folder, error), end; !error && at != end; at.increment(error))
        names.insert(at->path().filename());
    return names;
}

// One Run Now of `rule` over `folder`, each finished item's history and
// records kept as the item finishes, and the group stored at the end.
inline void runNowRecording(
    Database& db, const std::string& folder, const Rule& rule, const FileSystem& fs = FileSystem::standard())
{
    // Under the lock, as Run Now records: the store's timer stores groups on
    // a thread of its own.
    const auto record = [&](const ScopedPath&, RuleRunResult result) {
        if (!result.history.empty()) {
            const auto states = WatcherCoordinator::evaluatedResultStates(result.history, result.finalState);
            db.withLock([&](Database& store) { store.waitingItems().record(result.history, states); });
        }
    };
    RuleEngine::runFolder(folder, { rule }, makeIdentifier(), record, NullWriteActivityTracker {}, {}, nullptr, fs);
    db.withLock([](Database& store) { store.waitingItems().commit(); });
}

} // namespace mirabo::test
