#include "storage/WaitingItems.h"

#include "storage/HistoryRuleCounts.h"

namespace mirabo {
namespace {

// A group is stored when it holds this many items or its first item is this
// old. Either bound keeps what another connection (the statistics reader)
// sees at most a moment behind, and a commit per group rather than per item
// is most of what a run saves. The age leaves room for a full group while
// the watcher works through a burst (it reads the waiting records, so it
// needs no early commit), and still stores a slow run's items within a
// fraction of a second.
constexpr auto groupAge = std::chrono::milliseconds(250);

} // namespace

WaitingItems::WaitingItems(StoreConnection& connection, HistoryStore& history, WatchedPathStore& records)
    : m_connection(connection)
    , m_history(history)
    , m_records(records)
{
}

WaitingItems::~WaitingItems()
{
    try {
        commit();
    } catch (const std::exception&) {
        // Nothing is lost: the items stay in the journal, and the next start
        // stores them before anything reads the history.
    }
}

JournalContents WaitingItems::openJournal(const std::string& path, JournalFileLayer& files)
{
    m_journal = std::make_unique<ItemJournal>(path, files);
    return m_journal->read();
}

void WaitingItems::record(const std::vector<HistoryEntry>& entries, const std::vector<WatchedPathState>& states)
{
    if (entries.empty() && states.empty())
        return;
    RecordedItem item { entries, states };
    if (!m_journal) {
        store({ item });
        return;
    }
    m_journal->append(item);
    if (m_recorded.empty())
        m_firstRecordedAt = std::chrono::steady_clock::now();
    for (const auto& state : item.states)
        m_recordedStates.insert_or_assign(state.path, state);
    m_recorded.push_back(std::move(item));
    if (m_recorded.size() >= groupSize || std::chrono::steady_clock::now() - m_firstRecordedAt >= groupAge)
        commit();
}

void WaitingItems::commit()
{
    if (m_recorded.empty()) {
        if (m_journalHoldsStoredItems)
            emptyJournalOfStoredItems();
        return;
    }
    if (m_connection.inOpenTransaction()) {
        // Inside a caller's transaction the items join it, and are durable
        // only with its commit: the journal keeps them until a group of the
        // store's own is.
        store(m_recorded);
        m_recorded.clear();
        m_recordedStates.clear();
        return;
    }
    try {
        storeDurably(m_recorded);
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

void WaitingItems::emptyJournalOfStoredItems()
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

void WaitingItems::storeBeforeReading()
{
    try {
        commit();
    } catch (const std::exception&) {
        // The run or the watcher that recorded the items was told, and has
        // stopped; they stay waiting and in the journal. Refusing to show
        // the history on top of that would hide what was done.
    }
}

void WaitingItems::replayJournal(JournalContents contents)
{
    if (!contents.items.empty())
        storeDurably(contents.items);
    if (contents.damaged) {
        // Every record that checked out is stored; the file is kept as it
        // was, for what could not be read, and the user is told.
        m_unreadableJournalItems = contents.unreadable;
        m_damagedJournalCopy = m_journal->keepAside("damaged");
    } else {
        m_journal->clear();
    }
}

void WaitingItems::storeDurably(const std::vector<RecordedItem>& items)
{
    // This commit waits for the write-ahead log to reach the disk, so that a
    // power cut cannot take a group whose journal was already emptied. A
    // run's groups come at most four times a second (see above), so the
    // waits stay a small part of it.
    m_connection.exec("PRAGMA synchronous=FULL");
    try {
        store(items);
    } catch (...) {
        try {
            m_connection.exec("PRAGMA synchronous=NORMAL");
        } catch (const SQLiteError&) {
            // The store's failure is what the caller needs to see.
        }
        throw;
    }
    m_connection.exec("PRAGMA synchronous=NORMAL");
}

void WaitingItems::store(const std::vector<RecordedItem>& items)
{
    // A row already stored is left as it is: the journal may hold items that
    // reached the tables just before a crash, and an entry undone since
    // must stay undone.
    m_connection.inSavepoint([&] {
        RuleCountsBatch counts;
        for (const auto& item : items) {
            m_history.insertRows(item.entries, HistoryStore::OnConflict::keep, counts);
            for (const auto& state : item.states)
                m_records.upsert(state);
        }
        counts.store(m_connection);
    });
}

std::vector<HistoryEntry> History::list(
    std::optional<int64_t> limit, int64_t offset, const std::optional<std::string>& directoryPath)
{
    m_waiting.storeBeforeReading();
    return m_store.list(limit, offset, directoryPath);
}

int64_t History::count(const std::optional<std::string>& directoryPath)
{
    m_waiting.storeBeforeReading();
    return m_store.count(directoryPath);
}

std::optional<HistoryEntry> History::get(const std::string& entryId)
{
    m_waiting.storeBeforeReading();
    return m_store.get(entryId);
}

std::vector<HistoryEntry> History::batch(const std::string& batchId)
{
    m_waiting.storeBeforeReading();
    return m_store.batch(batchId);
}

std::map<std::string, int64_t> History::countUndoable(const std::vector<std::string>& batchIds)
{
    m_waiting.storeBeforeReading();
    return m_store.countUndoable(batchIds);
}

std::vector<RuleRunStats> History::ruleRunStats(int64_t sinceDays, SystemTime now)
{
    m_waiting.storeBeforeReading();
    return m_store.ruleRunStats(sinceDays, now);
}

void History::markUndone(const std::string& entryId)
{
    // The entry may still be waiting: unless it is stored first, the update
    // finds no row, and the entry is stored later as applied.
    m_waiting.commit();
    m_store.markUndone(entryId);
}

void History::clear()
{
    // A store that refuses the waiting items deletes nothing, or they would
    // be stored later and bring back history the user had cleared.
    m_waiting.commit();
    m_store.clear();
}

void History::purge(int64_t days, SystemTime now)
{
    // As for clear: old waiting items must not outlive the purge.
    m_waiting.commit();
    m_store.purge(days, now);
}

std::optional<WatchedPathState> WatchedPaths::get(const std::string& path)
{
    const auto& waiting = m_waiting.waitingRecords();
    if (const auto record = waiting.find(path); record != waiting.end())
        return record->second;
    return m_store.get(path);
}

std::vector<std::string> WatchedPaths::paths(int64_t volumeId, int64_t fileId)
{
    const auto& waiting = m_waiting.waitingRecords();
    auto paths = m_store.paths(volumeId, fileId);
    // A waiting record replaces the stored row of its path.
    std::erase_if(paths, [&](const std::string& path) { return waiting.contains(path); });
    for (const auto& [path, state] : waiting) {
        if (state.volumeId == volumeId && state.fileId == fileId)
            paths.push_back(path);
    }
    return paths;
}

std::vector<std::string> WatchedPaths::withoutFingerprint(const std::string& root)
{
    m_waiting.storeBeforeReading();
    return m_store.withoutFingerprint(root);
}

} // namespace mirabo
