// Watcher throughput: a burst of N new files in a watched folder, and the
// time until every one has been run through the folder's rules exactly once
// (settle interval as in the application, 1 s, unless the second argument
// gives another). The rule runner only counts, so what is measured is the
// watcher, the settling and the store, not the actions.

#include "BenchSupport.h"
#include "model/Identifiers.h"
#include "model/Time.h"
#include "storage/Database.h"
#include "watching/WatcherCoordinator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

using namespace mirabo;
using mirabo::bench::ScratchDir;

namespace {

// Times how long a watched folder takes to get a burst of new files through its rule runner. Each
// iteration sets up a fresh folder, store and coordinator with the clock stopped, then writes the
// files and waits on the counter with it running. The runner's callback tallies runs per path
// under a mutex and wakes the waiting benchmark, which checks for repeats once the coordinator is
// gone.
class RunCounter {
public:
    RuleRunner runner()
    {
        // The callback keeps a pointer to this counter, so the counter must outlive whatever holds
        // the runner.
        return [this](const std::string& path, int64_t, const std::vector<Rule>&, const std::string&,
                   const std::optional<std::string>&) {
            {
                std::lock_guard lock(m_mutex);
                ++m_runs[path];
            }
            m_changed.notify_all();
            return RuleRunResult {};
        };
    }
    bool waitForDistinct(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        // Counts paths, not runs: with 100 files, a second run of one path leaves the size
        // unchanged and cannot stand in for a missing file. The predicate is also tested before
        // sleeping, so a notification sent earlier is not lost. False means five minutes passed
        // first.
        return m_changed.wait_for(lock, std::chrono::minutes(5), [&] { return m_runs.size() >= count; });
    }
    bool eachOnce()
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [path, runs] : m_runs) {
            if (runs != 1)
                return false;
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, int> m_runs;
};

void BM_BurstProcessedOnce(benchmark::State& state)
{
    const auto files = static_cast<std::size_t>(state.range(0));
    const auto settle = std::chrono::milliseconds(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        ScratchDir scratch;
        const auto inbox = scratch.path() + "/in";
        std::filesystem::create_directories(inbox);
        Database db(scratch.path() + "/mirabo.db");
        const Rule rule { .id = "R1",
            .folderId = "F1",
            .name = "Every file",
            .recursionDepth = {},
            .conditions = {},
            .actions = {},
            .createdAt = currentISO8601(),
            .unsupportedParts = {} };
        db.withLock([&](Database& store) {
            store.folders().insert(WatchedFolder { "F1", inbox, true, 0, currentISO8601() });
            store.rules().insert(rule);
        });
        // Declared before the coordinator so that it is destroyed after it.
        RunCounter counter;
        WatcherCoordinatorOptions options;
        options.settleInterval = settle;
        auto coordinator = std::make_unique<WatcherCoordinator>(db, counter.runner(), options);
        coordinator->add(inbox);
        state.ResumeTiming();

        for (std::size_t i = 0; i < files; ++i)
            std::ofstream(inbox + "/file-" + std::to_string(i) + ".txt") << "contents " << i;
        if (!counter.waitForDistinct(files))
            state.SkipWithError("not every file was processed");

        state.PauseTiming();
        coordinator.reset();
        if (!counter.eachOnce())
            state.SkipWithError("a file was processed more than once");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files));
}

} // namespace

// Args are the file count, then the settle interval in milliseconds. Real time is used because the
// benchmark thread mostly sleeps while waiting, which CPU time would hardly show.
BENCHMARK(BM_BurstProcessedOnce)
    ->Args({ 100, 1000 })
    ->Args({ 1000, 1000 })
    ->Args({ 5000, 1000 })
    ->Args({ 1000, 200 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
