#pragma once

#include "platform/Executor.h"
#include "storage/ArrivalStore.h"
#include "storage/FolderStore.h"
#include "storage/HistoryStore.h"
#include "storage/ItemJournal.h"
#include "storage/MoveIntents.h"
#include "storage/RuleStore.h"
#include "storage/Schema.h"
#include "storage/SettingsStore.h"
#include "storage/StartNotices.h"
#include "storage/StoreConnection.h"
#include "storage/StoreOwnerLock.h"
#include "storage/WaitingItems.h"
#include "storage/WatchedPathStore.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace mirabo {

// The one store of the application: a single connection to mirabo.db shared
// by the view model, the watcher coordinator and background runs, the stores
// of its tables over that connection, and the items waiting to be stored. A
// read too long to hold the lock for goes through a read-only second
// connection to the same file (openReadOnly).
//
// No store takes the lock itself. Every caller wraps its calls in withLock(),
// and may make several calls under one hold, for example to read and then
// write without another thread slipping in between.
class Database {
public:
    static constexpr int64_t currentSchemaVersion = Schema::currentVersion;

    // Opens (creating when missing) the file, creates missing tables and
    // brings the schema up to currentSchemaVersion. Throws SQLiteError, or
    // the failure of a migration; the connection is closed on failure. A
    // file that cannot be made or opened is named with the system's reason
    // (see SQLiteConnection), as is a folder in which the store cannot make
    // the files beside it ("cannot open the database in FOLDER: REASON"), a
    // link at the name of one of them, and a write to them refused. Every
    // file the store makes (the file, SQLite's log and shared memory, the
    // lock, the journals) is 0600, whatever the umask.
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
    Database(const std::string& path, std::vector<Schema::Migration> migrations);
    // Where the store's files are written: the system's own file layers, or
    // a test's disk that can lose what was not synced.
    struct FileLayers {
        // A layer registered with SQLite under this name; none for its own.
        const char* sqliteVfs = nullptr;
        JournalFileLayer* journal = nullptr;
    };
    Database(const std::string& path, FileLayers layers);
    // The same with the clock and timer that waiting groups are stored by
    // (WaitingItems::storeGroupsOnTime); none for a thread of the store's
    // own. Tests give a manual executor, which must outlive the store.
    Database(const std::string& path, FileLayers layers, Executor* groupTimer);

    // A second connection to the file of an open store, for long reads on
    // another thread: it creates nothing, runs no migration and sets nothing
    // that would write, and has a lock of its own. The store keeps its file
    // in WAL mode, so such a reader neither waits for the store's writers
    // nor holds them up. Throws SQLiteError when the file cannot be read, or
    // when its schema is newer than this version.
    static std::unique_ptr<Database> openReadOnly(const std::string& path);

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

    // The stores, to be used under the lock only.
    StoreConnection& connection() { return m_connection; }
    FolderStore& folders() { return m_folders; }
    RuleStore& rules() { return m_rules; }
    SettingsStore& settings() { return m_settings; }
    ArrivalStore& arrivals() { return m_arrivals; }
    History& history() { return m_history; }
    WatchedPaths& watchedPaths() { return m_watchedPaths; }
    WaitingItems& waitingItems() { return m_waiting; }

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

    // --- what the window must show of the starts ---
    // The notices of this start (a damaged journal, moves left unfinished)
    // and of earlier ones whose window never showed them (StartNotices);
    // none for a store in memory.
    std::vector<StartNotice> startNotices() const
    {
        return m_startNotices ? m_startNotices->pending() : std::vector<StartNotice> {};
    }
    // The window has shown them: no later start shows them again. Throws
    // SQLiteError.
    void startNoticesShown()
    {
        if (m_startNotices)
            m_startNotices->shown();
    }
    static std::string startNoticesPath(const std::string& storePath) { return storePath + "-notices"; }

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

    struct ReadOnlyAccess { };
    Database(const std::string& path, ReadOnlyAccess);
    Database(
        const std::string& path, std::vector<Schema::Migration> migrations, FileLayers layers, Executor* groupTimer);
    void open(std::vector<Schema::Migration> migrations, JournalFileLayer& journalFiles, Executor* groupTimer);
    // The store's checked folder, which its files are opened in; -1 for a
    // store in memory.
    int storeFolder() const { return m_ownerLock ? m_ownerLock->folder() : -1; }

    // Before the connection, so that it is given up only once the
    // connection is closed.
    std::unique_ptr<StoreOwnerLock> m_ownerLock;
    // Before the waiting items, which cancel its timers until they are gone.
    std::unique_ptr<SerialExecutor> m_ownGroupTimer;
    // Before the stores, whose kept statements must go before it.
    StoreConnection m_connection;
    FolderStore m_folders { m_connection };
    RuleStore m_rules { m_connection, m_folders };
    SettingsStore m_settings { m_connection };
    ArrivalStore m_arrivals { m_connection };
    HistoryStore m_historyStore { m_connection };
    WatchedPathStore m_pathStore { m_connection };
    // After the stores it stores into, so that it is gone (storing what
    // still waits) before they are.
    WaitingItems m_waiting { m_connection, m_historyStore, m_pathStore };
    History m_history { m_historyStore, m_waiting };
    WatchedPaths m_watchedPaths { m_pathStore, m_waiting };
    std::unique_ptr<StartNotices> m_startNotices;
    std::unique_ptr<MoveIntentJournal> m_moveIntents;
    std::mutex m_lock;
    std::atomic<std::thread::id> m_lockOwner {};
    // Last, so that it is closed first: a group's timer that fires once the
    // store is going does nothing, and one that is storing is waited for,
    // before anything it uses is gone.
    TaskGroup m_groupTimerTasks;
};

} // namespace mirabo
