#include "StoreTestSupport.h"

#include "storage/ItemJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace mirabo;
using namespace mirabo::test;

namespace {

HistoryEntry row(const std::string& id, const std::string& from, const std::string& to)
{
    HistoryEntry e = entry(id, from, to);
    e.undo = JSONValue(JSONValue::Object { { "kind", "move" }, { "from", from }, { "to", to } });
    e.reversible = true;
    e.resultVolumeId = 66306;
    e.resultFileId = 4242;
    return e;
}

WatchedPathState record(const std::string& path, std::optional<std::string> fingerprint = "9-1-2")
{
    return WatchedPathState { path, 66306, 4242, std::move(fingerprint), "2024-05-01T10:00:00Z" };
}

void appendBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

} // namespace

TEST(ItemJournalTest, RecordsRoundTripEveryFieldAndStopAtADamagedOne)
{
    auto full = row("H1", "/in/caf\xE9.pdf", "/out/caf\xE9.pdf");
    full.message = "note";
    full.status = HistoryStatus::failed;
    auto bare = row("H2", "/in/b", "/in/b");
    bare.ruleId.reset();
    bare.resultVolumeId.reset();
    bare.resultFileId.reset();
    bare.undo = JSONValue();
    const RecordedItem first { { full, bare },
        { record("/out/caf\xE9.pdf"), { "/x", std::nullopt, std::nullopt, std::nullopt, "t" } } };
    const RecordedItem second { {}, { record("/in/b", std::nullopt) } };
    const auto bytes = ItemJournal::encode(first) + ItemJournal::encode(second);
    EXPECT_EQ(ItemJournal::decode(bytes), (std::vector<RecordedItem> { first, second }));

    // A record cut short by a crash is dropped, and so is one whose bytes
    // changed; the records before it stay.
    const auto third = ItemJournal::encode(RecordedItem { { row("H3", "/a", "/b") }, {} });
    EXPECT_EQ(ItemJournal::decode(bytes + third.substr(0, third.size() - 1)).size(), 2u);
    auto damaged = third;
    damaged.back() ^= 1;
    EXPECT_EQ(ItemJournal::decode(bytes + damaged).size(), 2u);
    EXPECT_TRUE(ItemJournal::decode(third.substr(0, 5)).empty());
}

TEST_F(StoreTest, RecordedItemsAreFoundByEveryReadBeforeTheirGroupIsStored)
{
    db->recordItem({ row("H1", "/in/a.pdf", "/out/a.pdf") }, { record("/out/a.pdf") });
    // The first item of a group is in the journal, not yet in the tables.
    EXPECT_GT(std::filesystem::file_size(Database::journalPath(dbPath)), 0u);
    RawFile raw(dbPath);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM action_history"), 0);
    db->recordItem({}, { record("/in/c.pdf") });

    EXPECT_EQ(db->getWatchedPathState("/out/a.pdf"), record("/out/a.pdf"));
    EXPECT_EQ(db->watchedPaths(66306, 4242).size(), 2u);
    EXPECT_EQ(ids(db->listHistory(50, 0, std::nullopt)), std::vector<std::string> { "H1" });
    EXPECT_EQ(db->recordedItemsWaiting(), 0u);
    EXPECT_EQ(std::filesystem::file_size(Database::journalPath(dbPath)), 0u);

    // Marked undone at once, not later overwritten by its recorded form.
    db->recordItem({ row("H2", "/in/b.pdf", "/out/b.pdf") }, {});
    db->markHistoryUndone("H2");
    EXPECT_EQ(db->getHistoryEntry("H2")->status, HistoryStatus::undone);
}

TEST_F(StoreTest, AWaitingRecordReplacesTheStoredRowOfItsPathForTheWatcher)
{
    // A file at /in/a.pdf was evaluated and stored; then another file took
    // its place and was evaluated too, its record still waiting.
    db->recordItem({}, { WatchedPathState { "/in/a.pdf", 66306, 7, "1-1-1", "2024-05-01T09:00:00Z" } });
    db->commitRecordedItems();
    db->recordItem({}, { record("/in/a.pdf") });

    EXPECT_EQ(db->getWatchedPathState("/in/a.pdf"), record("/in/a.pdf"));
    EXPECT_TRUE(db->watchedPaths(66306, 7).empty());
    EXPECT_EQ(db->watchedPaths(66306, 4242), std::vector<std::string> { "/in/a.pdf" });
    // The watcher asks these for every item it handles: answering them
    // leaves the group to fill.
    EXPECT_EQ(db->recordedItemsWaiting(), 1u);

    db->commitRecordedItems();
    EXPECT_EQ(db->getWatchedPathState("/in/a.pdf"), record("/in/a.pdf"));
    EXPECT_TRUE(db->watchedPaths(66306, 7).empty());
    EXPECT_EQ(db->watchedPaths(66306, 4242), std::vector<std::string> { "/in/a.pdf" });
}

TEST_F(StoreTest, ItemsLeftInTheJournalByACrashAreStoredAtTheNextStartOnce)
{
    db->insertHistoryEntries({ row("H1", "/in/a", "/out/a") });
    db->markHistoryUndone("H1");
    db.reset();
    {
        // What a run killed after three finished items leaves: the first
        // already stored just before, the third half written.
        ItemJournal journal(Database::journalPath(dbPath));
        journal.append({ { row("H1", "/in/a", "/out/a") }, { record("/out/a") } });
        journal.append({ { row("H2", "/in/b", "/out/b") }, { record("/out/b") } });
    }
    const auto torn = ItemJournal::encode({ { row("H3", "/in/c", "/out/c") }, {} });
    appendBytes(Database::journalPath(dbPath), torn.substr(0, torn.size() / 2));

    reopen();
    EXPECT_EQ(ids(db->listHistory(std::nullopt, 0, std::nullopt)), (std::vector<std::string> { "H2", "H1" }));
    EXPECT_EQ(db->getHistoryEntry("H1")->status, HistoryStatus::undone);
    EXPECT_EQ(db->getHistoryEntry("H2")->status, HistoryStatus::applied);
    EXPECT_TRUE(db->getWatchedPathState("/out/b").has_value());
    EXPECT_EQ(std::filesystem::file_size(Database::journalPath(dbPath)), 0u);
    // Opening again stores nothing twice.
    reopen();
    EXPECT_EQ(db->countHistory(std::nullopt), 2);
}

TEST_F(StoreTest, GroupsAreStoredWhenFullAndWhenTheStoreCloses)
{
    const auto items = static_cast<int>(Database::recordedGroupSize) + 88;
    for (int i = 0; i < items; ++i)
        db->recordItem({ row("H" + std::to_string(i), "/in/" + std::to_string(i), "/out/" + std::to_string(i)) }, {});
    // Groups were stored without a read asking for them: a full one at the
    // latest, sooner where one grew old first.
    const auto waiting = static_cast<int>(db->recordedItemsWaiting());
    EXPECT_LT(waiting, static_cast<int>(Database::recordedGroupSize));
    RawFile raw(dbPath);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM action_history"), items - waiting);
    db.reset();
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM action_history"), items);
    EXPECT_EQ(std::filesystem::file_size(Database::journalPath(dbPath)), 0u);
}

TEST(ItemJournalTest, AnItemThatCannotBeWrittenIsRefusedWithTheReason)
{
    ItemJournal journal("/dev/full");
    try {
        journal.append({ { row("H1", "/in/a", "/out/a") }, {} });
        FAIL() << "the write was taken for success";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.message(), "could not write to /dev/full: No space left on device");
    }
}
