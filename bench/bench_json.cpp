// JSONValue text form on the two shapes the store reads and writes most:
// an action's parameter object (every rule load) and an undo record with a
// long tag list (every history page).

#include "model/JSONValue.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using mirabo::JSONValue;

// Measures JSON writing and parsing separately on two fixed values. Each benchmark builds its
// value once and hands it to encode or parse, which repeat only the conversion inside the timed
// loop. Building the value therefore stays out of the figures.
JSONValue actionParams()
{
    return JSONValue(JSONValue::Object {
        { "destination", "~/Documents/Invoices/{year}/{month}" },
        { "on_conflict", "rename" },
        { "archive_name", "{name}-{timestamp}" },
        { "delete_source_after_compression", false },
        { "tags", JSONValue::stringArray({ "Invoices", "Paid" }) },
    });
}

JSONValue tagUndoRecord()
{
    std::vector<std::string> tags;
    // Every fifth tag, starting at 0, holds a line break, so 10 of the 50 strings need a JSON
    // escape and the other 40 do not.
    for (int i = 0; i < 50; ++i)
        tags.push_back("Project tag " + std::to_string(i) + (i % 5 == 0 ? "\n2" : ""));
    return JSONValue(JSONValue::Object {
        { "kind", "tags_added" },
        { "path", "/home/user/Documents/Projects/Quarterly report (final) \u00E9t\u00E9.pdf" },
        { "tags", JSONValue::stringArray(tags) },
    });
}

void encode(benchmark::State& state, const JSONValue& value)
{
    // DoNotOptimize keeps the unused string alive, otherwise the compiler could drop the work
    // being timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(value.jsonString());
}

void parse(benchmark::State& state, const JSONValue& value)
{
    // Encoded once before the loop, so parsing alone is timed.
    const std::string text = value.jsonString();
    for (auto _ : state)
        benchmark::DoNotOptimize(JSONValue::parse(text));
    // Total bytes over all iterations: a 1,000-byte text parsed 200 times counts as 200,000.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_JSONStringActionParams(benchmark::State& state)
{
    encode(state, actionParams());
}

void BM_JSONParseActionParams(benchmark::State& state)
{
    parse(state, actionParams());
}

void BM_JSONStringTagUndo50(benchmark::State& state)
{
    encode(state, tagUndoRecord());
}

void BM_JSONParseTagUndo50(benchmark::State& state)
{
    parse(state, tagUndoRecord());
}

} // namespace

BENCHMARK(BM_JSONStringActionParams);
BENCHMARK(BM_JSONParseActionParams);
BENCHMARK(BM_JSONStringTagUndo50);
BENCHMARK(BM_JSONParseTagUndo50);

BENCHMARK_MAIN();
