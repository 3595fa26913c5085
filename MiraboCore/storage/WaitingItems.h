#pragma once

#include "model/ModelValues.h"
#include "model/Time.h"
#include "platform/Executor.h"
#include "storage/HistoryStore.h"
#include "storage/ItemJournal.h"
#include "storage/StartNotices.h"
#include "storage/StoreConnection.h"
#include "storage/WatchedPathStore.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace mirabo {

// The items a run or the watcher finished and that wait to be stored: their
// history rows and the watcher's records of them. Each is in the journal
// beside the store (ItemJournal) before it counts as kept, and reaches the
// tables with a group of items, in one commit rather than one each.
//
// The rule: every read of the history or of the watcher's records sees the
// waiting items, and no read writes. Callers therefore read both only
// through History and WatchedPaths below, never through HistoryStore or
// WatchedPathStore, so that this file is the one place that keeps the rule:
// each read lays the waiting items over what it reads of the tables, as
// they will be once stored. Only what changes the history (an undo, a
// clear, a purge) stores them first. A second connection (openReadOnly)
// has no waiting items of its own and sees those of this one once they are
// stored; the watcher tells of its items again then.
class WaitingItems {
public:
    // A group is stored when it holds this many items, or sooner when its
    // first item is this old (see WaitingItems.cpp).
    static constexpr size_t groupSize = 4096;
    static constexpr auto groupAge = std::chrono::milliseconds(250);

    WaitingItems(StoreConnection& connection, HistoryStore& history, WatchedPathStore& records);
    // Stores the items still waiting; they stay in the journal when it cannot.
    ~WaitingItems();
    WaitingItems(const WaitingItems&) = delete;
    WaitingItems& operator=(const WaitingItems&) = delete;

    // Ages groups by `timer`'s clock, and posts `storeDueGroup` on it for the
    // moment each group comes due, so that a group is stored on time while
    // no item is recorded: the run may spend minutes on its next item (a
    // large copy to another disk), and until the group is stored, only the
    // journal, which is not synced item by item, holds the items before it.
    // `storeDueGroup` takes the store's lock and calls storeDueGroup(). A
    // store with a file calls this before it opens the journal; `timer`
    // outlives this object, and the store closes `storeDueGroup` to its tasks
    // before this object goes.
    void storeGroupsOnTime(Executor& timer, Executor::Task storeDueGroup);
    // Opens the journal a store with a file keeps its waiting items in, and
    // reads what the last process left there, in the store's checked
    // `folder` (ItemJournal). Throws when the journal is of a newer format.
    JournalContents openJournal(const std::string& path, JournalFileLayer& files, int folder);
    // Stores the items the last process left, before anything reads. A
    // damaged journal is told to the user through `notices` (when given)
    // before it is set aside, so that a kill in between loses nothing.
    void replayJournal(JournalContents contents, StartNotices* notices = nullptr);
    // What the user is told of a damaged journal kept as `copy`.
    static StartNotice damagedJournalNotice(const std::string& copy, size_t unreadable, bool uncounted);

    // Keeps one finished item: its history rows and the watcher's records of
    // it (where its results went, or the item itself once evaluated). The
    // item is in the journal when this returns, so a crash after it loses
    // nothing of it; it reaches the tables with a group of items, when a
    // group is full or old enough, at commit(), or before the history is
    // changed. Throws SQLiteError when the item could not be
    // kept, or when the group it completed could not be stored (its items
    // stay in the journal); a run must stop then, as nothing it does further
    // could be undone. Throws too when the timer could not store the group
    // (see storeDueGroup()). A store without a file (in memory) stores the
    // item at once.
    void record(const std::vector<HistoryEntry>& entries, const std::vector<WatchedPathState>& states);
    // The same for a caller that must tell what a failure cost: before it
    // throws on, `kept` says whether the item is kept all the same (in the
    // journal, to reach the tables at the latest at the next start) or has
    // no row anywhere.
    void record(const std::vector<HistoryEntry>& entries, const std::vector<WatchedPathState>& states, bool& kept);
    // Stores every item still waiting, in one transaction, and empties the
    // journal. Runs call it at their end; the watcher when its burst of work
    // pauses. Throws SQLiteError and keeps the items waiting; throws too
    // when the timer could not store the group (see storeDueGroup()).
    void commit();
    // Stores the group if it has come due, under the store's lock, from the
    // timer. A failure is not thrown here, where no run would see it: the
    // next record() or commit() throws it instead, as it would have had it
    // stored the group itself, so that the run stops and the user is told.
    // The items stay waiting, and the journal holding them is synced.
    void storeDueGroup();
    // How many groups have been stored so far: a caller that told readers on
    // another connection of its items can tell whether the timer has stored
    // them since.
    uint64_t storedGroups() const { return m_storedGroups; }
    // How many items wait for the next group.
    size_t waiting() const { return m_recorded.size(); }
    // How many items, at least, the journal left by the last process held
    // that could not be read back at this start, its file being damaged;
    // they have no history rows. The damaged file is kept under
    // damagedJournalCopy().
    size_t unreadableJournalItems() const { return m_unreadableJournalItems; }
    // Whether the damage may hide items that were not counted, so that none
    // counted does not mean none lost.
    bool journalDamageUncounted() const { return m_journalDamageUncounted; }
    const std::string& damagedJournalCopy() const { return m_damagedJournalCopy; }

    const std::vector<RecordedItem>& waitingItems() const { return m_recorded; }
    // The latest record of each path among the waiting items.
    const std::unordered_map<std::string, WatchedPathState>& waitingRecords() const { return m_recordedStates; }

private:
    void store(const std::vector<RecordedItem>& items);
    // The same in a commit that is on the disk when this returns, so that
    // the journal holding the items may be emptied.
    void storeDurably(const std::vector<RecordedItem>& items);
    void emptyJournalOfStoredItems();
    // The group has reached the tables: no timer is needed for it any more.
    void groupStored();

    StoreConnection& m_connection;
    HistoryStore& m_history;
    WatchedPathStore& m_records;
    std::unique_ptr<ItemJournal> m_journal;
    // The journal holds items that are in the tables too: emptying it failed.
    bool m_journalHoldsStoredItems = false;
    size_t m_unreadableJournalItems = 0;
    bool m_journalDamageUncounted = false;
    std::string m_damagedJournalCopy;
    std::vector<RecordedItem> m_recorded;
    // The latest record of each path among the waiting items.
    std::unordered_map<std::string, WatchedPathState> m_recordedStates;
    Executor* m_timer = nullptr;
    Executor::Task m_storeDueGroup;
    Executor::TaskId m_groupTimerTask = 0;
    Executor::TimePoint m_firstRecordedAt {};
    // The timer's failure to store the group, for the next record() or
    // commit() to throw.
    std::exception_ptr m_groupFailure;
    uint64_t m_storedGroups = 0;
    // How many items record() has kept so far.
    uint64_t m_keptItems = 0;
};

// The action history as callers see it: the stored rows and the waiting
// items (see WaitingItems for the rule).
class History {
public:
    History(HistoryStore& store, WaitingItems& waiting)
        : m_store(store)
        , m_waiting(waiting)
    {
    }

    // The rows of one item, all or none, stored at once without the journal:
    // for tests and benchmarks that need a history to start from.
    void insert(const std::vector<HistoryEntry>& entries) { m_store.insert(entries); }

    std::vector<HistoryEntry> list(
        std::optional<int64_t> limit, int64_t offset, const std::optional<std::string>& directoryPath);
    int64_t count(const std::optional<std::string>& directoryPath);
    std::optional<HistoryEntry> get(const std::string& entryId);
    std::vector<HistoryEntry> batch(const std::string& batchId);
    // For each given batch identifier, how many of its rows an undo of the
    // whole batch would revert: applied and reversible, over every stored row
    // of the batch, loaded on a page or not. Batches without such rows map to 0.
    std::map<std::string, int64_t> countUndoable(const std::vector<std::string>& batchIds);
    std::vector<RuleRunStats> ruleRunStats(int64_t sinceDays, SystemTime now = std::chrono::system_clock::now());

    // These store the waiting items first, so that they are changed or go
    // too; when those cannot be stored, nothing is changed and the store's
    // error is thrown.
    void markUndone(const std::string& entryId);
    // The same, giving the rows `sameFile` the identity of the file the undo
    // put back (HistoryStore::markUndone).
    void markUndone(
        const std::string& entryId, const std::vector<std::string>& sameFile, HistoryStore::FileIdentity identity);
    void clear();
    void purge(int64_t days, SystemTime now = std::chrono::system_clock::now());

private:
    // The waiting rows, of the folder's listing where one is given.
    std::vector<HistoryEntry> waitingRows(const std::optional<HistoryStore::FolderRange>& range) const;

    HistoryStore& m_store;
    WaitingItems& m_waiting;
};

// The watcher's records as callers see them: a waiting item's record of a
// path replaces the stored one (see WaitingItems for the rule).
class WatchedPaths {
public:
    WatchedPaths(WatchedPathStore& store, WaitingItems& waiting)
        : m_store(store)
        , m_waiting(waiting)
    {
    }

    std::optional<WatchedPathState> get(const std::string& path);
    std::vector<std::string> paths(int64_t volumeId, int64_t fileId);
    // The paths at or below `root` whose record has no fingerprint: items
    // the watcher saw but could not evaluate yet. Byte comparison, in path
    // order.
    std::vector<std::string> withoutFingerprint(const std::string& root);
    // Writes a record at once, outside the waiting items.
    void upsert(const WatchedPathState& state) { m_store.upsert(state); }

private:
    WatchedPathStore& m_store;
    WaitingItems& m_waiting;
};

} // namespace mirabo
