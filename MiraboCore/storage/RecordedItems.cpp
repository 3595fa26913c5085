#include "storage/Database.h"

#include "storage/HistoryRuleCounts.h"

#include <sqlite3.h>

namespace mirabo {
namespace {

// A group is stored when it holds this many items or its first item is this
// old. Either bound keeps what another connection (the statistics reader)
// sees at most a moment behind, and a commit per group rather than per item
// is most of what a run saves. The age leaves room for a full group while
// the watcher works through a burst (it reads the waiting records, so it
// needs no early commit), and still stores a slow run's items within a
// fraction of a second.
//
// The history's identifiers are random, so each row lands on a random page
// of the identifier index, and a commit writes every page its group touched
// to the write-ahead log. Once the table holds more pages of that index than
// a group has items, a commit writes about one page per row on top of the
// row itself; a larger group touches each such page for several rows. At a
// run's pace the age is then the bound that stores a group, which still
// comes four times a second.
constexpr size_t groupSize = Database::recordedGroupSize;
constexpr auto groupAge = std::chrono::milliseconds(250);

} // namespace

void Database::recordItem(const std::vector<HistoryEntry>& entries, const std::vector<WatchedPathState>& states)
{
    if (entries.empty() && states.empty())
        return;
    RecordedItem item { entries, states };
    if (!m_journal) {
        storeRecordedItems({ item });
        return;
    }
    m_journal->append(item);
    if (m_recorded.empty())
        m_firstRecordedAt = std::chrono::steady_clock::now();
    for (const auto& state : item.states)
        m_recordedStates.insert_or_assign(state.path, state);
    m_recorded.push_back(std::move(item));
    if (m_recorded.size() >= groupSize || std::chrono::steady_clock::now() - m_firstRecordedAt >= groupAge)
        commitRecordedItems();
}

void Database::commitRecordedItems()
{
    if (m_recorded.empty()) {
        if (m_journalHoldsStoredItems)
            emptyJournalOfStoredItems();
        return;
    }
    if (!sqlite3_get_autocommit(m_connection.handle())) {
        // Inside a caller's transaction the items join it, and are durable
        // only with its commit: the journal keeps them until a group of the
        // store's own is.
        storeRecordedItems(m_recorded);
        m_recorded.clear();
        m_recordedStates.clear();
        return;
    }
    try {
        storeRecordedItemsDurably(m_recorded);
    } catch (const std::exception&) {
        // The items stay waiting, and in the journal, which must now outlive
        // a power cut on its own.
        try {
            m_journal->sync();
        } catch (const SQLiteError&) {
            // The store's own failure, thrown below, is what the caller must
            // see; both stop the run.
        }
        throw;
    }
    m_recorded.clear();
    m_recordedStates.clear();
    emptyJournalOfStoredItems();
}

void Database::emptyJournalOfStoredItems()
{
    // Everything in the journal is durably in the tables now. Should
    // emptying it fail, the next start stores its items again, which changes
    // nothing unless the history was cleared or purged meanwhile: until the
    // journal is empty, committing (which clears and purges do first) tries
    // again and fails while it cannot.
    m_journalHoldsStoredItems = true;
    m_journal->clear();
    m_journalHoldsStoredItems = false;
}

void Database::storeRecordedItemsBeforeReading()
{
    try {
        commitRecordedItems();
    } catch (const std::exception&) {
        // The run or the watcher that recorded the items was told, and has
        // stopped; they stay waiting and in the journal. Refusing to show
        // the history on top of that would hide what was done.
    }
}

void Database::replayJournal(JournalContents contents)
{
    if (!contents.items.empty())
        storeRecordedItemsDurably(contents.items);
    if (contents.damaged) {
        // Every record that checked out is stored; the file is kept as it
        // was, for what could not be read, and the user is told.
        m_unreadableJournalItems = contents.unreadable;
        m_damagedJournalCopy = m_journal->keepAside("damaged");
    } else {
        m_journal->clear();
    }
}

void Database::storeRecordedItemsDurably(const std::vector<RecordedItem>& items)
{
    // This commit waits for the write-ahead log to reach the disk, so that a
    // power cut cannot take a group whose journal was already emptied. A
    // run's groups come at most four times a second (see above), so the
    // waits stay a small part of it.
    exec("PRAGMA synchronous=FULL");
    try {
        storeRecordedItems(items);
    } catch (...) {
        try {
            exec("PRAGMA synchronous=NORMAL");
        } catch (const SQLiteError&) {
            // The store's failure is what the caller needs to see.
        }
        throw;
    }
    exec("PRAGMA synchronous=NORMAL");
}

void Database::storeRecordedItems(const std::vector<RecordedItem>& items)
{
    // A row already stored is left as it is: the journal may hold items that
    // reached the tables just before a crash, and an entry undone since
    // must stay undone.
    inSavepoint([&] {
        RuleCountsBatch counts;
        for (const auto& item : items) {
            for (const auto& entry : item.entries) {
                auto insert = reused(m_statements.historyInsertOnce,
                    "INSERT OR IGNORE INTO action_history\n"
                    "(id, batch_id, rule_id, rule_name, action_kind, original_path, result_path, undo, reversible, "
                    "status, message, created_at, result_volume_id, result_file_id)\n"
                    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)");
                bindHistoryEntry(*insert, entry, entry.undo.jsonString());
                insert->run();
                if (sqlite3_changes(m_connection.handle()) > 0)
                    counts.add(entry);
            }
            for (const auto& state : item.states)
                upsertWatchedPathState(state);
        }
        counts.store(*this);
    });
}

} // namespace mirabo
