#pragma once

#include "model/ModelValues.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mirabo::RunSummary {

// The one-line banner after Run Now, such as "Run complete — 2 actions
// applied, 1 failed". Applied, failed, skipped and awaiting confirmation are
// counted in that order; undone rows are not counted.
std::string message(const std::vector<HistoryEntry>& rows);

// The rows' statuses counted as they come, for a run too large to keep its
// rows until the end.
struct Counts {
    int64_t applied = 0;
    int64_t failed = 0;
    int64_t skipped = 0;
    int64_t needsConfirmation = 0;

    void add(const HistoryEntry& row);
    void add(const std::vector<HistoryEntry>& rows);
};

std::string message(const Counts& counts);

// The banner of a run that ended before its last item, for the same counts:
// "Run stopped — 4 actions applied", or "Run stopped — nothing was changed".
std::string stoppedMessage(const Counts& counts);
// The same for a run that changed files it could not record, told after
// the counts: "Run stopped — 4 actions applied, 2 changes without history".
std::string stoppedMessage(const Counts& counts, int64_t changesWithoutHistory);

// The changes among an item's rows whose rows could be kept nowhere: the
// applied ones, which no undo can reach now.
std::vector<HistoryEntry> changesWithoutHistory(std::vector<HistoryEntry> rows);
// What the user must put right by hand: "This change has no history entry
// and can't be undone from Mirabo:", then a line for each change with its
// action and its file, and where the file went.
std::string withoutHistoryText(const std::vector<HistoryEntry>& changes);

} // namespace mirabo::RunSummary
