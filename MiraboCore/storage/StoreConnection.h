#pragma once

#include "storage/SQLite.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirabo {

// A reorder whose list of identifiers is not the stored one (made before an
// item came or went elsewhere); nothing was written.
class ReorderRefused : public SQLiteError {
public:
    using SQLiteError::SQLiteError;
};

// The messages of a refused reorder, one for each way its list can be wrong.
struct ReorderRefusals {
    const char* countDiffers;
    const char* duplicates;
    const char* otherIds;
};

// A reorder names every stored identifier exactly once, or is refused with
// ReorderRefused before anything is written.
void checkReorder(
    const std::vector<std::string>& given, const std::vector<std::string>& stored, const ReorderRefusals& refusals);

// The one connection to mirabo.db that every table's store works over, and
// what they all need of it: statements, transactions and savepoints. It holds
// no table's SQL, and takes no lock: its owner (Database) is the lock.
class StoreConnection {
public:
    // Opens the file, in `folder` as SQLiteConnection does. Throws
    // SQLiteError as SQLiteConnection does.
    StoreConnection(
        const std::string& path, SQLiteConnection::Access access, const char* vfs = nullptr, int folder = -1);

    // The file behind the connection; empty for a store in memory.
    std::string filePath() const;
    // Makes the statement running on the connection, on whatever thread,
    // fail with "interrupted" at its next step. Takes no lock; safe to call
    // from any thread while this object lives.
    void interrupt();
    void exec(const std::string& sql);
    int64_t userVersion();
    SQLiteStatement prepare(std::string_view sql);
    bool hasColumn(const std::string& table, std::string_view column);
    // A writer refused: opened on a file it may not write, or read-only.
    bool isReadOnly() const;
    // Whether a transaction is open, a caller's or a savepoint's.
    bool inOpenTransaction() const;
    // How many rows the last write changed.
    int64_t changes() const;
    // Waits up to this long for a writer holding the file before failing.
    void setBusyTimeout(int milliseconds);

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

    // BEGIN IMMEDIATE, body, COMMIT; the body's failure rolls back and is
    // passed on unchanged.
    void inTransaction(const std::function<void()>& body);
    // SAVEPOINT, body, RELEASE: the body's writes are kept whole or not at
    // all, committed at once when no transaction is open and otherwise part
    // of the caller's.
    void inSavepoint(const std::function<void()>& body);

    // A statement kept prepared for the next call, made ready again (reset,
    // every parameter NULL) however the call ends, so that no read stays
    // open between calls. A store keeps the slots of the statements it runs
    // item by item: preparing one again costs more than the insert itself.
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

private:
    SQLiteConnection m_connection;
    std::optional<SQLiteStatement> m_dataVersion;
};

} // namespace mirabo
