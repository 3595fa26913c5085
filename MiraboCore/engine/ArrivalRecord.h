#pragma once

#include "conditions/EvaluationContext.h"
#include "model/Time.h"
#include "storage/Database.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace mirabo {

// When items arrived in the watched folders, kept in Mirabo's store so that
// nothing is written to the user's files. The watcher reports every arrival
// it sees, and Mirabo's own moves, copies and undos report theirs. An item
// with no row (it arrived while Mirabo was not running, or was already there
// when watching began) has no recorded date, and the evaluator falls back to
// its birth time.
//
// A row holds the identity of the item it was made for, and never answers
// for another item that later took the same name. Rows are kept only under
// the watched folders, and rows of items that have gone are removed from
// time to time.
//
// Notes wait in memory and are written together, batchSize at a time, at
// flush() and when this record goes, so that a run does not pay a commit
// per item. While they wait, dateAdded() reads a path's waiting note (or its
// removal) over the stored row: that is this record's overlay, kept under
// its own mutex, not the store's lock. Unlike the store's waiting items
// (WaitingItems), the notes are in no journal: a crash, a kill or a write
// that fails loses the notes not written yet, and they are not tried again.
// That is acceptable where it would not be for a history row, as no undo
// and no file depends on a note: an item whose note was lost reads as its
// birth time, as does one that arrived while Mirabo was not running, and a
// rule on the date added judges it by that.
//
// Safe to use from any thread. Never call it while holding the store's lock.
class ArrivalRecord final : public DateAddedRecord {
public:
    // How many notes wait in memory before they are written.
    static constexpr std::size_t batchSize = 512;

    explicit ArrivalRecord(Database& db);
    // Writes what is still pending.
    ~ArrivalRecord() override;
    ArrivalRecord(const ArrivalRecord&) = delete;
    ArrivalRecord& operator=(const ArrivalRecord&) = delete;

    std::optional<SystemTime> dateAdded(const std::string& path) const override;

    // The item now at `path` arrived there at `time`, from `movedFrom` when
    // that is known. Renamed within its folder, it keeps the date it had;
    // moved in from another folder, copied or made, it gets `time`. The rows
    // of a moved folder's contents follow it, since they stay in their
    // folder. Never throws: what cannot be recorded reads as the birth time.
    void noteArrival(const std::string& path, const std::optional<std::string>& movedFrom, SystemTime time);
    // The same, with the caller's look at the item now at `path` (statx, not
    // following a link, with at least the type, the file number and the
    // birth time) in place of one of its own.
    void noteArrival(const std::string& path, const std::optional<std::string>& movedFrom, SystemTime time,
        const struct ::statx& look);

    // Writes the pending notes now. Never throws.
    void flush();

private:
    struct Identity {
        int64_t volumeId = 0;
        int64_t fileId = 0;
        int64_t bornAt = 0;
        bool isDirectory = false;
        bool isLink = false;
    };
    static std::optional<Identity> identityOf(const std::string& path);
    static Identity identityFrom(const struct ::statx& look);
    static bool describes(const ItemArrival& row, const Identity& identity);

    // The row as it will be once the pending notes are written. Needs m_mutex.
    std::optional<ItemArrival> lookup(const std::string& path) const;
    // Both noteArrival overloads, once each has the item's identity.
    void note(const std::string& path, const std::optional<std::string>& movedFrom, SystemTime time,
        const std::optional<Identity>& identity);
    void noteLocked(const std::string& path, const std::optional<std::string>& movedFrom, SystemTime time,
        const std::optional<Identity>& identity);
    void flushLocked();
    void moveRowsBelow(const std::string& from, const std::string& to);
    void pruneIfDue(std::size_t stored);

    Database& m_db;
    mutable std::mutex m_mutex;
    // Path to the row to write there, or none to remove its row.
    std::map<std::string, std::optional<ItemArrival>> m_pending;
    // None until the first prune of this process.
    std::optional<std::size_t> m_rowsAfterPrune;
    std::size_t m_storedSincePrune = 0;
};

} // namespace mirabo
