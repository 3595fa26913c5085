#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

using namespace mirabo;
using namespace mirabo::test;

namespace {

SystemTime at(const char* text)
{
    return *parseISO8601(text);
}

} // namespace

TEST_F(StoreTest, HistoryEntryRoundTripsEveryField)
{
    HistoryEntry full = entry("H1", "/in/caf\xE9.pdf", "/out/caf\xE9.pdf");
    full.batchId = "B7";
    full.actionKind = ActionKind::copyToFolder;
    full.undo = JSONValue(JSONValue::Object { { "kind", "move" }, { "from", "/in/x" }, { "to", "/out/x" } });
    full.reversible = true;
    full.status = HistoryStatus::needsConfirmation;
    full.message = "Already in destination";
    full.resultVolumeId = -66306;
    full.resultFileId = 1234567890123;
    HistoryEntry bare = entry("H2", "/in/b", "/in/b");
    bare.ruleId = std::nullopt;
    bare.undo = JSONValue();
    db->history().insert({ full, bare });

    EXPECT_EQ(db->history().get("H1"), full);
    EXPECT_TRUE(db->history().get("H1")->originalPath == "/in/caf\xE9.pdf");
    EXPECT_EQ(db->history().get("H2"), bare);
    EXPECT_EQ(db->connection()
                  .prepare("SELECT COUNT(*) FROM action_history WHERE rule_id IS NULL AND message IS NULL "
                           "AND result_volume_id IS NULL")
                  .scalarInt64(),
        1);
    EXPECT_EQ(db->history().get("H-none"), std::nullopt);

    db->connection().exec("UPDATE action_history SET status = 'vanished', action_kind = 'levitate', undo = '{oops' "
                          "WHERE id = 'H1'");
    const auto odd = db->history().get("H1");
    EXPECT_EQ(odd->status, HistoryStatus::applied);
    EXPECT_EQ(odd->actionKind, ActionKind::moveToFolder);
    EXPECT_TRUE(odd->undo.isNull());
}

TEST_F(StoreTest, UndoRecordsJSONCannotCarryStoreNothing)
{
    auto bad = entry("H2", "/in/b", "/out/b");
    bad.undo = JSONValue(JSONValue::Object { { "size", std::numeric_limits<double>::infinity() } });
    EXPECT_THROW(db->history().insert({ entry("H1", "/in/a", "/out/a"), bad }), JSONEncodingError);
    EXPECT_EQ(db->history().count(std::nullopt), 0);
}

TEST_F(StoreTest, UndoRecordsOfNamesThatAreNotUtf8RoundTrip)
{
    auto latin1 = entry("H3", "/in/caf\xE9", "/out/caf\xE9");
    latin1.undo
        = JSONValue(JSONValue::Object { { "kind", "move" }, { "from", "/in/caf\xE9" }, { "to", "/out/caf\xE9" } });
    db->history().insert({ latin1 });
    const auto stored = db->history().get("H3");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->undo["to"]->stringValue(), "/out/caf\xE9");
    EXPECT_EQ(*stored, latin1);
}

// One call holds one item's rows. A failure on its last row (here a repeated
// identifier) stores none of them, while the items stored before stay, both
// on their own and inside a transaction of the caller's.
TEST_F(StoreTest, AnItemsRowsAreStoredAllOrNone)
{
    const auto failingItem = [] {
        return std::vector<HistoryEntry> { entry("I2-a", "/a", "/b"), entry("I2-b", "/b", "/c"),
            entry("I1-a", "/c", "/d") };
    };
    db->history().insert({ entry("I1-a", "/x", "/y"), entry("I1-b", "/y", "/z") });
    EXPECT_THROW(db->history().insert(failingItem()), SQLiteError);
    EXPECT_EQ(ids(db->history().list(std::nullopt, 0, std::nullopt)), (std::vector<std::string> { "I1-b", "I1-a" }));

    // No transaction is left open: the next item commits and is seen by
    // another connection.
    db->history().insert({ entry("I3-a", "/p", "/q") });
    RawFile other(dbPath);
    EXPECT_EQ(other.integer("SELECT COUNT(*) FROM action_history"), 3);

    db->connection().exec("BEGIN IMMEDIATE");
    db->history().insert({ entry("I4-a", "/m", "/n") });
    EXPECT_THROW(db->history().insert(failingItem()), SQLiteError);
    db->history().insert({ entry("I5-a", "/m", "/n") });
    db->connection().exec("COMMIT");
    auto kept = ids(db->history().list(std::nullopt, 0, std::nullopt));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string> { "I1-a", "I1-b", "I3-a", "I4-a", "I5-a" }));

    // Inside a caller's transaction the rows are the caller's to keep.
    db->connection().exec("BEGIN IMMEDIATE");
    db->history().insert({ entry("I6-a", "/m", "/n") });
    db->connection().exec("ROLLBACK");
    EXPECT_EQ(db->history().get("I6-a"), std::nullopt);
    db->history().insert({});
    EXPECT_EQ(db->history().count(std::nullopt), 5);
}

TEST_F(StoreTest, HistoryPagesNewestFirstWithStableTies)
{
    db->history().insert({
        entry("B", "/x", "/x", "2024-05-01T10:00:00Z"),
        entry("D", "/x", "/x", "2024-05-01T09:00:00Z"),
        entry("A", "/x", "/x", "2024-05-01T10:00:00Z"),
        entry("E", "/x", "/x", "2024-05-02T00:00:00Z"),
        entry("C", "/x", "/x", "2024-05-01T10:00:00Z"),
    });
    struct Case {
        std::optional<int64_t> limit;
        int64_t offset;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { std::nullopt, 3, { "E", "C", "B", "A", "D" } },
        { 50, -10, { "E", "C", "B", "A", "D" } },
        { 2, 0, { "E", "C" } },
        { 2, 2, { "B", "A" } },
        { 2, 4, { "D" } },
        { 2, 5, {} },
        { 0, 0, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(db->history().list(c.limit, c.offset, std::nullopt)), c.expected)
            << c.limit.value_or(-1) << "/" << c.offset;
    EXPECT_EQ(db->history().count(std::nullopt), 5);
}

TEST_F(StoreTest, FolderFilterMatchesTheFolderAndBelowExactly)
{
    db->history().insert({
        entry("in-self", "/home/me/inbox", "/elsewhere/x"),
        entry("in-child", "/home/me/inbox/a.pdf", "/archive/a.pdf"),
        entry("in-result", "/downloads/b.pdf", "/home/me/inbox/deep/b.pdf"),
        entry("in-sibling", "/home/me/inbox2/c.pdf", "/home/me/inbox2/c.pdf"),
        entry("in-upper", "/home/me/Inbox/d.pdf", "/home/me/Inbox/d.pdf"),
        entry("lit", "/data/a_b%c/e", "/data/a_b%c/e"),
        entry("wild", "/data/a1b2c/f", "/data/axbyc/f"),
        entry("slash", "/data/a_b%c0", "/data/a_b%c0"),
        entry("raw", "/data/caf\xE9/g", "/data/caf\xE9/g"),
        // A name that is not UTF-8 split across a "/": the folder is still
        // everything up to the last "/".
        entry("split", "/data/x\xC3/\xA9y", "/data/x\xC3/\xA9y"),
        entry("relative", "notes/h", "notes/h"),
    });
    struct Case {
        const char* folder;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "/home/me/inbox", { "in-self", "in-child", "in-result" } },
        { "/home/me/inbox/", { "in-self", "in-child", "in-result" } },
        { "/home/me/./inbox", { "in-self", "in-child", "in-result" } },
        { "/home/me/Inbox", { "in-upper" } },
        { "/HOME/me/inbox", {} },
        { "/data/a_b%c", { "lit" } },
        { "/data/caf\xE9", { "raw" } },
        { "/data/caf\xC3\xA9", {} },
        { "/data/x\xC3", { "split" } },
        { "/data/x", {} },
        { "/", { "in-self", "in-child", "in-result", "in-sibling", "in-upper", "lit", "wild", "slash", "raw", "split" } },
    };
    for (const auto& c : cases) {
        auto expected = c.expected;
        std::sort(expected.begin(), expected.end());
        // Whole, and as a page, which is read by another plan.
        for (const std::optional<int64_t> limit : { std::optional<int64_t> {}, std::optional<int64_t> { 50 } }) {
            auto listed = ids(db->history().list(limit, 0, std::string(c.folder)));
            std::sort(listed.begin(), listed.end());
            EXPECT_EQ(listed, expected) << c.folder << (limit ? " paged" : "");
        }
        EXPECT_EQ(db->history().count(std::string(c.folder)), static_cast<int64_t>(expected.size())) << c.folder;
    }
    EXPECT_EQ(ids(db->history().list(1, 1, std::string("/home/me/inbox"))).size(), 1u);
}

// A page of a filtered listing is read by one of two plans, chosen by how
// many rows match; either way it is the same slice of the full listing,
// ties in time ordered by identifier and a row matching by both of its
// paths listed once.
TEST_F(StoreTest, FilteredPagesAreSlicesOfTheFullListing)
{
    std::vector<HistoryEntry> rows;
    for (int i = 0; i < 400; ++i) {
        const std::string n = std::to_string(i);
        const std::string from = i % 4 == 0 ? "/dense/" + n : (i % 50 == 0 ? "/sparse/" + n : "/other/" + n);
        const std::string to = i % 100 == 7 ? "/sparse/out/" + n : (i % 4 == 0 ? "/dense/done/" + n : from);
        char created[32];
        std::snprintf(created, sizeof created, "2024-05-01T10:%02d:00Z", (i / 3) % 60);
        rows.push_back(entry("H" + n, from, to, created));
    }
    // The folder itself, moved below itself: found by both paths, once by
    // equality and once by the range below.
    rows.push_back(entry("Hself", "/sparse", "/sparse/out/self", "2024-05-01T10:30:00Z"));
    db->history().insert(rows);

    for (const char* folder : { "/dense", "/sparse", "/nowhere" }) {
        const auto all = ids(db->history().list(std::nullopt, 0, std::string(folder)));
        for (const auto& [limit, offset] : std::vector<std::pair<int64_t, int64_t>> {
                 { 10, 0 }, { 3, 0 }, { 7, 4 }, { 10, 60 }, { 50, 95 }, { 5, 400 }, { 0, 0 } }) {
            std::vector<std::string> expected;
            for (auto i = offset; i < offset + limit && i < static_cast<int64_t>(all.size()); ++i)
                expected.push_back(all[static_cast<size_t>(i)]);
            EXPECT_EQ(ids(db->history().list(limit, offset, std::string(folder))), expected)
                << folder << " " << limit << "/" << offset;
        }
    }
    EXPECT_EQ(db->history().count(std::string("/dense")), 100);
    EXPECT_EQ(db->history().count(std::string("/sparse")), 9);
}

// The root is the one folder that holds itself: a row on "/" is both the
// folder's own row and a row below it. Paged through at every size, each
// folder's listing has as many rows as its count, each once.
TEST_F(StoreTest, PagesAndCountsAgreeForTheRootAndAFolder)
{
    std::vector<HistoryEntry> rows;
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        const std::string path = i % 3 == 0 ? "/" : (i % 3 == 1 ? "/srv/" + n : "/srv");
        char created[32];
        std::snprintf(created, sizeof created, "2024-05-01T10:%02d:00Z", i % 5);
        // Rows without a result, as failed actions leave them: only the
        // original paths find them.
        rows.push_back(entry("R" + n, path, "", created));
    }
    db->history().insert(rows);

    for (const char* folder : { "/", "/srv" }) {
        const auto count = db->history().count(std::string(folder));
        const auto all = ids(db->history().list(std::nullopt, 0, std::string(folder)));
        EXPECT_EQ(static_cast<int64_t>(all.size()), count) << folder;
        for (int64_t limit = 1; limit <= count + 1; ++limit) {
            std::vector<std::string> paged;
            for (int64_t offset = 0; offset < count + limit; offset += limit) {
                const auto page = ids(db->history().list(limit, offset, std::string(folder)));
                paged.insert(paged.end(), page.begin(), page.end());
            }
            EXPECT_EQ(paged, all) << folder << " in pages of " << limit;
        }
    }
    EXPECT_EQ(db->history().count(std::string("/")), 12);
    EXPECT_EQ(db->history().count(std::string("/srv")), 8);
}

TEST_F(StoreTest, PurgeDeletesOnlyEntriesBeforeTheCutOff)
{
    db->history().insert({
        entry("older", "/a", "/a", "2024-04-01T11:59:59Z"),
        entry("exact", "/a", "/a", "2024-04-01T12:00:00Z"),
        entry("offset-older", "/a", "/a", "2024-04-01T13:59:59+02:00"),
        entry("newer", "/a", "/a", "2024-04-01T13:00:00Z"),
        entry("unreadable", "/a", "/a", "yesterday"),
    });
    db->history().purge(30, at("2024-05-01T12:00:00Z"));
    auto kept = ids(db->history().list(std::nullopt, 0, std::nullopt));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string> { "exact", "newer", "unreadable" }));
    EXPECT_EQ(db->history().count(std::nullopt), 3);

    db->history().clear();
    EXPECT_EQ(db->history().count(std::nullopt), 0);
}

// A clear or a purge while items still wait for their group: the waiting
// items go with it, or, when the store refuses them, nothing is deleted and
// the caller hears why. Cleared history never comes back later.
struct ClearCase {
    const char* name;
    std::function<void(Database&)> clear;
};

void PrintTo(const ClearCase& clear, std::ostream* out)
{
    *out << clear.name;
}

class ClearWithWaitingItemsTest : public StoreTest, public ::testing::WithParamInterface<ClearCase> { };

TEST_P(ClearWithWaitingItemsTest, TakesTheWaitingItemsOrDeletesNothing)
{
    db->history().insert({ entry("stored", "/a", "/b", "2020-01-01T00:00:00Z") });
    const auto waiting = [&](const std::string& id) {
        db->waitingItems().record({ entry(id, "/in/" + id, "/out/" + id, "2020-01-01T00:00:00Z") }, {});
        ASSERT_EQ(db->waitingItems().waiting(), 1u);
    };
    RawFile raw(dbPath);

    // The store refuses the waiting item: nothing is deleted.
    waiting("refused");
    raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON action_history"
             " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    try {
        GetParam().clear(*db);
        ADD_FAILURE() << "a clear that left waiting items behind reported success";
    } catch (const SQLiteError& error) {
        EXPECT_STREQ(error.what(), "database or disk is full");
    }
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM action_history"), 1);
    EXPECT_EQ(db->waitingItems().waiting(), 1u);

    // Once the store takes it, the clear takes it too, also across a restart.
    raw.exec("DROP TRIGGER refuse");
    GetParam().clear(*db);
    EXPECT_EQ(db->history().count(std::nullopt), 0);
    waiting("later");
    GetParam().clear(*db);
    reopen();
    EXPECT_EQ(ids(db->history().list(std::nullopt, 0, std::nullopt)), std::vector<std::string> {});
}

INSTANTIATE_TEST_SUITE_P(Clears, ClearWithWaitingItemsTest,
    ::testing::Values(ClearCase { "Clear", [](Database& db) { db.history().clear(); } },
        ClearCase { "Purge", [](Database& db) { db.history().purge(30); } }),
    [](const ::testing::TestParamInfo<ClearCase>& info) { return std::string(info.param.name); });

// An undo of an item that still waits for its group: a store that refuses
// the item must not report the undo as marked, or the row would later be
// stored as applied over a file that was put back.
TEST_F(StoreTest, MarkingAWaitingItemUndoneStoresItFirstOrFails)
{
    db->waitingItems().record({ entry("waiting", "/in/a", "/out/a", "2020-01-01T00:00:00Z") }, {});
    RawFile raw(dbPath);
    raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON action_history"
             " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    EXPECT_THROW(db->history().markUndone("waiting"), SQLiteError);
    EXPECT_EQ(db->waitingItems().waiting(), 1u);

    raw.exec("DROP TRIGGER refuse");
    db->history().markUndone("waiting");
    reopen();
    const auto rows = db->history().list(std::nullopt, 0, std::nullopt);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, HistoryStatus::undone);
}

TEST_F(StoreTest, RuleStatisticsCountTheLastDaysPerRule)
{
    const auto now = at("2024-05-31T12:00:00Z");
    std::vector<HistoryEntry> entries;
    const auto add = [&](const char* id, std::optional<std::string> ruleId, const char* name, HistoryStatus status,
                         const char* createdAt = "2024-05-20T00:00:00Z") {
        auto e = entry(id, "/a", "/a", createdAt);
        e.ruleId = std::move(ruleId);
        e.ruleName = name;
        e.status = status;
        entries.push_back(e);
    };
    add("1", "R1", "beta", HistoryStatus::applied);
    add("2", "R1", "beta", HistoryStatus::undone);
    add("3", "R1", "beta", HistoryStatus::failed);
    add("4", "R1", "beta", HistoryStatus::skipped);
    add("5", "R1", "beta", HistoryStatus::applied, "2024-05-01T11:59:59Z");
    add("6", "R1", "beta", HistoryStatus::applied, "2024-05-01T12:00:00Z");
    add("7", "R2", "Alpha", HistoryStatus::needsConfirmation);
    add("8", std::nullopt, "gone", HistoryStatus::failed);
    add("9", std::nullopt, "gone", HistoryStatus::applied);
    add("10", std::nullopt, "Other", HistoryStatus::applied, "not a date");
    db->history().insert(entries);

    EXPECT_EQ(db->history().ruleRunStats(30, now),
        (std::vector<RuleRunStats> {
            { "R2", "Alpha", 0, 0 },
            { "R1", "beta", 3, 1 },
            { "~gone", "gone", 1, 1 },
        }));
}

TEST_F(StoreTest, BatchesAndUndoneMarks)
{
    auto late = entry("H1", "/a", "/b", "2024-05-01T10:00:05Z");
    auto early = entry("H2", "/c", "/d", "2024-05-01T10:00:01Z");
    auto other = entry("H3", "/e", "/f");
    other.batchId = "B2";
    db->history().insert({ late, early, other });
    // In the order stored, whatever the times say: a clock set back during
    // a run gives a later action an earlier time.
    EXPECT_EQ(ids(db->history().batch("B1")), (std::vector<std::string> { "H1", "H2" }));
    EXPECT_TRUE(db->history().batch("B-none").empty());

    db->history().markUndone("H1");
    db->history().markUndone("H-none");
    late.status = HistoryStatus::undone;
    EXPECT_EQ(db->history().get("H1"), late);
    EXPECT_EQ(db->history().get("H2"), early);
}

TEST_F(StoreTest, CountsUndoableRowsOfEachWholeBatch)
{
    // B1: 300 applied reversible moves, one applied irreversible, one undone,
    // one failed; B2: only a skipped row. The count is what undoing the whole
    // batch reverts, however few of its rows a page has loaded.
    std::vector<HistoryEntry> rows;
    for (int i = 0; i < 300; ++i) {
        auto e = entry(std::string("A").append(std::to_string(i)), std::string("/in/").append(std::to_string(i)),
            std::string("/out/").append(std::to_string(i)));
        e.reversible = true;
        rows.push_back(e);
    }
    auto irreversible = entry("X1", "/in/x", "/out/x");
    auto undone = entry("X2", "/in/y", "/out/y");
    undone.reversible = true;
    undone.status = HistoryStatus::undone;
    auto failed = entry("X3", "/in/z", "/out/z");
    failed.reversible = true;
    failed.status = HistoryStatus::failed;
    auto skipped = entry("Y1", "/in/s", "/in/s");
    skipped.batchId = "B2";
    skipped.reversible = true;
    skipped.status = HistoryStatus::skipped;
    rows.insert(rows.end(), { irreversible, undone, failed, skipped });
    db->history().insert(rows);

    const auto counts = db->history().countUndoable({ "B1", "B2", "B1", "missing" });
    EXPECT_EQ(counts, (std::map<std::string, int64_t> { { "B1", 300 }, { "B2", 0 }, { "missing", 0 } }));
    EXPECT_TRUE(db->history().countUndoable({}).empty());
}
