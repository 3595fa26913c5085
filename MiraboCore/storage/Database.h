#pragma once

#include "model/ModelValues.h"
#include "model/Time.h"
#include "storage/ItemJournal.h"
#include "storage/MoveIntents.h"
#include "storage/SQLite.h"
#include "storage/StoreOwnerLock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mirabo {

// When an item arrived at its path, and which item it was: the file system's
// identity of the item (device, file number and birth time, zero where the
// file system keeps none), so that a row is never applied to another item
// that later took the same name.
struct ItemArrival {
    std::string path;
    int64_t volumeId = 0;
    int64_t fileId = 0;
    // Nanoseconds since the epoch.
    int64_t bornAt = 0;
    int64_t arrivedAt = 0;

    friend bool operator==(const ItemArrival&, const ItemArrival&) = default;
};

// A reorder whose list of identifiers is not the stored one (made before an
// item came or went elsewhere); nothing was written.
class ReorderRefused : public SQLiteError {
public:
    using SQLiteError::SQLiteError;
};

// The one store of the application: a single connection to mirabo.db shared
// by the view model, the watcher coordinator and background runs. A read too
// long to hold the lock for goes through a read-only second connection to
// the same file (openReadOnly).
//
// No operation takes the lock itself. Every caller wraps its calls in
// withLock(), and may make several calls under one hold, for example to read
// and then write without another thread slipping in between.
class Database {
public:
    static constexpr int64_t currentSchemaVersion = 12;

    struct Migration {
        int64_t version;
        std::function<void(Database&)> apply;
    };

    // Opens (creating when missing) the file, creates missing tables and
    // brings the schema up to currentSchemaVersion. Throws SQLiteError, or
    // the failure of a migration; the connection is closed on failure.
    //
    // A store with a file is this process's alone while the object lives
    // (StoreOwnerLock): a second writer, in this process or another, is
    // refused with StoreInUseError. The moves across file systems that an
    // earlier process left unfinished are settled before this returns
    // (MoveIntentJournal), and what the user must know of them is in
    // interruptedMoveNotices().
    explicit Database(const std::string& path);
    // The same with another list of migrations, so that a failing step can be
    // exercised on a real file.
    Database(const std::string& path, std::vector<Migration> migrations);
    // Where the store's files are written: the system's own file layers, or
    // a test's disk that can lose what was not synced.
    struct FileLayers {
        // A layer registered with SQLite under this name; none for its own.
        const char* sqliteVfs = nullptr;
        JournalFileLayer* journal = nullptr;
    };
    Database(const std::string& path, FileLayers layers);

    // A second connection to the file of an open store, for long reads on
    // another thread: it creates nothing, runs no migration and sets nothing
    // that would write, and has a lock of its own. The store keeps its file
    // in WAL mode, so such a reader neither waits for the store's writers
    // nor holds them up. Throws SQLiteError when the file cannot be read, or
    // when its schema is newer than this version.
    static std::unique_ptr<Database> openReadOnly(const std::string& path);

    // Stores the items still waiting; they stay in the journal when it cannot.
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs `body(*this)` holding the store's lock and returns its result. The
    // lock is released when the body throws, and the failure passed on.
    // Taking it again on the same thread is a programming error that would
    // otherwise hang the thread forever, so it aborts with a message.
    template <typename Body> std::invoke_result_t<Body, Database&> withLock(Body&& body)
    {
        LockHold hold(*this);
        return std::invoke(std::forward<Body>(body), *this);
    }

    // --- connection and schema ---
    // The file behind the connection; empty for a store in memory.
    std::string filePath() const;
    // Makes the statement running on the connection, on whatever thread,
    // fail with "interrupted" at its next step. Takes no lock; safe to call
    // from any thread while this object lives.
    void interrupt();
    void exec(const std::string& sql);
    int64_t userVersion();
    SQLiteStatement prepare(std::string_view sql);
    static std::vector<Migration> migrations();
    static std::vector<Migration> validatedMigrations();
    static std::vector<Migration> validatedMigrations(std::vector<Migration> migrations);
    void runMigrations();
    void migrateV5AddFolderPriority();
    void migrateV7AddHistoryResultIdentity();
    // Changes whenever what the tables hold may have changed: with every
    // row written through this connection (committed, or taken back) and
    // every commit by another connection to the file. While it stays equal,
    // what was read before is still what the tables hold.
    struct ContentVersion {
        int64_t ownChanges = 0;
        int64_t othersCommits = 0;
        friend bool operator==(const ContentVersion&, const ContentVersion&) = default;
    };
    ContentVersion contentVersion();

    // --- watched folders ---
    std::vector<WatchedFolder> listFolders();
    void insertFolder(const WatchedFolder& folder);
    void deleteFolder(const std::string& folderId);
    void updateFolderPath(const std::string& folderId, const std::string& path);
    void toggleFolder(const std::string& folderId, bool enabled);
    // Throws ReorderRefused unless the list names every folder once.
    void reorderFolders(const std::vector<std::string>& folderIds);
    // The longest enabled folder whose path contains `path` component-wise.
    std::optional<WatchedFolder> folderForPath(const std::string& path);
    // The same choice among folders already read.
    static std::optional<WatchedFolder> folderForPath(
        const std::vector<WatchedFolder>& folders, const std::string& path);

    // --- rules ---
    std::vector<Rule> listRules(const std::string& folderId);
    // Enabled rules without unsupported parts, in run order.
    std::vector<Rule> executionRules(const std::string& folderId);
    int64_t countRules();
    std::optional<std::string> ruleFolderId(const std::string& ruleId);
    void insertRule(const Rule& rule);
    // Throws UnsupportedRuleError when the stored rule has parts this version
    // does not understand.
    void updateRule(const Rule& rule);
    void deleteRule(const std::string& ruleId);
    void toggleRule(const std::string& ruleId, bool enabled);
    // Throws ReorderRefused unless the list names every rule of the folder once.
    void reorderRules(const std::string& folderId, const std::vector<std::string>& ruleIds);
    // Throws RuleCopyError or UnsupportedRuleError; returns the copies made.
    std::vector<Rule> copyRules(
        const std::set<std::string>& ruleIds, const std::string& fromFolderId, const std::string& toFolderId);

    // --- action history ---
    // Stores the rows of one item, which must be kept together: all of them
    // or, when one fails, none. Outside a transaction they commit at once;
    // inside a caller's transaction they join it, and a failure takes back
    // only these rows.
    void insertHistoryEntries(const std::vector<HistoryEntry>& entries);
    // The same rows, and the watcher's records of the item's results, in one
    // commit rather than one each. The records are kept even when the rows
    // fail (and the rows' failure is then thrown); a record that cannot be
    // written is left out, as the item only counts as changed then.
    void insertHistoryEntries(
        const std::vector<HistoryEntry>& entries, const std::vector<WatchedPathState>& resultStates);
    // --- items finished by a run ---
    // Keeps one finished item: its history rows and the watcher's records of
    // it (where its results went, or the item itself once evaluated). The
    // item is in the journal beside the store when this returns, so a crash
    // after it loses nothing of it; it reaches the tables with a group of
    // items, at the latest when anything reads the history, when a group is
    // full or old enough, or at commitRecordedItems() (the watcher's records
    // are read from the waiting items meanwhile). Throws SQLiteError when
    // the item could not be kept, or when the group it completed could not
    // be stored (its items stay in the journal); a run must stop then, as
    // nothing it does further could be undone. A store without a file (in
    // memory) stores the item at once.
    void recordItem(const std::vector<HistoryEntry>& entries, const std::vector<WatchedPathState>& states);
    // Stores every recorded item still waiting, in one transaction, and
    // empties the journal. Runs call it at their end; the watcher when its
    // burst of work pauses. Throws SQLiteError and keeps the items waiting.
    void commitRecordedItems();
    // How many recorded items wait for the next group.
    size_t recordedItemsWaiting() const { return m_recorded.size(); }
    // How many items the journal left by the last process held that could
    // not be read back at this start, its file being damaged; they have no
    // history rows. The damaged file is kept under damagedJournalCopy().
    size_t unreadableJournalItems() const { return m_unreadableJournalItems; }
    const std::string& damagedJournalCopy() const { return m_damagedJournalCopy; }
    // A group is stored when it holds this many items, or sooner when its
    // first item is a quarter of a second old (see RecordedItems.cpp).
    static constexpr size_t recordedGroupSize = 4096;
    // The journal's file for a store file.
    static std::string journalPath(const std::string& storePath) { return storePath + "-items"; }

    // --- moves across file systems in progress ---
    // Where moves write their intent; none for a store in memory. Lives as
    // long as this object.
    MoveIntentLog* moveIntents() { return m_moveIntents.get(); }
    // Moves that an earlier process left unfinished and that could not be
    // settled, each as the message the user is shown at start.
    std::vector<std::string> interruptedMoveNotices() const
    {
        return m_moveIntents ? m_moveIntents->notices() : std::vector<std::string> {};
    }
    static std::string moveIntentsPath(const std::string& storePath) { return storePath + "-moves"; }

    std::vector<HistoryEntry> listHistory(
        std::optional<int64_t> limit, int64_t offset, const std::optional<std::string>& directoryPath);
    int64_t countHistory(const std::optional<std::string>& directoryPath);
    std::optional<HistoryEntry> getHistoryEntry(const std::string& entryId);
    std::vector<HistoryEntry> listHistoryBatch(const std::string& batchId);
    // For each given batch identifier, how many of its rows an undo of the
    // whole batch would revert: applied and reversible, over every stored row
    // of the batch, loaded on a page or not. Batches without such rows map to 0.
    std::map<std::string, int64_t> countUndoableHistory(const std::vector<std::string>& batchIds);
    void markHistoryUndone(const std::string& entryId);
    // Both store the waiting items first, so that they go too; when those
    // cannot be stored, nothing is deleted and the store's error is thrown.
    void clearHistory();
    void purgeHistory(int64_t days, SystemTime now = std::chrono::system_clock::now());
    std::vector<RuleRunStats> ruleRunStats(int64_t sinceDays, SystemTime now = std::chrono::system_clock::now());

    // --- settings, custom tags, watched path state ---
    std::optional<std::string> getSetting(const std::string& key);
    void setSetting(const std::string& key, const std::string& value);
    std::vector<std::string> listCustomTags();
    void insertCustomTag(const std::string& name);
    // These two see the records of items still waiting for their group as
    // if stored, without storing them: the watcher asks for every arriving
    // item, and a commit per question would undo the grouping in a burst.
    std::optional<WatchedPathState> getWatchedPathState(const std::string& path);
    std::vector<std::string> watchedPaths(int64_t volumeId, int64_t fileId);
    void upsertWatchedPathState(const WatchedPathState& state);
    // The paths at or below `root` whose row has no fingerprint: items the
    // watcher saw but could not evaluate yet. Byte comparison, in path order.
    std::vector<std::string> watchedPathsWithoutFingerprint(const std::string& root);

    // --- arrivals of items in watched folders ---
    std::optional<ItemArrival> getItemArrival(const std::string& path);
    // The rows strictly below `folder`, by byte comparison, in path order.
    std::vector<ItemArrival> itemArrivalsBelow(const std::string& folder);
    std::vector<ItemArrival> listItemArrivals();
    // Removes the rows of `erased`, then writes `stored` over any row of the
    // same path: all of it or, on failure, nothing.
    void storeItemArrivals(const std::vector<std::string>& erased, const std::vector<ItemArrival>& stored);

private:
    class LockHold {
    public:
        explicit LockHold(Database& database);
        ~LockHold();
        LockHold(const LockHold&) = delete;
        LockHold& operator=(const LockHold&) = delete;

    private:
        Database& m_database;
    };

    struct HistoryFilter {
        // Found through the folder indexes.
        std::string clause;
        // The same test, cheaper on a row already read.
        std::string rowTest;
        std::vector<std::string> binds;
    };

    struct ReorderRefusals {
        const char* countDiffers;
        const char* duplicates;
        const char* otherIds;
    };

    struct ReadOnlyAccess { };
    Database(const std::string& path, ReadOnlyAccess);

    Database(const std::string& path, std::vector<Migration> migrations, FileLayers layers);
    void open(std::vector<Migration> migrations);
    // Throws the store's "database schema version N is newer than supported
    // M" for a file written by a newer version.
    void checkSchemaNotNewer();
    // Throws "cannot write to the database at PATH: REASON" when the file
    // could only be opened for reading.
    void checkWritable();
    void runMigrations(std::vector<Migration> migrations);
    // BEGIN IMMEDIATE, body, COMMIT; the body's failure rolls back and is
    // passed on unchanged.
    void inTransaction(const std::function<void()>& body);
    // SAVEPOINT, body, RELEASE: the body's writes are kept whole or not at
    // all, committed at once when no transaction is open and otherwise part
    // of the caller's.
    void inSavepoint(const std::function<void()>& body);
    bool hasColumn(const std::string& table, std::string_view column);
    // A reorder names every stored identifier exactly once, or is refused
    // before anything is written.
    static void checkReorder(
        const std::vector<std::string>& given, const std::vector<std::string>& stored, const ReorderRefusals& refusals);

    int64_t nextFolderPriority();
    static bool isPathPrefix(std::string_view folderPath, std::string_view path);

    std::vector<Condition> listConditions(const std::string& ruleId, std::vector<std::string>& unsupported);
    std::vector<Action> listActions(const std::string& ruleId, std::vector<std::string>& unsupported);
    int64_t nextRulePriority(const std::string& folderId);
    void insertRuleRows(const Rule& rule, int64_t priority);
    void insertConditionsAndActions(const Rule& rule);

    static HistoryEntry rowToHistoryEntry(const SQLiteStatement& row);
    static void bindHistoryEntry(SQLiteStatement& statement, const HistoryEntry& entry, const std::string& undoText);
    static HistoryFilter historyDirectoryFilter(const std::optional<std::string>& directoryPath);
    std::vector<HistoryEntry> listFilteredHistoryPage(const HistoryFilter& filter, int64_t limit, int64_t offset);
    int64_t countFilteredHistory(const HistoryFilter& filter);
    std::vector<HistoryEntry> readHistory(SQLiteStatement& statement);

    // A statement kept prepared for the next call, made ready again (reset,
    // every parameter NULL) however the call ends, so that no read stays
    // open between calls.
    class ReusedStatement {
    public:
        explicit ReusedStatement(SQLiteStatement& statement)
            : m_statement(statement)
        {
        }
        ~ReusedStatement() { m_statement.reset(); }
        ReusedStatement(const ReusedStatement&) = delete;
        ReusedStatement& operator=(const ReusedStatement&) = delete;
        SQLiteStatement* operator->() { return &m_statement; }
        SQLiteStatement& operator*() { return m_statement; }

    private:
        SQLiteStatement& m_statement;
    };
    ReusedStatement reused(std::optional<SQLiteStatement>& slot, const char* sql);
    void storeRecordedItems(const std::vector<RecordedItem>& items);
    // The same in a commit that is on the disk when this returns, so that
    // the journal holding the items may be emptied.
    void storeRecordedItemsDurably(const std::vector<RecordedItem>& items);
    // What reads and changes the tables first: the waiting items, so that
    // they are found. A store that refuses them is still read.
    void storeRecordedItemsBeforeReading();
    void replayJournal(JournalContents contents);
    void emptyJournalOfStoredItems();

    // Before the connection, so that it is given up only once the
    // connection is closed.
    std::unique_ptr<StoreOwnerLock> m_ownerLock;
    SQLiteConnection m_connection;
    // Kept prepared between calls: a run stores its rows and records item by
    // item, and preparing a statement again costs more than the insert itself.
    struct Statements {
        std::optional<SQLiteStatement> historyInsert;
        std::optional<SQLiteStatement> historyInsertOnce;
        std::optional<SQLiteStatement> stateUpsert;
        std::optional<SQLiteStatement> stateGet;
        std::optional<SQLiteStatement> statePaths;
        std::optional<SQLiteStatement> dataVersion;
        std::optional<SQLiteStatement> folderList;
        // A filtered history page takes several statements, which SQLite
        // would otherwise parse and plan again for every page.
        std::optional<SQLiteStatement> historyFilteredCount;
        std::optional<SQLiteStatement> historyLastRow;
        std::optional<SQLiteStatement> historyRow;
        std::optional<SQLiteStatement> historyFolderScans[4];
    };
    Statements m_statements;
    JournalFileLayer* m_journalFiles = &JournalFileLayer::system();
    std::unique_ptr<ItemJournal> m_journal;
    // The journal holds items that are in the tables too: emptying it failed.
    bool m_journalHoldsStoredItems = false;
    size_t m_unreadableJournalItems = 0;
    std::string m_damagedJournalCopy;
    std::unique_ptr<MoveIntentJournal> m_moveIntents;
    std::vector<RecordedItem> m_recorded;
    // The latest record of each path among the waiting items.
    std::unordered_map<std::string, WatchedPathState> m_recordedStates;
    std::chrono::steady_clock::time_point m_firstRecordedAt;
    std::mutex m_lock;
    std::atomic<std::thread::id> m_lockOwner {};
};

} // namespace mirabo
