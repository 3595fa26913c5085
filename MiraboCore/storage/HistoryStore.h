#pragma once

#include "model/ModelValues.h"
#include "model/Time.h"
#include "storage/HistoryRuleCounts.h"
#include "storage/StoreConnection.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirabo {

// The rows of the action history (action_history) and their counts per rule
// and period (history_rule_counts, see HistoryRuleCounts.h). It sees only
// what is stored: callers reach it through History (WaitingItems.h), which
// makes the items still waiting count.
class HistoryStore {
public:
    explicit HistoryStore(StoreConnection& connection)
        : m_connection(connection)
    {
    }

    // What a row whose identifier is already stored does to the insert.
    enum class OnConflict {
        // Fails the insert.
        fail,
        // Leaves the stored row as it is, undone or not, and counts nothing.
        keep,
    };
    // Writes the rows, each in the one statement a row is written with, and
    // adds those written to `counts`; the caller stores the counts in the
    // same transaction.
    void insertRows(const std::vector<HistoryEntry>& entries, OnConflict onConflict, RuleCountsBatch& counts);
    // Stores the rows of one item, which must be kept together: all of them
    // or, when one fails, none. Outside a transaction they commit at once;
    // inside a caller's transaction they join it, and a failure takes back
    // only these rows.
    void insert(const std::vector<HistoryEntry>& entries);

    // The stored rows alone, read as History (WaitingItems.h) tells; it
    // lays the waiting items over them.
    std::vector<HistoryEntry> storedRows(
        std::optional<int64_t> limit, int64_t offset, const std::optional<std::string>& directoryPath);
    int64_t storedCount(const std::optional<std::string>& directoryPath);
    std::optional<HistoryEntry> storedRow(const std::string& entryId);
    std::vector<HistoryEntry> storedBatch(const std::string& batchId);
    std::map<std::string, int64_t> storedUndoableCounts(const std::vector<std::string>& batchIds);
    std::vector<rulecounts::RuleRunGroup> storedRuleRuns(const rulecounts::CutOff& cut);
    // Changes of the stored rows; History stores the waiting items first.
    void markUndone(const std::string& entryId);
    // The identity of a file, as rows record their result's.
    using FileIdentity = std::pair<int64_t, int64_t>;
    // Marks the row undone and gives the rows `sameFile` (of the file the
    // undo put back) the identity it has now, in one transaction.
    void markUndone(const std::string& entryId, const std::vector<std::string>& sameFile, FileIdentity identity);
    // An item with the identity `was` moved from `from` back to `to`, where
    // it is now `now`, by a move across file systems that the start
    // finished: the applied rows that had moved it from `to` to `from` take
    // its identity there, by which the undo finds it already back.
    void followMoveBack(const std::string& from, const std::string& to, FileIdentity was, FileIdentity now);
    void clear();
    void purge(int64_t days, SystemTime now);
    bool countedSince(const std::string& createdAt, const rulecounts::CutOff& cut);

    // The rows a folder's listing takes: those naming the folder itself as
    // their original or result path, or a path in the byte range
    // [prefix, upper) below it.
    struct FolderRange {
        std::string folder;
        std::string prefix;
        std::string upper;
        bool holds(const HistoryEntry& entry) const;
    };
    static std::optional<FolderRange> folderRange(const std::optional<std::string>& directoryPath);

private:
    struct HistoryFilter {
        // Found through the folder indexes.
        std::string clause;
        // The same test, cheaper on a row already read.
        std::string rowTest;
        std::vector<std::string> binds;
    };

    static HistoryEntry rowToEntry(const SQLiteStatement& row);
    static HistoryFilter directoryFilter(const std::optional<std::string>& directoryPath);
    std::vector<HistoryEntry> listFilteredPage(const HistoryFilter& filter, int64_t limit, int64_t offset);
    int64_t countFiltered(const HistoryFilter& filter);
    std::vector<HistoryEntry> read(SQLiteStatement& statement);

    StoreConnection& m_connection;
    // Kept prepared between calls: a run stores its rows item by item, and
    // a filtered history page takes several statements, which SQLite would
    // otherwise parse and plan again for every page.
    std::optional<SQLiteStatement> m_insert[2];
    std::optional<SQLiteStatement> m_filteredCount;
    std::optional<SQLiteStatement> m_lastRow;
    std::optional<SQLiteStatement> m_row;
    std::optional<SQLiteStatement> m_folderScans[4];
};

} // namespace mirabo
