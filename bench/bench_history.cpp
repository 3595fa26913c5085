// History store throughput: storing a run's entries, alone and in the groups
// a run stores them in, into a store that already holds a large history; and
// every read that the history's indexes serve: paging and counting with and
// without the folder filter, a batch for its undo, the 30-day counts per
// rule, the hourly purge, and the watcher's lookups of its records.
//
// MIRABO_BENCH_SCHEMA, when set, is SQL run on the large store once it is
// filled (for example "DROP INDEX idx_action_history_batch"), to weigh what
// an index costs each stored row against what it serves.

#include "BenchSupport.h"
#include "model/Identifiers.h"
#include "storage/Database.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace mirabo;
using mirabo::bench::ScratchDir;

namespace {

constexpr int64_t insertedRows = 100'000;
constexpr int64_t bigTableRows = 1'000'000;
constexpr int64_t folderCount = 100;
constexpr int64_t pageSize = 50;
// What a run's item keeps beside its row: the record of where the file went.
constexpr int64_t volumeId = 2049;
constexpr int64_t batchSize = 20;
constexpr int64_t secondsPerRow = 3;
const SystemTime firstRowTime = SystemTime {} + std::chrono::seconds(1'700'000'000);

HistoryEntry makeEntry(int64_t i)
{
    HistoryEntry e;
    e.id = makeIdentifier();
    e.batchId = "batch-" + std::to_string(i / batchSize);
    e.ruleId = "rule-" + std::to_string(i % 40);
    e.ruleName = "Rule " + std::to_string(i % 40);
    e.actionKind = ActionKind::moveToFolder;
    const std::string folder = "/home/me/folder" + std::to_string(i % folderCount);
    e.originalPath = folder + "/file" + std::to_string(i) + ".pdf";
    e.resultPath = "/home/me/archive/file" + std::to_string(i) + ".pdf";
    e.undo = JSONValue(JSONValue::Object { { "kind", "move" }, { "from", e.originalPath }, { "to", e.resultPath } });
    e.reversible = true;
    e.createdAt = iso8601UTC(firstRowTime + std::chrono::seconds(i * secondsPerRow));
    e.resultVolumeId = volumeId;
    e.resultFileId = i;
    return e;
}

WatchedPathState resultState(const HistoryEntry& entry)
{
    return WatchedPathState { entry.resultPath, entry.resultVolumeId, entry.resultFileId,
        std::to_string(entry.resultFileId.value_or(0)) + "-1700000000-0", entry.createdAt };
}

// Built once for every benchmark that reads or adds to a large history: each
// row with the watcher's record of its result, as a run leaves them. The
// rows go through the store's own insert, but inside one transaction per
// chunk, which is far quicker than the path a run takes.
struct BigHistory {
    ScratchDir dir;
    std::unique_ptr<Database> db;

    BigHistory()
        : db(std::make_unique<Database>(dir.file("big.db")))
    {
        constexpr int64_t chunk = 100'000;
        for (int64_t first = 0; first < bigTableRows; first += chunk) {
            std::vector<HistoryEntry> entries;
            entries.reserve(chunk);
            for (int64_t i = first; i < first + chunk; ++i)
                entries.push_back(makeEntry(i));
            db->connection().exec("BEGIN");
            db->history().insert(entries);
            for (const auto& entry : entries)
                db->watchedPaths().upsert(resultState(entry));
            db->connection().exec("COMMIT");
        }
        if (const char* schema = std::getenv("MIRABO_BENCH_SCHEMA"))
            db->connection().exec(schema);
    }
};

Database& bigHistory()
{
    static BigHistory history;
    return *history.db;
}

std::optional<std::string> filterFor(const benchmark::State& state)
{
    if (state.range(0) == 0)
        return std::nullopt;
    return std::string("/home/me/folder7");
}

// With --benchmark_repetitions: the best run is the one least disturbed by
// other work on the machine.
double best(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

// Runs `call` and adds its wall time, in milliseconds, to `total`.
template <typename Call> auto timed(double& total, Call&& call)
{
    const auto start = std::chrono::steady_clock::now();
    auto result = call();
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

void BM_InsertHistory(benchmark::State& state)
{
    std::vector<HistoryEntry> entries;
    entries.reserve(insertedRows);
    for (int64_t i = 0; i < insertedRows; ++i)
        entries.push_back(makeEntry(i));
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<ScratchDir>();
        auto db = std::make_unique<Database>(dir->file("insert.db"));
        state.ResumeTiming();
        db->history().insert(entries);
        state.PauseTiming();
        db.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.counters["rows_per_second"]
        = benchmark::Counter(static_cast<double>(state.iterations() * insertedRows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InsertHistory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListHistoryPage(benchmark::State& state)
{
    auto& db = bigHistory();
    const auto folder = filterFor(state);
    const int64_t offset = state.range(1);
    int64_t rows = 0;
    double milliseconds = 0;
    for (auto _ : state) {
        const auto page = timed(milliseconds, [&] { return db.history().list(pageSize, offset, folder); });
        rows += static_cast<int64_t>(page.size());
        benchmark::DoNotOptimize(page.data());
    }
    state.counters["ms_per_page"] = benchmark::Counter(milliseconds, benchmark::Counter::kAvgIterations);
    state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ListHistoryPage)
    ->ArgNames({ "filtered", "offset" })
    ->Args({ 0, 0 })
    ->Args({ 1, 0 })
    ->Args({ 0, 5000 })
    ->Args({ 1, 5000 })
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", best);

void BM_CountHistory(benchmark::State& state)
{
    auto& db = bigHistory();
    const auto folder = filterFor(state);
    int64_t counted = 0;
    double milliseconds = 0;
    for (auto _ : state)
        counted += timed(milliseconds, [&] { return db.history().count(folder); });
    state.counters["ms_per_count"] = benchmark::Counter(milliseconds, benchmark::Counter::kAvgIterations);
    state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CountHistory)->ArgName("filtered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", best);

// Batch undo reads the batch's rows; the history page asks how many of each
// shown batch's entries can still be undone.
void BM_HistoryBatch(benchmark::State& state)
{
    auto& db = bigHistory();
    const bool counting = state.range(0) != 0;
    int64_t batch = 0;
    for (auto _ : state) {
        const auto batchId = "batch-" + std::to_string((batch++ * 7919) % (bigTableRows / batchSize));
        if (counting)
            benchmark::DoNotOptimize(db.history().countUndoable({ batchId }));
        else
            benchmark::DoNotOptimize(db.history().batch(batchId));
    }
}
BENCHMARK(BM_HistoryBatch)->ArgName("undoable_count")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", best);

// The counts per rule over the last 30 days that the rule list shows; the
// window ends with the newest row and so holds most of the history.
void BM_RuleRunStats(benchmark::State& state)
{
    auto& db = bigHistory();
    const auto newest = firstRowTime + std::chrono::seconds(bigTableRows * secondsPerRow);
    for (auto _ : state)
        benchmark::DoNotOptimize(db.history().ruleRunStats(30, newest));
}
BENCHMARK(BM_RuleRunStats)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", best);

// The hourly purge when no row is old enough to go, as it mostly finds.
void BM_PurgeHistoryNothingDue(benchmark::State& state)
{
    auto& db = bigHistory();
    for (auto _ : state)
        db.history().purge(30, firstRowTime);
}
BENCHMARK(BM_PurgeHistoryNothingDue)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", best);

// The watcher's look for its record of a path, and for the paths recorded
// with an item's identity.
void BM_WatchedPathLookup(benchmark::State& state)
{
    auto& db = bigHistory();
    const bool byIdentity = state.range(0) != 0;
    int64_t i = 0;
    for (auto _ : state) {
        const auto entry = makeEntry((i++ * 7919) % bigTableRows);
        if (byIdentity)
            benchmark::DoNotOptimize(db.watchedPaths().paths(volumeId, *entry.resultFileId));
        else
            benchmark::DoNotOptimize(db.watchedPaths().get(entry.resultPath));
    }
}
BENCHMARK(BM_WatchedPathLookup)->ArgName("by_identity")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", best);

// What a run costs the store per moved item once the history is large: each
// item's row and its record kept through the item journal, and stored in the
// groups the store commits. New files come in no order, as a folder lists
// them, with names and file numbers among those already stored, so every
// index keyed by path, identifier or identity takes them at scattered
// places; the large store grows by every iteration.
//
// Every page a commit changes is written to the write-ahead log and, at the
// checkpoint, to the store: wal_pages_per_item counts those pages, which
// other work on the machine does not change. The automatic checkpoint is
// held off so that the log holds them all, and the one checkpoint at the
// end of each run is timed with it.
void BM_StoreRunIntoLargeHistory(benchmark::State& state)
{
    auto& db = bigHistory();
    constexpr int64_t itemsPerRun = 10 * 512;
    std::mt19937_64 random(36);
    int64_t run = 0;
    int64_t pages = 0;
    db.connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    db.connection().exec("PRAGMA wal_autocheckpoint=0");
    for (auto _ : state) {
        state.PauseTiming();
        const std::string batchId = makeIdentifier();
        const auto createdAt = currentISO8601();
        std::vector<std::pair<HistoryEntry, WatchedPathState>> items;
        items.reserve(itemsPerRun);
        for (int64_t i = 0; i < itemsPerRun; ++i) {
            const auto name = "file" + std::to_string(random() % 1'000'000'000) + "-" + std::to_string(run) + ".pdf";
            HistoryEntry e = makeEntry(i);
            e.batchId = batchId;
            e.originalPath = "/home/me/folder" + std::to_string(random() % folderCount) + "/" + name;
            e.resultPath = "/home/me/archive/" + name;
            e.undo = JSONValue(
                JSONValue::Object { { "kind", "move" }, { "from", e.originalPath }, { "to", e.resultPath } });
            e.createdAt = createdAt;
            e.resultFileId = static_cast<int64_t>(random() % (2 * bigTableRows));
            auto record = resultState(e);
            items.emplace_back(std::move(e), std::move(record));
        }
        ++run;
        state.ResumeTiming();
        // Under the lock, as runs record: the store's timer stores groups on
        // a thread of its own.
        db.withLock([&](Database& store) {
            for (const auto& [entry, record] : items)
                store.waitingItems().record({ entry }, { record });
            store.waitingItems().commit();
        });
        auto checkpoint = db.connection().prepare("PRAGMA wal_checkpoint(PASSIVE)");
        if (checkpoint.step())
            pages += checkpoint.int64(1);
        checkpoint.reset();
        db.connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    db.connection().exec("PRAGMA wal_autocheckpoint=10000");
    state.counters["items_per_second"]
        = benchmark::Counter(static_cast<double>(run * itemsPerRun), benchmark::Counter::kIsRate);
    state.counters["wal_pages_per_item"]
        = benchmark::Counter(static_cast<double>(pages) / static_cast<double>(run * itemsPerRun));
}
BENCHMARK(BM_StoreRunIntoLargeHistory)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", best);

} // namespace

BENCHMARK_MAIN();
