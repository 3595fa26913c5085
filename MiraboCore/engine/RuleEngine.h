#pragma once

#include "engine/DirectoryWalk.h"
#include "model/ModelValues.h"
#include "platform/FileSystem.h"
#include "platform/WriteActivityTracker.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace mirabo {

class ArrivalRecord;

// What one run of a folder's rules on one item produced. The engine writes
// nothing itself: its callers store the rows.
struct RuleRunResult {
    // The name of each rule that matched a work item, in matching order.
    std::vector<std::string> matched;
    // One row per action taken, in the order taken.
    std::vector<HistoryEntry> history;
    // The item was not looked at because it is still being written or is
    // still arriving. Callers must settle it again rather than record it as
    // evaluated: an empty result alone cannot tell this from "no rule matched".
    bool deferred = false;
    // Where the item itself ended, with its identity and fingerprint there,
    // when the run knows them without looking again: the caller's look at
    // the item still holds, as only renames within its file system moved it
    // and only tags changed on it since.
    std::optional<WatchedPathState> finalState;

    friend bool operator==(const RuleRunResult&, const RuleRunResult&) = default;
};

namespace RuleEngine {

// Applies `rules` (the folder's rules in run order) to the item at `path`,
// `depth` levels below `root`, executing the actions of every rule that
// matches. Copies that actions make run through the rules after the rule
// that made them. Never throws: a failed action becomes a failed row.
//
// An excluded system name gives an empty result. An item that is marked busy
// (by its birth time, a ".part" placeholder or `tracker`), or that is found
// still arriving when the first rule matches, gives an empty result with
// `deferred` set; nothing has been done to it then. Without a `root` depths
// are never recomputed and copies keep the depth of the item that made them.
//
// With `arrivals`, "date added" conditions read it, and every move and copy
// that an action makes is noted in it as it happens. Actions change files
// through `fs`.
RuleRunResult run(const std::string& path, int64_t depth, const std::vector<Rule>& rules, const std::string& batchId,
    const std::optional<std::string>& root, const WriteActivityTracker& tracker = NullWriteActivityTracker {},
    ArrivalRecord* arrivals = nullptr, const FileSystem& fs = FileSystem::standard());

// Run Now of a watched folder: one walk as deep as the rules reach, then
// `run` with `root` and `batchId` on every entry in walk order, each entry's
// result handed to `visit`. The walk is listed before anything runs, so an
// entry can meet what an earlier entry's actions did: one that is no longer
// at its walked path, or is no longer the item found there (a folder holding
// it was moved, something else took its place), is passed over without a
// row rather than failing, or being run a second time under another name.
// Whether an entry is still the item listed, and whether it is marked busy,
// is asked only when a rule needs to know: before a condition that reads
// more than its path, or at its first match. So an entry that rules judge by
// name alone and that none wants is handed to `visit` with an empty result,
// without `deferred`, whatever became of it.
// `tracker`, `arrivals` and `fs` go to every run, and the arrivals noted are
// written when the walk ends; a requested `stop` ends the walk, or the runs
// before the next entry. What `visit` throws ends the walk and passes on.
using EntryRunVisitor = std::function<void(const ScopedPath& entry, RuleRunResult result)>;
void runFolder(const std::string& root, const std::vector<Rule>& rules, const std::string& batchId,
    const EntryRunVisitor& visit, const WriteActivityTracker& tracker = NullWriteActivityTracker {},
    std::stop_token stop = {}, ArrivalRecord* arrivals = nullptr, const FileSystem& fs = FileSystem::standard());

} // namespace RuleEngine
} // namespace mirabo
