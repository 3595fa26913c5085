// History store throughput: storing a run's entries, and paging and counting
// a large history with and without the folder filter.

#include "BenchSupport.h"
#include "model/Identifiers.h"
#include "storage/Database.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace mirabo;
using mirabo::bench::ScratchDir;

namespace {

constexpr int64_t insertedRows = 100'000;
constexpr int64_t bigTableRows = 1'000'000;
constexpr int64_t folderCount = 100;
constexpr int64_t pageSize = 50;

HistoryEntry makeEntry(int64_t i)
{
    HistoryEntry e;
    e.id = makeIdentifier();
    e.batchId = "batch-" + std::to_string(i / 20);
    e.ruleId = "rule-" + std::to_string(i % 40);
    e.ruleName = "Rule " + std::to_string(i % 40);
    e.actionKind = ActionKind::moveToFolder;
    const std::string folder = "/home/me/folder" + std::to_string(i % folderCount);
    e.originalPath = folder + "/file" + std::to_string(i) + ".pdf";
    e.resultPath = "/home/me/archive/file" + std::to_string(i) + ".pdf";
    e.undo = JSONValue(JSONValue::Object { { "kind", "move" }, { "from", e.originalPath }, { "to", e.resultPath } });
    e.reversible = true;
    e.createdAt = iso8601UTC(SystemTime {} + std::chrono::seconds(1'700'000'000 + i * 3));
    e.resultVolumeId = 2049;
    e.resultFileId = i;
    return e;
}

// Built once for every paging and counting benchmark. The rows go through
// the store's own insert, but inside one transaction per chunk, which is far
// quicker than the row-per-commit path that BM_InsertHistory measures.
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
            db->exec("BEGIN");
            db->insertHistoryEntries(entries);
            db->exec("COMMIT");
        }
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
        db->insertHistoryEntries(entries);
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
        const auto page = timed(milliseconds, [&] { return db.listHistory(pageSize, offset, folder); });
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
    // With --benchmark_repetitions: the best run is the one least disturbed
    // by other work on the machine.
    ->ComputeStatistics("min", [](const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); });

void BM_CountHistory(benchmark::State& state)
{
    auto& db = bigHistory();
    const auto folder = filterFor(state);
    int64_t counted = 0;
    double milliseconds = 0;
    for (auto _ : state)
        counted += timed(milliseconds, [&] { return db.countHistory(folder); });
    state.counters["ms_per_count"] = benchmark::Counter(milliseconds, benchmark::Counter::kAvgIterations);
    state.counters["rows_per_second"] = benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CountHistory)->ArgName("filtered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
