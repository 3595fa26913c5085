#include "storage/Database.h"

#include "storage/StoreFiles.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirabo {

namespace {

// SQLite says "unable to open database file" when it could not make the
// log and the shared memory it keeps beside the store, "disk I/O error" when
// a write to them failed, and "database or disk is full", naming no file
// and no reason. What the user must fix is said instead: the folder that
// takes no new file, or the file with the system's reason. (A link at their
// names was refused before SQLite opened the store.) Anything else is passed on as it was.
void throwWithTheSystemsReason(const std::string& storePath, const SQLiteError& error)
{
    const int code = error.resultCode();
    if (code != SQLITE_CANTOPEN && code != SQLITE_IOERR && code != SQLITE_FULL)
        return;
    const auto folder = storefiles::folderOf(storePath);
    if (const int refused = storefiles::folderRefusal(folder); refused != 0)
        throw SQLiteError("cannot open the database in " + folder + ": " + std::strerror(refused), code, refused);
    // SQLite turns a write refused for want of space into "full", and keeps
    // no errno with it.
    const int reason = code == SQLITE_FULL ? ENOSPC : error.systemError();
    if (reason != 0)
        throw SQLiteError("cannot open the database at " + storePath + ": " + std::strerror(reason), code, reason);
}

// The lock comes before the connection: opening the store's file, as the
// connection does first, and closing it again would drop every POSIX lock
// this process holds on it, and so those of a connection already open on it
// when a second writer in the same process is refused. A store in memory
// has no file to lock.
std::unique_ptr<StoreOwnerLock> lockUnlessInMemory(const std::string& path, const char* vfs)
{
    if (path.empty() || path == ":memory:")
        return nullptr;
    // Nothing is made beside a store SQLite would refuse to open.
    SQLiteConnection::checkPathFits(path, vfs);
    return std::make_unique<StoreOwnerLock>(path);
}

} // namespace

Database::Database(const std::string& path)
    : Database(path, Schema::migrations())
{
}

Database::Database(const std::string& path, std::vector<Schema::Migration> migrations)
    : Database(path, std::move(migrations), FileLayers {}, nullptr)
{
}

Database::Database(const std::string& path, FileLayers layers)
    : Database(path, Schema::migrations(), layers, nullptr)
{
}

Database::Database(const std::string& path, FileLayers layers, Executor* groupTimer)
    : Database(path, Schema::migrations(), layers, groupTimer)
{
}

Database::Database(
    const std::string& path, std::vector<Schema::Migration> migrations, FileLayers layers, Executor* groupTimer)
try : m_ownerLock(lockUnlessInMemory(path, layers.sqliteVfs)),
    m_connection(path, SQLiteConnection::Access::readWrite, layers.sqliteVfs, storeFolder()) {
    // Should anything below throw, m_connection is already constructed and
    // closes the file as the exception leaves this constructor. The lock
    // comes before anything is read or written: the journals beside the
    // store are this process's only once it holds it.
    const auto file = m_connection.filePath();
    // Before anything that tells the user of what it set right.
    if (!file.empty())
        m_startNotices = std::make_unique<StartNotices>(storeFolder(), startNoticesPath(file));
    open(std::move(migrations), layers.journal ? *layers.journal : JournalFileLayer::system(), groupTimer);
    if (!file.empty()) {
        m_moveIntents = std::make_unique<MoveIntentJournal>(storeFolder(), moveIntentsPath(file), m_startNotices.get());
        // A move that put an item back for an undo, finished only now: the
        // rows that moved it away learn the identity it has back there.
        for (const auto& move : m_moveIntents->completedAtOpen())
            m_historyStore.followMoveBack(move.from, move.to,
                { static_cast<int64_t>(move.source.device), static_cast<int64_t>(move.source.inode) },
                { static_cast<int64_t>(move.copy.device), static_cast<int64_t>(move.copy.inode) });
    }
} catch (const SQLiteError& error) {
    // A constructor's handler cannot swallow: whatever is not replaced here
    // is thrown on as it was when the handler ends.
    throwWithTheSystemsReason(path, error);
}

Database::Database(const std::string& path, ReadOnlyAccess)
    : m_connection(path, SQLiteConnection::Access::readOnly)
{
    // A writer that is checkpointing or restarting the log may hold a reader
    // off for a moment; wait for it rather than fail the read.
    m_connection.setBusyTimeout(5000);
    Schema::checkNotNewer(m_connection);
}

void Database::open(std::vector<Schema::Migration> migrations, JournalFileLayer& journalFiles, Executor* groupTimer)
{
    // The creation script switches the journal mode and adds tables, which
    // writes to the file. A file from a newer version must stay exactly as
    // it is, so its version is checked before anything else runs.
    Schema::checkNotNewer(m_connection);
    Schema::checkWritable(m_connection);
    // The items a run finished before the last process ended, read before
    // anything is written: a journal of a newer format stops the opening
    // here, as a newer schema does.
    std::optional<JournalContents> waiting;
    if (const auto file = m_connection.filePath(); !file.empty()) {
        if (!groupTimer) {
            // Not the run's own thread, which may be in a long copy, nor the
            // watcher's, which is busy with the item in hand.
            m_ownGroupTimer = std::make_unique<SerialExecutor>();
            groupTimer = m_ownGroupTimer.get();
        }
        // The lock is taken on the timer's thread, which holds it at no
        // other time; a run recording meanwhile is waited for, or waits.
        m_waiting.storeGroupsOnTime(*groupTimer,
            m_groupTimerTasks.wrap([this] { withLock([](Database& db) { db.m_waiting.storeDueGroup(); }); }));
        waiting = m_waiting.openJournal(journalPath(file), journalFiles, storeFolder());
    }
    Schema::createAndMigrate(m_connection, std::move(migrations));
    // They are stored before anything can read the history.
    if (waiting)
        m_waiting.replayJournal(std::move(*waiting), m_startNotices.get());
}

std::unique_ptr<Database> Database::openReadOnly(const std::string& path)
{
    return std::unique_ptr<Database>(new Database(path, ReadOnlyAccess {}));
}

Database::LockHold::LockHold(Database& database)
    : m_database(database)
{
    if (database.m_lockOwner.load() == std::this_thread::get_id()) {
        // The lock is not re-entrant: locking it again would hang this
        // thread forever with the store unusable for every other thread.
        std::fputs("Database::withLock called while this thread already holds the store lock; "
                   "store operations must not take the lock again\n",
            stderr);
        std::abort();
    }
    database.m_lock.lock();
    database.m_lockOwner.store(std::this_thread::get_id());
}

Database::LockHold::~LockHold()
{
    m_database.m_lockOwner.store(std::thread::id {});
    m_database.m_lock.unlock();
}

} // namespace mirabo
