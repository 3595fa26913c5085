#include "storage/Database.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace mirabo {

Database::Database(const std::string& path)
    : Database(path, migrations())
{
}

Database::Database(const std::string& path, std::vector<Migration> migrations)
    : Database(path, std::move(migrations), FileLayers {})
{
}

Database::Database(const std::string& path, FileLayers layers)
    : Database(path, migrations(), layers)
{
}

Database::Database(const std::string& path, std::vector<Migration> migrations, FileLayers layers)
    : m_connection(path, SQLiteConnection::Access::readWrite, layers.sqliteVfs)
{
    if (layers.journal)
        m_journalFiles = layers.journal;
    // Should open() throw, m_connection is already constructed and closes
    // the file as the exception leaves this constructor.
    open(std::move(migrations));
}

Database::Database(const std::string& path, ReadOnlyAccess)
    : m_connection(path, SQLiteConnection::Access::readOnly)
{
    // A writer that is checkpointing or restarting the log may hold a reader
    // off for a moment; wait for it rather than fail the read.
    sqlite3_busy_timeout(m_connection.handle(), 5000);
    checkSchemaNotNewer();
}

Database::~Database()
{
    try {
        commitRecordedItems();
    } catch (const std::exception&) {
        // Nothing is lost: the items stay in the journal, and the next start
        // stores them before anything reads the history.
    }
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

std::string Database::filePath() const
{
    const char* name = sqlite3_db_filename(m_connection.handle(), "main");
    return name ? name : "";
}

void Database::interrupt()
{
    sqlite3_interrupt(m_connection.handle());
}

void Database::exec(const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(m_connection.handle(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : m_connection.lastErrorMessage();
        sqlite3_free(error);
        throw SQLiteError(message);
    }
}

int64_t Database::userVersion()
{
    return prepare("PRAGMA user_version").scalarInt64();
}

Database::ContentVersion Database::contentVersion()
{
    // data_version moves only with other connections' commits, the change
    // count only with this connection's writes: together they miss neither.
    const auto othersCommits = reused(m_statements.dataVersion, "PRAGMA data_version")->scalarInt64();
    return ContentVersion { sqlite3_total_changes64(m_connection.handle()), othersCommits };
}

SQLiteStatement Database::prepare(std::string_view sql)
{
    return SQLiteStatement(m_connection.handle(), sql);
}

Database::ReusedStatement Database::reused(std::optional<SQLiteStatement>& slot, const char* sql)
{
    if (!slot)
        slot.emplace(m_connection.handle(), sql);
    return ReusedStatement(*slot);
}

void Database::inTransaction(const std::function<void()>& body)
{
    const auto rollbackQuietly = [this] {
        try {
            exec("ROLLBACK");
        } catch (const SQLiteError&) {
            // The body's own failure is what the caller needs to see.
        }
    };

    exec("BEGIN IMMEDIATE");
    try {
        body();
    } catch (...) {
        rollbackQuietly();
        throw;
    }
    try {
        exec("COMMIT");
    } catch (const SQLiteError&) {
        // A COMMIT refused by a deferred constraint or a busy file leaves the
        // transaction open. Every later write would silently join it and
        // vanish when the process ends, so end it here.
        if (!sqlite3_get_autocommit(m_connection.handle()))
            rollbackQuietly();
        throw;
    }
}

void Database::inSavepoint(const std::function<void()>& body)
{
    const bool outermost = sqlite3_get_autocommit(m_connection.handle()) != 0;
    const auto abandon = [this, outermost] {
        try {
            if (outermost && !sqlite3_get_autocommit(m_connection.handle())) {
                exec("ROLLBACK");
            } else if (!outermost) {
                exec("ROLLBACK TO mirabo_savepoint");
                exec("RELEASE mirabo_savepoint");
            }
        } catch (const SQLiteError&) {
            // The body's own failure is what the caller needs to see.
        }
    };

    exec("SAVEPOINT mirabo_savepoint");
    try {
        body();
        exec("RELEASE mirabo_savepoint");
    } catch (...) {
        // A RELEASE refused as the outermost savepoint (a busy file) leaves
        // the transaction open, and every later write would join it; it is
        // ended here like a failed body.
        abandon();
        throw;
    }
}

bool Database::hasColumn(const std::string& table, std::string_view column)
{
    auto statement = prepare("PRAGMA table_info(" + table + ")");
    while (statement.step()) {
        if (statement.text(1) == column)
            return true;
    }
    return false;
}

void Database::checkReorder(
    const std::vector<std::string>& given, const std::vector<std::string>& stored, const ReorderRefusals& refusals)
{
    const std::set<std::string> givenSet(given.begin(), given.end());
    if (given.size() != stored.size())
        throw SQLiteError(refusals.countDiffers);
    if (givenSet.size() != given.size())
        throw SQLiteError(refusals.duplicates);
    if (givenSet != std::set<std::string>(stored.begin(), stored.end()))
        throw SQLiteError(refusals.otherIds);
}

} // namespace mirabo
