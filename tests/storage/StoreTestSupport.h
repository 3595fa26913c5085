#pragma once

#include "platform/Executor.h"
#include "storage/Database.h"
#include "support/TempDir.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace mirabo::test {

// A second, plain connection for what the store itself never does: building
// old or foreign files, and inserting rows a newer version might have written.
class RawFile {
public:
    explicit RawFile(const std::string& path)
        : m_connection(path)
    {
    }

    void exec(const std::string& sql)
    {
        char* error = nullptr;
        const int result = sqlite3_exec(m_connection.handle(), sql.c_str(), nullptr, nullptr, &error);
        const std::string message = error ? error : "";
        sqlite3_free(error);
        ASSERT_EQ(result, SQLITE_OK) << message << "\n" << sql;
    }

    // Every row of a query, each column as text ("NULL" for NULL), joined by "|".
    std::vector<std::string> rows(const std::string& sql)
    {
        SQLiteStatement statement(m_connection.handle(), sql);
        std::vector<std::string> result;
        while (statement.step()) {
            std::string row;
            for (int i = 0; i < statement.columnCount(); ++i) {
                if (i > 0)
                    row += "|";
                row += statement.isNull(i) ? "NULL" : statement.text(i);
            }
            result.push_back(row);
        }
        return result;
    }

    int64_t integer(const std::string& sql) { return SQLiteStatement(m_connection.handle(), sql).scalarInt64(); }

private:
    SQLiteConnection m_connection;
};

// What opening the store for writing says: "" when it opened.
inline std::string openingSays(const std::string& store)
{
    try {
        Database db(store);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// A fresh store in its own temporary folder. Its waiting groups age in
// virtual time: only what the test records, commits or moves the clock by
// stores them.
class StoreTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string dbPath = dir / "mirabo.db";
    ManualExecutor groupClock;
    std::unique_ptr<Database> db = open();

    std::unique_ptr<Database> open()
    {
        return std::make_unique<Database>(dbPath, Database::FileLayers {}, &groupClock);
    }
    void reopen()
    {
        db.reset();
        db = open();
    }
};

inline WatchedFolder folder(const std::string& id, const std::string& path, bool enabled = true,
    const std::string& createdAt = "2024-05-01T10:00:00Z")
{
    return WatchedFolder { id, path, enabled, 0, createdAt };
}

inline HistoryEntry entry(const std::string& id, const std::string& originalPath, const std::string& resultPath,
    const std::string& createdAt = "2024-05-01T10:00:00Z")
{
    HistoryEntry e;
    e.id = id;
    e.batchId = "B1";
    e.ruleId = "R1";
    e.ruleName = "Rule";
    e.originalPath = originalPath;
    e.resultPath = resultPath;
    e.undo = JSONValue(JSONValue::Object { { "kind", "none" } });
    e.createdAt = createdAt;
    return e;
}

inline std::vector<std::string> ids(const std::vector<HistoryEntry>& entries)
{
    std::vector<std::string> result;
    for (const auto& e : entries)
        result.push_back(e.id);
    return result;
}

} // namespace mirabo::test
