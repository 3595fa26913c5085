#include "storage/Database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace mirabo {

namespace {

// SQLite says "unable to open database file" whether it could not make the
// store's file or the log and shared memory it keeps beside it, and its own
// record of the system's error is that of its last try (opening the missing
// file read-only: "No such file or directory"). What the user must fix is
// most often the folder, so its own refusal is named, as the lock's is.
void throwIfFolderRefusesFiles(const std::string& storePath)
{
    const auto slash = storePath.rfind('/');
    const std::string folder
        = slash == std::string::npos ? std::string(".") : storePath.substr(0, std::max<size_t>(slash, 1));
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw SQLiteError("cannot open the database in " + folder + ": " + std::strerror(errno), SQLITE_CANTOPEN);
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
try : m_connection(path, SQLiteConnection::Access::readWrite, layers.sqliteVfs) {
    // Should anything below throw, m_connection is already constructed and
    // closes the file as the exception leaves this constructor. The lock
    // comes before anything is read or written: the journals beside the
    // store are this process's only once it holds it.
    const auto file = m_connection.filePath();
    if (!file.empty())
        m_ownerLock = std::make_unique<StoreOwnerLock>(file);
    open(std::move(migrations), layers.journal ? *layers.journal : JournalFileLayer::system(), groupTimer);
    if (!file.empty())
        m_moveIntents = std::make_unique<MoveIntentJournal>(moveIntentsPath(file));
} catch (const SQLiteError& error) {
    // A constructor's handler cannot swallow: whatever is not replaced here
    // is thrown on as it was when the handler ends.
    if (error.resultCode() == SQLITE_CANTOPEN)
        throwIfFolderRefusesFiles(path);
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
        waiting = m_waiting.openJournal(journalPath(file), journalFiles);
    }
    Schema::createAndMigrate(m_connection, std::move(migrations));
    // They are stored before anything can read the history.
    if (waiting)
        m_waiting.replayJournal(std::move(*waiting));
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
