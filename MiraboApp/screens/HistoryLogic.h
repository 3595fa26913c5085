#pragma once

#include "model/ModelValues.h"

#include <QString>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace mirabo {

// The entries of one run (one Run Now, or the watcher's run on one file) as
// far as the loaded pages hold them, newest first.
struct HistoryBatch {
    std::string id;
    std::vector<HistoryEntry> entries;
};

// The loaded history as run batches: grouped by batch identifier keeping the
// history's order within each, the batch with the newest first entry first.
// Creation times are ISO 8601 UTC texts, so text order is time order.
std::vector<HistoryBatch> historyBatches(const std::vector<HistoryEntry>& history);

// Applied entries whose undo record can revert them.
int64_t undoableCount(const std::vector<HistoryEntry>& entries);

// "1 recorded action", "0 recorded actions", "450 recorded actions".
QString historySubtitle(int64_t count);

// "Undo Batch (300)".
QString undoBatchTitle(int64_t count);

// The batch's caption: its first entry's time as the locale's numeric date
// and short time in `timeZone`; "Earlier" when that time does not parse or
// the batch is empty. `locale` is an ICU identifier, `timeZone` an IANA one.
QString batchCaption(const HistoryBatch& batch, const std::string& locale, const std::string& timeZone);

// The user's locale as ICU names it, and the system time zone's IANA name.
std::string systemLocaleName();
std::string systemTimeZoneName();

// The entries of one batch that touch one file: a file moved, renamed and
// tagged in one run reads as one card.
struct HistoryFileGroup {
    std::string id;
    std::set<std::string> paths;
    std::vector<HistoryEntry> entries;
};

struct BatchHistorySection {
    // The batch's entries split into groups of connected paths, in the order
    // the groups were opened. An entry joins the first group sharing a path
    // with it; groups it also touches further on stay apart.
    static std::vector<HistoryFileGroup> groups(const std::vector<HistoryEntry>& entries);
};

// How a status reads on the Activity rows and in the tray's feed.
enum class StatusTint { accent, secondary, danger, orange };
struct HistoryStatusLook {
    QString word;
    StatusTint tint;
};
HistoryStatusLook historyStatusLook(HistoryStatus status);

// A row's path line: the original path, an arrow, the result path.
QString historyPathLine(const HistoryEntry& entry);
// "Rule · Move to folder".
QString historyRowTitle(const HistoryEntry& entry);

} // namespace mirabo
