#include "storage/Schema.h"

#include "storage/HistoryIndexes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace mirabo {
namespace {

constexpr const char* actionHistoryTable = R"(CREATE TABLE IF NOT EXISTS action_history (
    id TEXT PRIMARY KEY,
    batch_id TEXT NOT NULL,
    rule_id TEXT,
    rule_name TEXT NOT NULL,
    action_kind TEXT NOT NULL,
    original_path TEXT NOT NULL,
    result_path TEXT NOT NULL,
    undo TEXT NOT NULL,
    reversible INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'applied',
    message TEXT,
    created_at TEXT NOT NULL
);
)";

constexpr const char* historyBatchIndex
    = "CREATE INDEX IF NOT EXISTS idx_action_history_batch ON action_history(batch_id);\n";

constexpr const char* historyCreatedIndex
    = "CREATE INDEX IF NOT EXISTS idx_action_history_created ON action_history(created_at);\n";

// The history is listed newest first, ties by identifier: with both in the
// index a page at any offset is read from it alone, only the page's rows from
// the table. Rows come in date order, so each one lands at the index's end.
constexpr const char* historyListingIndex
    = "CREATE INDEX IF NOT EXISTS idx_action_history_listing ON action_history(created_at, id);\n";

constexpr const char* historyPathIndexes
    = "CREATE INDEX IF NOT EXISTS idx_action_history_original_path ON action_history(original_path);\n"
      "CREATE INDEX IF NOT EXISTS idx_action_history_result_path ON action_history(result_path);";

// Replaced by the folder indexes below; kept for the migration that made them.
constexpr const char* historyCoveringPathIndexes = "CREATE INDEX IF NOT EXISTS idx_action_history_original_listing "
                                                   "ON action_history(original_path, created_at, id);\n"
                                                   "CREATE INDEX IF NOT EXISTS idx_action_history_result_listing "
                                                   "ON action_history(result_path, created_at, id);";

// The folder filter of the history reads its matches, with the order they are
// listed in, from these indexes alone.
std::string historyFolderIndexes()
{
    return std::string("CREATE INDEX IF NOT EXISTS idx_action_history_original_folder ON action_history(")
        + historyindex::originalFolder + ", created_at, id);\n"
        + "CREATE INDEX IF NOT EXISTS idx_action_history_result_folder ON action_history(" + historyindex::resultFolder
        + ", created_at, id);\n";
}

// A time stored in the canonical form ("2024-05-01T12:34:56Z", what every
// writer stamps) sorts as text in time order, so the purge and the counts
// compare it as text and the listing index serves them. A time in any other
// form SQLite reads (an offset, a fraction, a space) sorts elsewhere; such
// rows are few (none that this program wrote) and sit in a partial index of
// their own, where the same queries read them through datetime().
//
// The rule counts of the last days would still read nearly every row, as
// the history keeps at most 30 days. history_rule_counts holds them per day
// and per hour and rule key for the canonical rows (see HistoryRuleCounts.h):
// the counts of the last 30 days are then about 30 days and 24 hours per
// rule, and the rows of the last hour's part. The store
// adds up the rows it writes, a trigger follows the rare changes of a row,
// and the purge and the clearing of the history, the only ways rows leave,
// keep it too (a delete trigger would make clearing a million rows a
// million trigger runs).
std::string historyCountsSchema()
{
    const std::string canonical = std::string("created_at = ") + historytime::canonicalOfCreatedAt;
    // Each row counts in the period of its hour, "h" and the first 13
    // characters of its time, and in that of its day, "d" and the first 10.
    const std::pair<const char*, const char*> periods[] = { { "'h'", "13" }, { "'d'", "10" } };
    const auto change = [&](const char* row, const char* sign) {
        std::string sql;
        for (const auto& [kind, length] : periods) {
            const std::string period = std::string(kind) + " || substr(" + row + ".created_at, 1, " + length + ")";
            const std::string success = std::string("(") + row + ".status IN ('applied', 'undone'))";
            const std::string failure = std::string("(") + row + ".status = 'failed')";
            sql += std::string("INSERT INTO history_rule_counts (period, rule_key, rule_name, entries, successes, "
                               "failures)\nSELECT ")
                + period + ", COALESCE(" + row + ".rule_id, '~' || " + row + ".rule_name), " + row + ".rule_name, "
                + sign + "1, " + sign + success + ", " + sign + failure + "\nWHERE " + row
                + ".created_at = strftime('%Y-%m-%dT%H:%M:%SZ', " + row + ".created_at)\n"
                + "ON CONFLICT (period, rule_key) DO UPDATE SET entries = entries + excluded.entries,\n"
                  "    successes = successes + excluded.successes, failures = failures + excluded.failures"
                + (sign[0] == '+' ? ",\n    rule_name = excluded.rule_name" : "") + ";\n";
        }
        return sql;
    };
    std::string script
        = std::string("CREATE INDEX IF NOT EXISTS idx_action_history_odd_time ON action_history(created_at)\n"
                      "WHERE ")
        + historytime::oddCreatedAt + ";\n"
        + "CREATE TABLE IF NOT EXISTS history_rule_counts (\n"
          "    period TEXT NOT NULL,\n"
          "    rule_key TEXT NOT NULL,\n"
          "    rule_name TEXT NOT NULL,\n"
          "    entries INTEGER NOT NULL,\n"
          "    successes INTEGER NOT NULL,\n"
          "    failures INTEGER NOT NULL,\n"
          "    PRIMARY KEY (period, rule_key)\n"
          ") WITHOUT ROWID;\n"
          "DELETE FROM history_rule_counts;\n";
    for (const auto& [kind, length] : periods) {
        script += std::string("INSERT INTO history_rule_counts (period, rule_key, rule_name, entries, successes, "
                              "failures)\n"
                              "SELECT period, rule_key, rule_name, entries, successes, failures FROM (\n"
                              "    SELECT ")
            + kind + " || substr(created_at, 1, " + length
            + ") AS period, COALESCE(rule_id, '~' || rule_name) AS rule_key, rule_name,\n"
              "        COUNT(*) AS entries, SUM(status IN ('applied', 'undone')) AS successes,\n"
              "        SUM(status = 'failed') AS failures, MAX(created_at)\n"
              "    FROM action_history WHERE "
            + canonical + "\n    GROUP BY period, rule_key);\n";
    }
    script += "CREATE TRIGGER IF NOT EXISTS history_rule_counts_update\n"
              "AFTER UPDATE OF created_at, rule_id, rule_name, status ON action_history BEGIN\n"
        + change("OLD", "-") + change("NEW", "+") + "END;\n";
    return script;
}

constexpr const char* appSettingsTable
    = "CREATE TABLE IF NOT EXISTS app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);";

constexpr const char* watchedPathStateTable = R"(CREATE TABLE IF NOT EXISTS watched_path_state (
    path TEXT PRIMARY KEY,
    volume_id INTEGER,
    file_id INTEGER,
    fingerprint TEXT,
    updated_at TEXT NOT NULL
);
)";

// Kept by Mirabo instead of anything written to the user's files: when an
// item arrived in a watched folder.
constexpr const char* itemArrivalsTable = R"(CREATE TABLE IF NOT EXISTS item_arrivals (
    path TEXT PRIMARY KEY,
    volume_id INTEGER NOT NULL,
    file_id INTEGER NOT NULL,
    born_at INTEGER NOT NULL,
    arrived_at INTEGER NOT NULL
) WITHOUT ROWID;
)";

std::string creationScript()
{
    std::string script = R"(PRAGMA journal_mode=WAL;
PRAGMA foreign_keys=ON;
CREATE TABLE IF NOT EXISTS watched_folders (
    id TEXT PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    enabled INTEGER NOT NULL DEFAULT 1,
    priority INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS rules (
    id TEXT PRIMARY KEY,
    folder_id TEXT NOT NULL REFERENCES watched_folders(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    condition_match TEXT NOT NULL DEFAULT 'all',
    recursion_depth INTEGER NOT NULL DEFAULT 0,
    priority INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS conditions (
    id TEXT PRIMARY KEY,
    rule_id TEXT NOT NULL REFERENCES rules(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    operator TEXT NOT NULL,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS actions (
    id TEXT PRIMARY KEY,
    rule_id TEXT NOT NULL REFERENCES rules(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    params TEXT NOT NULL,
    position INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS custom_tags (
    name TEXT PRIMARY KEY
);
)";
    script += actionHistoryTable;
    script += historyBatchIndex;
    script += historyListingIndex;
    script += historyFolderIndexes();
    script += appSettingsTable;
    script += "\n";
    script += watchedPathStateTable;
    script += "CREATE INDEX IF NOT EXISTS idx_watched_path_state_identity ON watched_path_state(volume_id, file_id);\n";
    script += itemArrivalsTable;
    return script;
}

std::string newerVersionMessage(int64_t stored)
{
    return "database schema version " + std::to_string(stored) + " is newer than supported "
        + std::to_string(Schema::currentVersion);
}

} // namespace

void Schema::createAndMigrate(StoreConnection& connection, std::vector<Migration> migrations)
{
    // In WAL mode a commit is durable across a crash of the process or the
    // system without its own fsync; a power loss may take the last commits,
    // as it may take the renames of the files they describe, which are not
    // synced either. A run's items reach the store in groups whose commit
    // does wait for the disk (WaitingItems.cpp), since the journal that held
    // them is emptied after it; other writes are few and the user's own.
    connection.exec("PRAGMA synchronous=NORMAL");
    // Each checkpoint syncs the file twice. The default of one every 1,000
    // pages comes every hundred or so items of a run, and costs more than
    // storing them; the write-ahead log may grow to about 40 MB instead,
    // and is removed when the store closes.
    connection.exec("PRAGMA wal_autocheckpoint=10000");
    // A group's rows land on scattered pages of the history's path and folder
    // indexes, as their paths come in no order, and a row stored at a
    // scattered place in an index costs a read from the file for each level
    // of it not cached. SQLite's default cache of 2 MB holds such an index
    // only up to some 40,000 rows; 8 MB keeps it whole to about 150,000 and
    // holds the upper levels of every index of a million rows. Larger caches read no less. The memory is
    // taken only as pages are read.
    connection.exec("PRAGMA cache_size=-8192");
    connection.exec(creationScript());
    runMigrations(connection, std::move(migrations));
}

std::vector<Schema::Migration> Schema::migrations()
{
    return {
        { 1,
            [](StoreConnection& connection) {
                if (!connection.hasColumn("rules", "recursion_depth"))
                    connection.exec("ALTER TABLE rules ADD COLUMN recursion_depth INTEGER NOT NULL DEFAULT 0;");
            } },
        { 2,
            [](StoreConnection& connection) {
                connection.exec(std::string(actionHistoryTable) + historyBatchIndex + historyCreatedIndex);
            } },
        { 3, [](StoreConnection& connection) { connection.exec(appSettingsTable); } },
        { 4,
            [](StoreConnection& connection) {
                if (!connection.hasColumn("action_history", "message"))
                    connection.exec("ALTER TABLE action_history ADD COLUMN message TEXT;");
            } },
        { 5, [](StoreConnection& connection) { migrateV5AddFolderPriority(connection); } },
        { 6, [](StoreConnection& connection) { connection.exec(watchedPathStateTable); } },
        { 7, [](StoreConnection& connection) { migrateV7AddHistoryResultIdentity(connection); } },
        { 8, [](StoreConnection& connection) { connection.exec(historyPathIndexes); } },
        { 9,
            [](StoreConnection& connection) {
                connection.exec(std::string(historyCoveringPathIndexes)
                    + "\nDROP INDEX IF EXISTS idx_action_history_original_path;"
                      "\nDROP INDEX IF EXISTS idx_action_history_result_path;");
            } },
        { 10, [](StoreConnection& connection) { connection.exec(itemArrivalsTable); } },
        { 11,
            [](StoreConnection& connection) {
                connection.exec(historyListingIndex + historyFolderIndexes()
                    + "DROP INDEX IF EXISTS idx_action_history_created;\n"
                      "DROP INDEX IF EXISTS idx_action_history_original_listing;\n"
                      "DROP INDEX IF EXISTS idx_action_history_result_listing;");
            } },
        { 12, [](StoreConnection& connection) { connection.exec(historyCountsSchema()); } },
    };
}

std::vector<Schema::Migration> Schema::validatedMigrations()
{
    return validatedMigrations(migrations());
}

std::vector<Schema::Migration> Schema::validatedMigrations(std::vector<Migration> list)
{
    std::stable_sort(
        list.begin(), list.end(), [](const Migration& a, const Migration& b) { return a.version < b.version; });
    bool exact = list.size() == static_cast<size_t>(currentVersion);
    for (size_t i = 0; exact && i < list.size(); ++i)
        exact = list[i].version == static_cast<int64_t>(i + 1);
    if (!exact)
        throw SQLiteError("database migrations must cover versions 1..." + std::to_string(currentVersion) + " exactly");
    return list;
}

void Schema::checkNotNewer(StoreConnection& connection)
{
    if (const auto stored = connection.userVersion(); stored > currentVersion)
        throw SQLiteError(newerVersionMessage(stored));
}

void Schema::checkWritable(StoreConnection& connection)
{
    // SQLite opens a file it may not write (its mode, a read-only mount)
    // read-only without a word; every history row would then fail to be
    // stored after the files it describes had been changed.
    if (!connection.isReadOnly())
        return;
    const auto path = connection.filePath();
    const std::string reason = ::access(path.c_str(), W_OK) != 0 ? std::strerror(errno) : "it is open read-only";
    throw SQLiteError("cannot write to the database at " + path + ": " + reason);
}

void Schema::runMigrations(StoreConnection& connection, std::vector<Migration> list)
{
    checkNotNewer(connection);
    const int64_t stored = connection.userVersion();
    for (const auto& migration : validatedMigrations(std::move(list))) {
        if (migration.version <= stored)
            continue;
        // Each step commits on its own, so a failure leaves the file at the
        // last step that completed and the next opening resumes from there.
        connection.inTransaction([&] {
            migration.apply(connection);
            connection.exec("PRAGMA user_version = " + std::to_string(migration.version));
        });
    }
}

void Schema::migrateV5AddFolderPriority(StoreConnection& connection)
{
    if (connection.hasColumn("watched_folders", "priority"))
        return;
    connection.exec("ALTER TABLE watched_folders ADD COLUMN priority INTEGER NOT NULL DEFAULT 0;");
    std::vector<std::string> ids;
    auto select = connection.prepare("SELECT id FROM watched_folders ORDER BY created_at");
    while (select.step())
        ids.push_back(select.text(0));
    for (size_t i = 0; i < ids.size(); ++i)
        connection.prepare("UPDATE watched_folders SET priority=?1 WHERE id=?2")
            .bind(1, static_cast<int64_t>(i))
            .bind(2, ids[i])
            .run();
}

void Schema::migrateV7AddHistoryResultIdentity(StoreConnection& connection)
{
    if (!connection.hasColumn("action_history", "result_volume_id"))
        connection.exec("ALTER TABLE action_history ADD COLUMN result_volume_id INTEGER;");
    if (!connection.hasColumn("action_history", "result_file_id"))
        connection.exec("ALTER TABLE action_history ADD COLUMN result_file_id INTEGER;");
}

} // namespace mirabo
