/*
 * Tests the SQLite store from the file upwards: the schema of a new file, the migration of older
 * ones, the refusal of files and paths it cannot take, and then locking, failed commits, read-only
 * connections and interruption. Many tests work in two stages: a raw connection or an altered
 * store prepares a file inside its own block, and the block's end closes it before the store opens
 * the same file. The fixture tests instead share an open store, db, on the file dbPath. The schema
 * version, 12, is written out in many expectations, so a new migration means changing them
 * together.
 */
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>

using namespace mirabo;
using namespace mirabo::test;

namespace {

// One line per column: name, type, NOT NULL, default, primary key position.
std::vector<std::string> columnsOf(RawFile& file, const std::string& table)
{
    // A row reads like "enabled|INTEGER|1|1|0": not null, default 1, not in the key. The column
    // notnull is quoted because the word is an SQLite keyword.
    return file.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + table + "')");
}

} // namespace

// Compares the whole layout, so a table, column, index or trigger added to the schema has to be
// added here too.
TEST(DatabaseSchema, NewFileHasEveryTableColumnKeyAndIndex)
{
    TempDir dir;
    {
        // Opening the store is enough to create the schema; the block closes it before the raw
        // connection reads the file.
        Database db(dir / "mirabo.db");
    }
    RawFile file(dir / "mirabo.db");

    EXPECT_EQ(file.integer("PRAGMA user_version"), 12);
    // WAL mode is recorded in the file itself, which is why another connection sees it.
    EXPECT_EQ(file.rows("PRAGMA journal_mode"), std::vector<std::string> { "wal" });

    // SQLite does not imply NOT NULL for a text primary key, hence the 0 in rows such as
    // "id|TEXT|0|NULL|1". In history_rule_counts the last numbers 1 and 2 give the order of a key
    // made of two columns.
    const std::map<std::string, std::vector<std::string>> tables {
        { "watched_folders",
            { "id|TEXT|0|NULL|1", "path|TEXT|1|NULL|0", "enabled|INTEGER|1|1|0", "priority|INTEGER|1|0|0",
                "created_at|TEXT|1|NULL|0" } },
        { "rules",
            { "id|TEXT|0|NULL|1", "folder_id|TEXT|1|NULL|0", "name|TEXT|1|NULL|0", "enabled|INTEGER|1|1|0",
                "condition_match|TEXT|1|'all'|0", "recursion_depth|INTEGER|1|0|0", "priority|INTEGER|1|0|0",
                "created_at|TEXT|1|NULL|0" } },
        { "conditions",
            { "id|TEXT|0|NULL|1", "rule_id|TEXT|1|NULL|0", "kind|TEXT|1|NULL|0", "operator|TEXT|1|NULL|0",
                "value|TEXT|1|NULL|0" } },
        { "actions",
            { "id|TEXT|0|NULL|1", "rule_id|TEXT|1|NULL|0", "kind|TEXT|1|NULL|0", "params|TEXT|1|NULL|0",
                "position|INTEGER|1|0|0" } },
        { "custom_tags", { "name|TEXT|0|NULL|1" } },
        { "action_history",
            { "id|TEXT|0|NULL|1", "batch_id|TEXT|1|NULL|0", "rule_id|TEXT|0|NULL|0", "rule_name|TEXT|1|NULL|0",
                "action_kind|TEXT|1|NULL|0", "original_path|TEXT|1|NULL|0", "result_path|TEXT|1|NULL|0",
                "undo|TEXT|1|NULL|0", "reversible|INTEGER|1|0|0", "status|TEXT|1|'applied'|0", "message|TEXT|0|NULL|0",
                "created_at|TEXT|1|NULL|0", "result_volume_id|INTEGER|0|NULL|0", "result_file_id|INTEGER|0|NULL|0" } },
        { "app_settings", { "key|TEXT|0|NULL|1", "value|TEXT|1|NULL|0" } },
        { "watched_path_state",
            { "path|TEXT|0|NULL|1", "volume_id|INTEGER|0|NULL|0", "file_id|INTEGER|0|NULL|0",
                "fingerprint|TEXT|0|NULL|0", "updated_at|TEXT|1|NULL|0" } },
        { "history_rule_counts",
            { "period|TEXT|1|NULL|1", "rule_key|TEXT|1|NULL|2", "rule_name|TEXT|1|NULL|0", "entries|INTEGER|1|NULL|0",
                "successes|INTEGER|1|NULL|0", "failures|INTEGER|1|NULL|0" } },
        { "item_arrivals",
            { "path|TEXT|1|NULL|1", "volume_id|INTEGER|1|NULL|0", "file_id|INTEGER|1|NULL|0",
                "born_at|INTEGER|1|NULL|0", "arrived_at|INTEGER|1|NULL|0" } },
    };
    // The map iterates in name order, the same order the query asks for, so the lists can be
    // compared directly. An extra table fails here even though the loop does not look at it.
    std::vector<std::string> expectedNames;
    for (const auto& [table, columns] : tables) {
        EXPECT_EQ(columnsOf(file, table), columns) << table;
        expectedNames.push_back(table);
    }
    EXPECT_EQ(file.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"), expectedNames);

    // Foreign keys: table, column, parent, parent column, ON DELETE.
    EXPECT_EQ(file.rows("SELECT m.name, f.\"from\", f.\"table\", f.\"to\", f.on_delete FROM sqlite_master m, "
                        "pragma_foreign_key_list(m.name) f WHERE m.type='table' ORDER BY m.name"),
        (std::vector<std::string> { "actions|rule_id|rules|id|CASCADE", "conditions|rule_id|rules|id|CASCADE",
            "rules|folder_id|watched_folders|id|CASCADE" }));

    // Named indexes with their columns ("folder" for the folder that holds a
    // path), and the uniqueness of folder paths.
    EXPECT_EQ(file.rows("SELECT m.name, m.tbl_name, group_concat(coalesce(i.name, 'folder'), ',') "
                        "FROM sqlite_master m, pragma_index_info(m.name) i WHERE m.type='index' AND m.sql IS NOT NULL "
                        "GROUP BY m.name ORDER BY m.name"),
        (std::vector<std::string> { "idx_action_history_batch|action_history|batch_id",
            "idx_action_history_listing|action_history|created_at,id",
            "idx_action_history_odd_time|action_history|created_at",
            "idx_action_history_original_folder|action_history|folder,created_at,id",
            "idx_action_history_result_folder|action_history|folder,created_at,id",
            "idx_watched_path_state_identity|watched_path_state|volume_id,file_id" }));
    EXPECT_EQ(file.rows("SELECT name, tbl_name FROM sqlite_master WHERE type='trigger' ORDER BY name"),
        std::vector<std::string> { "history_rule_counts_update|action_history" });
    // The index behind a UNIQUE constraint is made by SQLite and has no SQL text, so the query for
    // named indexes leaves it out. Origin 'u' selects it and passes over the one for the primary
    // key.
    EXPECT_EQ(file.rows("SELECT i.name FROM pragma_index_list('watched_folders') l, pragma_index_info(l.name) i "
                        "WHERE l.\"unique\" = 1 AND l.origin = 'u'"),
        std::vector<std::string> { "path" });
}

namespace {

// The layout of a file from before folder priorities, history messages and
// path states existed.
constexpr const char* versionThreeSchema = R"(
CREATE TABLE watched_folders (id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE,
    enabled INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL);
CREATE TABLE rules (id TEXT PRIMARY KEY,
    folder_id TEXT NOT NULL REFERENCES watched_folders(id) ON DELETE CASCADE, name TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1, condition_match TEXT NOT NULL DEFAULT 'all',
    recursion_depth INTEGER NOT NULL DEFAULT 0, priority INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL);
CREATE TABLE conditions (id TEXT PRIMARY KEY, rule_id TEXT NOT NULL REFERENCES rules(id) ON DELETE CASCADE,
    kind TEXT NOT NULL, operator TEXT NOT NULL, value TEXT NOT NULL);
CREATE TABLE actions (id TEXT PRIMARY KEY, rule_id TEXT NOT NULL REFERENCES rules(id) ON DELETE CASCADE,
    kind TEXT NOT NULL, params TEXT NOT NULL, position INTEGER NOT NULL DEFAULT 0);
CREATE TABLE custom_tags (name TEXT PRIMARY KEY);
CREATE TABLE action_history (id TEXT PRIMARY KEY, batch_id TEXT NOT NULL, rule_id TEXT, rule_name TEXT NOT NULL,
    action_kind TEXT NOT NULL, original_path TEXT NOT NULL, result_path TEXT NOT NULL, undo TEXT NOT NULL,
    reversible INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL DEFAULT 'applied', created_at TEXT NOT NULL);
CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO watched_folders VALUES ('F-late', '/late', 1, '2024-03-01T00:00:00Z');
INSERT INTO watched_folders VALUES ('F-early', '/early', 0, '2024-01-01T00:00:00Z');
INSERT INTO watched_folders VALUES ('F-middle', '/middle', 1, '2024-02-01T00:00:00Z');
INSERT INTO rules VALUES ('R1', 'F-late', 'Invoices', 1, 'any', -1, 0, '2024-03-02T00:00:00Z');
INSERT INTO conditions VALUES ('C1', 'R1', 'extension', 'is', 'pdf');
INSERT INTO actions VALUES ('A1', 'R1', 'move_to_folder', '{"destination":"/archive"}', 0);
INSERT INTO action_history VALUES ('H1', 'B1', 'R1', 'Invoices', 'move_to_folder', '/late/a.pdf',
    '/archive/a.pdf', '{"kind":"none"}', 1, 'applied', '2024-03-03T00:00:00Z');
INSERT INTO app_settings VALUES ('paused', '0');
PRAGMA user_version = 3;
)";

// The raw connection ends with this function, so the caller can open the file as a store or read
// its bytes right away.
void buildVersionThreeFile(const std::string& path)
{
    RawFile file(path);
    file.exec(versionThreeSchema);
}

// Sorting in the inner query puts the names in order before they are joined. Indexes that SQLite
// makes for keys have no SQL text and are left out.
std::string historyIndexes(Database& db)
{
    auto names = db.connection().prepare(
        "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
        "AND tbl_name = 'action_history' AND sql IS NOT NULL ORDER BY name)");
    return names.step() ? names.text(0) : "";
}

// Must stay in alphabetical order, because it is compared with the joined names as one string.
const std::string newHistoryIndexes = "idx_action_history_batch,idx_action_history_listing,"
                                      "idx_action_history_odd_time,idx_action_history_original_folder,"
                                      "idx_action_history_result_folder";

} // namespace

// Takes the oldest layout used here through all later migrations in one opening, then checks the
// old rows, the values given to new columns and the use of new tables.
TEST(DatabaseMigrations, VersionThreeFileReachesVersionTwelveWithRowsIntact)
{
    TempDir dir;
    const auto path = dir / "mirabo.db";
    buildVersionThreeFile(path);

    Database db(path);
    EXPECT_EQ(db.connection().userVersion(), 12);
    // The path and date indexes of earlier versions give way to the folder
    // and listing ones.
    EXPECT_EQ(historyIndexes(db), newHistoryIndexes);

    // Folders had no priority in version 3, so they are numbered by creation date: January gets 0,
    // February 1 and March 2, although the March folder was inserted first.
    std::map<std::string, int64_t> priorities;
    for (const auto& f : db.folders().list())
        priorities[f.id] = f.priority;
    EXPECT_EQ(priorities, (std::map<std::string, int64_t> { { "F-early", 0 }, { "F-middle", 1 }, { "F-late", 2 } }));

    const auto rules = db.rules().list("F-late");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].name, "Invoices");
    EXPECT_EQ(rules[0].conditionMatch, ConditionMatch::any);
    // The file holds -1 for the depth, which the store reads as no limit set, not as a number.
    EXPECT_EQ(rules[0].recursionDepth, std::nullopt);
    EXPECT_EQ(rules[0].conditions,
        (std::vector<Condition> { { "C1", "R1", ConditionKind::extension_, Operator::is, "pdf" } }));
    ASSERT_EQ(rules[0].actions.size(), 1u);
    EXPECT_EQ(rules[0].actions[0].params, JSONValue(JSONValue::Object { { "destination", "/archive" } }));

    const auto entry = db.history().get("H1");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->originalPath, "/late/a.pdf");
    // Columns that the old row never had are read as absent, not as empty text or zero.
    EXPECT_EQ(entry->message, std::nullopt);
    EXPECT_EQ(entry->resultVolumeId, std::nullopt);
    EXPECT_EQ(entry->resultFileId, std::nullopt);
    EXPECT_EQ(db.settings().get("paused"), "0");

    // The store works on the migrated file, new columns included.
    db.watchedPaths().upsert({ "/late/b", 1, 2, "fp", "2024-03-04T00:00:00Z" });
    EXPECT_EQ(db.watchedPaths().paths(1, 2), std::vector<std::string> { "/late/b" });
    // A lone E9 byte is not valid UTF-8. File names on Linux are plain bytes, so the path must
    // come back from the store unchanged.
    const ItemArrival arrival { "/late/caf\xE9", 1, 2, 3, 4 };
    db.arrivals().store({}, { arrival });
    EXPECT_EQ(db.arrivals().get("/late/caf\xE9"), arrival);
    // The old entry is found by the folder of its original path, /late/a.pdf, so rows from before
    // the migration are covered by the folder lookup too.
    EXPECT_EQ(db.history().count(std::string("/late")), 1);
}

TEST(DatabaseMigrations, VersionNineFileGainsTheArrivalRecordWithRowsIntact)
{
    TempDir dir;
    const auto path = dir / "mirabo.db";
    {
        Database db(path);
        db.folders().insert(folder("F1", "/inbox"));
        // Makes a version 9 file out of a current one by taking the table away and setting the
        // version back. The steps after 9 therefore run again over a file that still holds the
        // rest of the current schema.
        db.connection().exec("DROP TABLE item_arrivals; PRAGMA user_version = 9;");
    }
    {
        RawFile file(path);
        // Makes sure the table is really gone; otherwise the migration could do nothing and the
        // test would still pass.
        ASSERT_EQ(file.integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'item_arrivals'"), 0);
    }
    Database db(path);
    EXPECT_EQ(db.connection().userVersion(), 12);
    EXPECT_EQ(db.folders().list().size(), 1u);
    EXPECT_EQ(db.arrivals().list(), std::vector<ItemArrival> {});
    db.arrivals().store({}, { { "/inbox/a", 1, 2, 0, 5 } });
    // The zero in the birth time comes back as zero.
    EXPECT_EQ(db.arrivals().below("/inbox"), (std::vector<ItemArrival> { { "/inbox/a", 1, 2, 0, 5 } }));
}

// Version 10 kept the history by date and by whole path; the store now keeps
// it by date and identifier and by the folder of each path.
TEST(DatabaseMigrations, VersionTenFileTakesTheFolderIndexesWithRowsIntact)
{
    TempDir dir;
    const auto path = dir / "mirabo.db";
    {
        Database db(path);
        // Swaps the indexes and sets the version before any history is written, so the rows below
        // are inserted under the old indexes and the migration has to build the new ones over
        // existing data.
        db.connection().exec(
            "DROP INDEX idx_action_history_listing;"
            "DROP INDEX idx_action_history_original_folder;"
            "DROP INDEX idx_action_history_result_folder;"
            "CREATE INDEX idx_action_history_created ON action_history(created_at);"
            "CREATE INDEX idx_action_history_original_listing ON action_history(original_path, created_at, id);"
            "CREATE INDEX idx_action_history_result_listing ON action_history(result_path, created_at, id);"
            "PRAGMA user_version = 10;");
        std::vector<HistoryEntry> rows;
        // Every third entry, 0 to 27, comes from /inbox, which makes 10 of 30. The seconds are
        // padded to two digits so that the times sort as text in the order of i.
        for (int i = 0; i < 30; ++i) {
            const std::string n = std::to_string(i);
            rows.push_back(entry("H" + n, (i % 3 == 0 ? "/inbox/" : "/other/") + n, "/archive/" + n,
                "2024-05-01T10:00:" + std::string(i < 10 ? "0" : "") + n + "Z"));
        }
        db.history().insert(rows);
    }
    {
        RawFile file(path);
        ASSERT_EQ(file.integer("PRAGMA user_version"), 10);
        ASSERT_EQ(file.integer("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_action_history_created'"), 1);
    }

    Database db(path);
    EXPECT_EQ(db.connection().userVersion(), 12);
    EXPECT_EQ(historyIndexes(db), newHistoryIndexes);
    EXPECT_EQ(db.history().count(std::nullopt), 30);
    EXPECT_EQ(db.history().count(std::string("/inbox")), 10);
    // Listings run from the newest entry back, so the first three from /inbox are 27, 24 and 21.
    // In the next check, skipping 28 of 30 entries leaves the two oldest, H1 and H0.
    EXPECT_EQ(ids(db.history().list(3, 0, std::string("/inbox"))), (std::vector<std::string> { "H27", "H24", "H21" }));
    EXPECT_EQ(ids(db.history().list(2, 28, std::nullopt)), (std::vector<std::string> { "H1", "H0" }));
    EXPECT_EQ(db.history().batch("B1").size(), 30u);
}

// The file already has a priority column although its version is 4, below the step that adds it.
// That step must then leave the values alone: numbering by date would give 0, 1 and 2 in place of
// 7, 0 and 5.
TEST(DatabaseMigrations, ExistingFolderPrioritiesAreKept)
{
    TempDir dir;
    const auto path = dir / "mirabo.db";
    {
        RawFile file(path);
        file.exec(versionThreeSchema);
        file.exec("ALTER TABLE watched_folders ADD COLUMN priority INTEGER NOT NULL DEFAULT 0;"
                  "UPDATE watched_folders SET priority = 7 WHERE id = 'F-early';"
                  "UPDATE watched_folders SET priority = 5 WHERE id = 'F-late';"
                  "PRAGMA user_version = 4;");
    }
    Database db(path);
    std::map<std::string, int64_t> priorities;
    for (const auto& f : db.folders().list())
        priorities[f.id] = f.priority;
    EXPECT_EQ(priorities, (std::map<std::string, int64_t> { { "F-early", 7 }, { "F-middle", 0 }, { "F-late", 5 } }));
}

TEST(DatabaseMigrations, NewerFileIsRefusedAndLeftByteForByte)
{
    TempDir dir;
    const auto path = dir / "mirabo.db";
    {
        RawFile file(path);
        file.exec("CREATE TABLE future (x TEXT); INSERT INTO future VALUES ('kept'); PRAGMA user_version = 13;");
    }
    // Read after the raw connection has closed, so its own last writes to the file are included.
    const std::string before = readFile(path);

    try {
        Database db(path);
        FAIL() << "a version-13 file opened";
    } catch (const SQLiteError& error) {
        EXPECT_STREQ(error.what(), "database schema version 13 is newer than supported 12");
    }
    // Compared inside EXPECT_TRUE, so a failure prints the message and not two binary files.
    EXPECT_TRUE(readFile(path) == before) << "the refused file was modified";
}

TEST(DatabaseMigrations, FailingMigrationLeavesThePreviousVersion)
{
    TempDir dir;
    const auto path = dir / "mirabo.db";
    buildVersionThreeFile(path);

    auto list = Schema::migrations();
    // Index 4 is the step to version 5. The replacement does the real work first and throws
    // afterwards, so the added column has to be rolled back, not merely left out.
    list[4].apply = [](StoreConnection& connection) {
        Schema::migrateV5AddFolderPriority(connection);
        throw std::runtime_error("disk went away");
    };
    EXPECT_THROW(
        {
            try {
                Database db(path, list);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "disk went away");
                // Thrown on so that the surrounding EXPECT_THROW sees the exception; the inner
                // handler just checks its text.
                throw;
            }
        },
        std::runtime_error);

    {
        RawFile file(path);
        // Each step stands by itself: the file stays at 4 with the message column added on the way
        // there, and nothing of step 5 remains.
        EXPECT_EQ(file.integer("PRAGMA user_version"), 4);
        EXPECT_EQ(file.integer("SELECT COUNT(*) FROM pragma_table_info('watched_folders') WHERE name='priority'"), 0);
        EXPECT_EQ(file.integer("SELECT COUNT(*) FROM pragma_table_info('action_history') WHERE name='message'"), 1);
    }
    // With the regular list the store goes on from version 4 and finishes. F-early comes first
    // because numbering by date gives it priority 0.
    Database resumed(path);
    EXPECT_EQ(resumed.connection().userVersion(), 12);
    EXPECT_EQ(resumed.folders().list().front().id, "F-early");
}

TEST(DatabaseMigrations, MigrationListMustCoverOneToTwelveExactly)
{
    const auto noop = [](StoreConnection&) {};
    struct Case {
        const char* name;
        std::vector<int64_t> versions;
        bool valid;
    };
    // The order of the list does not matter, but each version from 1 to 12 must occur exactly
    // once. The duplicate case has every version and still fails, because 4 occurs twice.
    const Case cases[] = {
        { "complete, shuffled", { 8, 1, 10, 12, 11, 9, 2, 3, 4, 5, 6, 7 }, true },
        { "gap", { 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12 }, false },
        { "duplicate", { 1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, false },
        { "beyond", { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 }, false },
        { "empty", {}, false },
    };
    for (const auto& c : cases) {
        std::vector<Schema::Migration> list;
        for (const auto version : c.versions)
            list.push_back({ version, noop });
        if (c.valid) {
            // The result must be in ascending order, so version i + 1 is expected at index i.
            const auto sorted = Schema::validatedMigrations(list);
            for (size_t i = 0; i < sorted.size(); ++i)
                EXPECT_EQ(sorted[i].version, static_cast<int64_t>(i + 1)) << c.name;
            continue;
        }
        try {
            Schema::validatedMigrations(list);
            ADD_FAILURE() << c.name;
        } catch (const SQLiteError& error) {
            EXPECT_STREQ(error.what(), "database migrations must cover versions 1...12 exactly") << c.name;
        }
    }
}

TEST(DatabaseOpening, UnopenableFileFailsWithItsFolderAndTheSystemsReason)
{
    TempDir dir;
    const auto path = dir / "missing-folder/mirabo.db";
    try {
        Database db(path);
        FAIL();
    } catch (const SQLiteError& error) {
        // The message names the folder, not the file, since the folder is what does not exist. The
        // slash binds tighter than the plus, so the path is joined first and the text is added
        // around it.
        EXPECT_EQ(
            error.message(), "cannot open the database in " + dir / "missing-folder" + ": No such file or directory");
    }
}

// A store whose path is longer than SQLite takes is refused for that, with
// the length, and nothing is made beside it; one just short enough opens.
TEST(DatabaseOpening, APathTooLongForTheStoreIsRefusedWithItsLength)
{
    TempDir dir;
    // Folders of 100 bytes each, then one that brings the store's path to
    // the length asked for.
    const auto folderFor = [&](size_t storeLength) {
        std::string folder = dir.path();
        const std::string name = "/mirabo.db";
        // The 101 keeps at least two bytes for the last folder, a slash and one letter. With a
        // 20-byte temporary path and a length of 504, four folders bring it to 420 bytes; the last
        // then gets 504 - 420 - 10 - 1 = 73 letters, and 420 + 74 + 10 is 504. The temporary path
        // must be well below the length asked for, or the unsigned subtraction wraps.
        while (folder.size() + name.size() + 101 < storeLength)
            folder += "/" + std::string(99, 'a');
        folder += "/" + std::string(storeLength - folder.size() - name.size() - 1, 'b');
        std::filesystem::create_directories(folder);
        return folder;
    };
    const size_t longest = 504;
    // The first length is the last one accepted and the second is the first one refused.
    for (const size_t length : { longest, longest + 1, size_t { 574 } }) {
        SCOPED_TRACE(length);
        const auto folder = folderFor(length);
        const auto path = folder + "/mirabo.db";
        // Checks the arithmetic of the helper, since a path off by one byte would test the wrong
        // side of the limit.
        ASSERT_EQ(path.size(), length);
        if (length <= longest) {
            Database db(path);
            EXPECT_EQ(db.connection().filePath(), path);
            continue;
        }
        try {
            Database db(path);
            ADD_FAILURE() << "opened";
        } catch (const SQLiteError& error) {
            EXPECT_EQ(error.message(),
                "cannot open the database at " + path + ": its path is " + std::to_string(length)
                    + " bytes long, and the database takes paths of at most " + std::to_string(longest) + " bytes");
        }
        // Paths of different length end in different folders, so the store opened for an accepted
        // length cannot be found here. Whatever is in the folder would come from the refused
        // opening.
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

TEST_F(StoreTest, ExceptionInsideWithLockReleasesTheLock)
{
    // The lambda does nothing but throw, so its return type is spelled out; it would otherwise be
    // deduced as void.
    EXPECT_THROW(db->withLock([](Database&) -> int { throw SQLiteError("inside"); }), SQLiteError);

    // The second hold is taken on another thread, because taking it again on a thread that already
    // has it aborts instead of waiting.
    auto other = std::async(std::launch::async,
        [this] { return db->withLock([](Database& store) { return store.connection().userVersion(); }); });
    // Bounded only so that a regression fails instead of hanging the suite.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(other.get(), Database::currentSchemaVersion);
}

TEST_F(StoreTest, SeveralCallsUnderOneHold)
{
    // Calls on the store's parts may follow each other inside one hold, and the value the function
    // returns is handed on to the caller.
    const auto count = db->withLock([](Database& store) {
        store.folders().insert(folder("F1", "/one"));
        store.folders().insert(folder("F2", "/two"));
        return store.folders().list().size();
    });
    EXPECT_EQ(count, 2u);
}

TEST_F(StoreTest, NestedLockOnTheSameThreadAbortsLoudly)
{
    // In this style the child process starts the test program afresh instead of going on from a
    // plain fork, so threads and locks of the parent cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        db->withLock([](Database& store) { store.withLock([](Database&) {}); }), "already holds the store lock");
}

TEST_F(StoreTest, FailedCommitDoesNotSwallowLaterWrites)
{
    // A deferred foreign key is checked only at COMMIT, and a COMMIT refused
    // for it leaves the transaction open.
    db->connection().exec(
        "CREATE TEMP TABLE parent (id TEXT PRIMARY KEY);"
        "CREATE TEMP TABLE child (parent_id TEXT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
        "CREATE TEMP TRIGGER orphan AFTER INSERT ON rules BEGIN INSERT INTO child VALUES ('none'); END;");
    // The rule refers to this folder, so without it the insert would fail on that key at once and
    // never reach the COMMIT. The trigger is on rules, so this insert does not set it off.
    db->folders().insert(folder("F1", "/inbox"));
    Rule rule;
    rule.id = "R1";
    rule.folderId = "F1";
    rule.name = "Doomed";
    try {
        // The insert fires the trigger, which adds a child without a parent. That is allowed until
        // the COMMIT, where the whole insert is refused.
        db->rules().insert(rule);
        FAIL() << "the COMMIT succeeded";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.message(), "FOREIGN KEY constraint failed");
    }

    // If the refused transaction were still open, this write would join it and be lost when the
    // connection closes. Reopening shows what really reached the file: the setting is there and
    // the rule is not.
    db->settings().set("paused", "1");
    reopen();
    EXPECT_EQ(db->settings().get("paused"), "1");
    EXPECT_EQ(db->rules().count(), 0);
}

namespace {

// Builds an entry stamped with the present time and leaves its status at the default, which the
// statistics below count as a success.
HistoryEntry runOf(const std::string& id, const std::string& ruleId)
{
    HistoryEntry e;
    e.id = id;
    e.batchId = "B1";
    e.ruleId = ruleId;
    e.ruleName = "Rule " + ruleId;
    e.originalPath = "/in/" + id;
    e.resultPath = "/out/" + id;
    e.createdAt = currentISO8601();
    return e;
}

} // namespace

TEST_F(StoreTest, ReadOnlyConnectionSeesCommitsAndNeverWaitsForAWriter)
{
    db->history().insert({ runOf("H1", "R1") });
    const auto reader = Database::openReadOnly(dbPath);
    // The reader is compared with the store's own answer first, and then with a fixed count, so
    // that two empty answers cannot pass.
    EXPECT_EQ(reader->history().ruleRunStats(30), db->history().ruleRunStats(30));
    EXPECT_EQ(reader->history().ruleRunStats(30).at(0).successCount, 1);

    // The store's connection in the middle of a write: the reader reads the
    // last commit at once, where waiting would end in "database is locked".
    db->connection().exec("BEGIN IMMEDIATE");
    db->history().insert({ runOf("H2", "R1"), runOf("H3", "R2") });
    // The two new entries are written but not committed, so the reader still sees one rule with
    // one success. After the COMMIT there are two rules, R1 and R2.
    const auto during = reader->history().ruleRunStats(30);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].successCount, 1);
    db->connection().exec("COMMIT");
    EXPECT_EQ(reader->history().ruleRunStats(30), db->history().ruleRunStats(30));
    EXPECT_EQ(reader->history().ruleRunStats(30).size(), 2u);

    EXPECT_THROW(reader->settings().set("paused", "1"), SQLiteError);
    // Checked through the writing connection: the refused write has left nothing behind.
    EXPECT_EQ(db->settings().get("paused"), std::nullopt);
}

TEST_F(StoreTest, ContentVersionMovesWithEveryWriteFromEitherConnectionAndWithNoRead)
{
    db->folders().insert(folder("F1", "/in"));
    // Taken after the insert, so that from here on only reads happen before the next comparison.
    // Looking up a path that has no row must not count as a write either.
    auto version = db->connection().contentVersion();
    db->folders().list();
    db->watchedPaths().get("/in/a");
    EXPECT_EQ(db->connection().contentVersion(), version);

    // A write through the same connection has to move the version as well. SQLite's own
    // data_version reports just the changes made by other connections.
    db->folders().toggle("F1", false);
    EXPECT_NE(db->connection().contentVersion(), version);

    // Another connection to the file, as a second process would write.
    version = db->connection().contentVersion();
    // The raw connection is a temporary, so it opens, writes and closes within this one statement.
    RawFile(dbPath).exec("UPDATE watched_folders SET enabled = 1");
    EXPECT_NE(db->connection().contentVersion(), version);
    // The folder was switched off above, so a true value here shows that the other connection's
    // write is really read.
    EXPECT_TRUE(db->folders().list().at(0).enabled);
}

TEST(DatabaseOpening, ReadOnlyOpenCreatesMigratesAndWritesNothing)
{
    TempDir dir;
    const auto missing = dir / "missing.db";
    // An ordinary open would create the file, so the test also looks for it afterwards.
    EXPECT_THROW(Database::openReadOnly(missing), SQLiteError);
    EXPECT_FALSE(std::filesystem::exists(missing));

    const auto old = dir / "old.db";
    buildVersionThreeFile(old);
    const std::string before = readFile(old);
    {
        const auto reader = Database::openReadOnly(old);
        // The version stays at 3 and the settings can still be read, so an older layout is served
        // as it is and not migrated first.
        EXPECT_EQ(reader->connection().userVersion(), 3);
        EXPECT_EQ(reader->settings().get("paused"), "0");
    }
    EXPECT_TRUE(readFile(old) == before) << "a read-only open changed the file";

    const auto newer = dir / "newer.db";
    // A newer file is refused on this way of opening too, with the same message as on the ordinary
    // one.
    RawFile(newer).exec("PRAGMA user_version = 13;");
    try {
        Database::openReadOnly(newer);
        FAIL() << "a version-13 file opened";
    } catch (const SQLiteError& error) {
        EXPECT_STREQ(error.what(), "database schema version 13 is newer than supported 12");
    }
}

TEST_F(StoreTest, FilePathIsEmptyOnlyInMemory)
{
    EXPECT_EQ(db->connection().filePath(), dbPath);
    // A database in memory has no file, so its path is empty and not the name it was opened with.
    EXPECT_EQ(Database(":memory:").connection().filePath(), "");
}

TEST_F(StoreTest, InterruptEndsTheRunningReadAtItsNextStep)
{
    for (const char* id : { "F1", "F2", "F3" })
        db->folders().insert(folder(id, std::string("/") + id));
    auto statement = db->connection().prepare("SELECT id FROM watched_folders");
    // One step leaves the read unfinished with rows still to come. The interrupt needs a running
    // statement to act on, and the second step needs something left to do.
    ASSERT_TRUE(statement.step());
    db->connection().interrupt();
    try {
        statement.step();
        FAIL() << "the read went on";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.message(), "interrupted");
    }
    // Only that statement: the next one runs.
    EXPECT_EQ(db->folders().list().size(), 3u);
}
