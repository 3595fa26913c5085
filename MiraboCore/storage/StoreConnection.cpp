#include "storage/StoreConnection.h"

#include <sqlite3.h>

#include <set>

namespace mirabo {

void checkReorder(
    const std::vector<std::string>& given, const std::vector<std::string>& stored, const ReorderRefusals& refusals)
{
    const std::set<std::string> givenSet(given.begin(), given.end());
    if (given.size() != stored.size())
        throw ReorderRefused(refusals.countDiffers);
    if (givenSet.size() != given.size())
        throw ReorderRefused(refusals.duplicates);
    if (givenSet != std::set<std::string>(stored.begin(), stored.end()))
        throw ReorderRefused(refusals.otherIds);
}

StoreConnection::StoreConnection(const std::string& path, SQLiteConnection::Access access, const char* vfs, int folder)
    : m_connection(path, access, vfs, folder)
{
}

std::string StoreConnection::filePath() const
{
    const char* name = sqlite3_db_filename(m_connection.handle(), "main");
    return name ? name : "";
}

void StoreConnection::interrupt()
{
    sqlite3_interrupt(m_connection.handle());
}

void StoreConnection::exec(const std::string& sql)
{
    char* error = nullptr;
    if (const int result = sqlite3_exec(m_connection.handle(), sql.c_str(), nullptr, nullptr, &error);
        result != SQLITE_OK) {
        const std::string message = error ? error : m_connection.lastErrorMessage();
        sqlite3_free(error);
        throw SQLiteError(message, result & 0xff, sqliteSystemError(m_connection.handle(), result));
    }
}

int64_t StoreConnection::userVersion()
{
    return prepare("PRAGMA user_version").scalarInt64();
}

SQLiteStatement StoreConnection::prepare(std::string_view sql)
{
    return SQLiteStatement(m_connection.handle(), sql);
}

bool StoreConnection::hasColumn(const std::string& table, std::string_view column)
{
    auto statement = prepare("PRAGMA table_info(" + table + ")");
    while (statement.step()) {
        if (statement.text(1) == column)
            return true;
    }
    return false;
}

bool StoreConnection::isReadOnly() const
{
    return sqlite3_db_readonly(m_connection.handle(), "main") == 1;
}

bool StoreConnection::inOpenTransaction() const
{
    return !sqlite3_get_autocommit(m_connection.handle());
}

int64_t StoreConnection::changes() const
{
    return sqlite3_changes64(m_connection.handle());
}

void StoreConnection::setBusyTimeout(int milliseconds)
{
    sqlite3_busy_timeout(m_connection.handle(), milliseconds);
}

StoreConnection::ContentVersion StoreConnection::contentVersion()
{
    // data_version moves only with other connections' commits, the change
    // count only with this connection's writes: together they miss neither.
    const auto othersCommits = reused(m_dataVersion, "PRAGMA data_version")->scalarInt64();
    return ContentVersion { sqlite3_total_changes64(m_connection.handle()), othersCommits };
}

StoreConnection::ReusedStatement StoreConnection::reused(std::optional<SQLiteStatement>& slot, const char* sql)
{
    if (!slot)
        slot.emplace(m_connection.handle(), sql);
    return ReusedStatement(*slot);
}

void StoreConnection::inTransaction(const std::function<void()>& body)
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
        if (inOpenTransaction())
            rollbackQuietly();
        throw;
    }
}

void StoreConnection::inSavepoint(const std::function<void()>& body)
{
    const bool outermost = !inOpenTransaction();
    const auto abandon = [this, outermost] {
        try {
            if (outermost && inOpenTransaction()) {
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

} // namespace mirabo
