#include "storage/WaitingItems.h"

#include "storage/HistoryRuleCounts.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <tuple>
#include <utility>

namespace mirabo {
namespace {

// The history's listing order: newest first, ties by identifier.
bool listedBefore(const HistoryEntry& a, const HistoryEntry& b)
{
    return std::tie(a.createdAt, a.id) > std::tie(b.createdAt, b.id);
}

// The order of COLLATE NOCASE, which folds ASCII letters only.
std::string foldedName(std::string name)
{
    for (auto& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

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

void WaitingItems::storeGroupsOnTime(Executor& timer, Executor::Task storeDueGroup)
{
    m_timer = &timer;
    m_storeDueGroup = std::move(storeDueGroup);
}

JournalContents WaitingItems::openJournal(const std::string& path, JournalFileLayer& files, int folder)
{
    m_journal = std::make_unique<ItemJournal>(path, files, folder);
    return m_journal->read();
}

// A group is stored when it holds groupSize items or its first item is
// groupAge old. Either bound keeps what another connection (the statistics
// reader) sees at most a moment behind, and what a power cut can take at
// most a moment's work; a commit per group rather than per item is most of
// what a run saves. The age leaves room for a full group while the watcher
// works through a burst (it reads the waiting records, so it needs no early
// commit), and still stores a slow run's items within a fraction of a
// second: by the next item recorded, or by the timer while none comes.
void WaitingItems::record(const std::vector<HistoryEntry>& entries, const std::vector<WatchedPathState>& states)
{
    if (entries.empty() && states.empty())
        return;
    RecordedItem item { entries, states };
    if (!m_journal) {
        store({ item });
        ++m_keptItems;
        return;
    }
    m_journal->append(item);
    ++m_keptItems;
    const bool startsGroup = m_recorded.empty();
    if (startsGroup)
        m_firstRecordedAt = m_timer->now();
    for (const auto& state : item.states)
        m_recordedStates.insert_or_assign(state.path, state);
    m_recorded.push_back(std::move(item));
    if (startsGroup)
        m_groupTimerTask = m_timer->postAfter(groupAge, m_storeDueGroup);
    if (m_groupFailure)
        std::rethrow_exception(std::exchange(m_groupFailure, nullptr));
    if (m_recorded.size() >= groupSize || m_timer->now() - m_firstRecordedAt >= groupAge)
        commit();
}

void WaitingItems::record(
    const std::vector<HistoryEntry>& entries, const std::vector<WatchedPathState>& states, bool& kept)
{
    const auto before = m_keptItems;
    try {
        record(entries, states);
    } catch (...) {
        kept = m_keptItems != before;
        throw;
    }
    kept = true;
}

void WaitingItems::storeDueGroup()
{
    // A timer of a group stored since finds a younger group, or none.
    if (m_recorded.empty() || m_groupFailure || m_timer->now() - m_firstRecordedAt < groupAge)
        return;
    try {
        commit();
    } catch (...) {
        // Not dropped: kept for the run, which the next record() or commit()
        // tells.
        m_groupFailure = std::current_exception();
    }
}

void WaitingItems::commit()
{
    if (m_groupFailure)
        std::rethrow_exception(std::exchange(m_groupFailure, nullptr));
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
        groupStored();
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
    groupStored();
    emptyJournalOfStoredItems();
}

void WaitingItems::groupStored()
{
    m_recorded.clear();
    m_recordedStates.clear();
    ++m_storedGroups;
    if (m_groupTimerTask)
        m_timer->cancel(std::exchange(m_groupTimerTask, 0));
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

void WaitingItems::replayJournal(JournalContents contents, StartNotices* notices)
{
    if (!contents.items.empty())
        storeDurably(contents.items);
    if (contents.damaged) {
        // Every record that checked out is stored; the file is kept as it
        // was, for what could not be read, and the user is told.
        m_unreadableJournalItems = contents.unreadable;
        m_journalDamageUncounted = contents.uncounted;
        m_damagedJournalCopy = m_journal->asideName("damaged");
        if (notices)
            notices->keep({ damagedJournalNotice(m_damagedJournalCopy, contents.unreadable, contents.uncounted) });
        m_journal->keepAside(m_damagedJournalCopy);
    } else {
        m_journal->clear();
    }
}

StartNotice WaitingItems::damagedJournalNotice(const std::string& copy, size_t unreadable, bool uncounted)
{
    // Also when every item could be read back, or the file kept in the data
    // folder would go unexplained. The count is only what the damaged bytes
    // still show: a stretch of them can hide more items than it shows, so
    // it is never said as exact.
    if (unreadable == 0 && !uncounted)
        return { "History file damaged",
            "The file that held the items Mirabo finished before it last stopped was damaged, but every item in it "
            "could be read back and has its history entry. The damaged file was kept as "
                + copy + "." };
    if (unreadable == 0)
        return { "History file damaged",
            "The file that held the items Mirabo finished before it last stopped was damaged. Every item that could "
            "be read back has its history entry, but the damaged part may have held more. The damaged file was kept "
            "as "
                + copy + "." };
    if (unreadable == 1)
        return { "History not fully recovered",
            "At least 1 item that Mirabo finished before it last stopped could not be read back and has no history "
            "entry. The damaged file was kept as "
                + copy + "." };
    return { "History not fully recovered",
        "At least " + std::to_string(unreadable)
            + " items that Mirabo finished before it last stopped could not be read back and have no history entry. "
              "The damaged file was kept as "
            + copy + "." };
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

std::vector<HistoryEntry> History::waitingRows(const std::optional<HistoryStore::FolderRange>& range) const
{
    std::vector<HistoryEntry> rows;
    for (const auto& item : m_waiting.waitingItems()) {
        for (const auto& entry : item.entries) {
            if (!range || range->holds(entry))
                rows.push_back(entry);
        }
    }
    return rows;
}

std::vector<HistoryEntry> History::list(
    std::optional<int64_t> limit, int64_t offset, const std::optional<std::string>& directoryPath)
{
    auto waiting = waitingRows(HistoryStore::folderRange(directoryPath));
    if (waiting.empty() || (limit && *limit <= 0))
        return m_store.storedRows(limit, offset, directoryPath);
    std::sort(waiting.begin(), waiting.end(), listedBefore);
    // Every waiting row listed before the first stored row read is among
    // the `skipped` ones, so the page needs at most as many stored rows
    // more than it shows as there are waiting rows. Without a limit the
    // store lists every row and ignores the offset.
    const auto from = std::max<int64_t>(offset, 0);
    const auto firstStored = limit ? std::max<int64_t>(from - static_cast<int64_t>(waiting.size()), 0) : 0;
    const auto skipped = static_cast<size_t>(limit ? from - firstStored : 0);
    auto stored = m_store.storedRows(
        limit ? std::optional<int64_t>(*limit + from - firstStored) : std::nullopt, firstStored, directoryPath);
    std::vector<HistoryEntry> merged;
    merged.reserve(stored.size() + waiting.size());
    std::merge(std::make_move_iterator(stored.begin()), std::make_move_iterator(stored.end()),
        std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()), std::back_inserter(merged),
        listedBefore);
    const auto first = merged.begin() + static_cast<std::ptrdiff_t>(std::min(skipped, merged.size()));
    const auto last = limit ? first + std::min<std::ptrdiff_t>(*limit, merged.end() - first) : merged.end();
    return std::vector<HistoryEntry>(std::make_move_iterator(first), std::make_move_iterator(last));
}

int64_t History::count(const std::optional<std::string>& directoryPath)
{
    return m_store.storedCount(directoryPath)
        + static_cast<int64_t>(waitingRows(HistoryStore::folderRange(directoryPath)).size());
}

std::optional<HistoryEntry> History::get(const std::string& entryId)
{
    for (const auto& item : m_waiting.waitingItems()) {
        for (const auto& entry : item.entries) {
            if (entry.id == entryId)
                return entry;
        }
    }
    return m_store.storedRow(entryId);
}

std::vector<HistoryEntry> History::batch(const std::string& batchId)
{
    // In the order recorded: the stored rows, then the waiting ones, as
    // they will be once stored after them.
    auto rows = m_store.storedBatch(batchId);
    for (const auto& item : m_waiting.waitingItems()) {
        for (const auto& entry : item.entries) {
            if (entry.batchId == batchId)
                rows.push_back(entry);
        }
    }
    return rows;
}

std::map<std::string, int64_t> History::countUndoable(const std::vector<std::string>& batchIds)
{
    auto counts = m_store.storedUndoableCounts(batchIds);
    for (const auto& entry : waitingRows(std::nullopt)) {
        const auto batch = counts.find(entry.batchId);
        if (batch != counts.end() && entry.status == HistoryStatus::applied && entry.reversible)
            ++batch->second;
    }
    return counts;
}

std::vector<RuleRunStats> History::ruleRunStats(int64_t sinceDays, SystemTime now)
{
    const auto cut = rulecounts::cutOff(sinceDays, now);
    auto groups = m_store.storedRuleRuns(cut);
    std::map<std::string, size_t> byKey;
    for (size_t i = 0; i < groups.size(); ++i)
        byKey.emplace(groups[i].stats.id, i);
    for (const auto& entry : waitingRows(std::nullopt)) {
        if (!m_store.countedSince(entry.createdAt, cut))
            continue;
        const auto key = entry.ruleId ? *entry.ruleId : "~" + entry.ruleName;
        const auto [at, added] = byKey.emplace(key, groups.size());
        if (added)
            groups.push_back({ RuleRunStats { key, entry.ruleName, 0, 0 }, entry.createdAt });
        auto& group = groups[at->second];
        group.stats.successCount += entry.status == HistoryStatus::applied || entry.status == HistoryStatus::undone;
        group.stats.failedCount += entry.status == HistoryStatus::failed;
        // A group is named as its newest part is.
        if (entry.createdAt > group.newestAt) {
            group.newestAt = entry.createdAt;
            group.stats.ruleName = entry.ruleName;
        }
    }
    std::stable_sort(groups.begin(), groups.end(),
        [](const auto& a, const auto& b) { return foldedName(a.stats.ruleName) < foldedName(b.stats.ruleName); });
    std::vector<RuleRunStats> stats;
    stats.reserve(groups.size());
    for (auto& group : groups)
        stats.push_back(std::move(group.stats));
    return stats;
}

void History::markUndone(const std::string& entryId)
{
    // The entry may still be waiting: unless it is stored first, the update
    // finds no row, and the entry is stored later as applied.
    m_waiting.commit();
    m_store.markUndone(entryId);
}

void History::markUndone(
    const std::string& entryId, const std::vector<std::string>& sameFile, HistoryStore::FileIdentity identity)
{
    m_waiting.commit();
    m_store.markUndone(entryId, sameFile, identity);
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
    const auto& waiting = m_waiting.waitingRecords();
    auto paths = m_store.withoutFingerprint(root);
    std::erase_if(paths, [&](const std::string& path) { return waiting.contains(path); });
    const auto prefix = root.ends_with('/') ? root : root + "/";
    for (const auto& [path, state] : waiting) {
        if (!state.fingerprint && (path == root || path.starts_with(prefix)))
            paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

} // namespace mirabo
