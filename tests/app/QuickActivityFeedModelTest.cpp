/*
 * Tests how QuickActivityFeedModel pages through stored history, ten entries at a time. The
 * fixture writes numbered rows to a real database in a temporary folder, and the model reads them
 * back through a callback taking a limit and an offset. The tests follow the entries, hasMore()
 * and the entriesChanged signal through reload() and loadMore().
 */
#include "model/QuickActivityFeedModel.h"
#include "storage/Database.h"
#include "support/TempDir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdio>

namespace mirabo {
namespace {

class FeedModelTest : public ::testing::Test {
protected:
    // Rows newest first by their number: row n is n seconds into the day.
    void store(int count, int first = 0)
    {
        std::vector<HistoryEntry> rows;
        for (int i = first; i < first + count; ++i) {
            HistoryEntry entry;
            char id[16];
            std::snprintf(id, sizeof id, "h%05d", i);
            entry.id = id;
            entry.batchId = "b";
            entry.originalPath = "/folder" + std::to_string(i % 3) + "/f" + std::to_string(i);
            entry.resultPath = entry.originalPath;
            char time[32];
            // Row 100 gets 00:01:40 and row 3600 gets 01:00:00. The zero padding makes the text
            // sort in time order.
            std::snprintf(time, sizeof time, "2026-12-01T%02d:%02d:%02dZ", i / 3600, i / 60 % 60, i % 60);
            entry.createdAt = time;
            rows.push_back(entry);
        }
        db.withLock([&](Database& locked) { locked.history().insert(rows); });
    }

    // The order of these members matters: the database lives in the folder and the feed reads from
    // the database, so they are destroyed in reverse.
    test::TempDir tmp;
    Database db { tmp / "mirabo.db" };
    QuickActivityFeedModel feed { [this](int64_t limit, int64_t offset) {
        return db.withLock([&](Database& locked) { return locked.history().list(limit, offset, std::nullopt); });
    } };
};

TEST_F(FeedModelTest, PagesByTenUntilAShortPage)
{
    store(25);
    feed.reload();
    ASSERT_EQ(feed.entries().size(), 10u);
    EXPECT_EQ(feed.entries().front().id, "h00024");
    EXPECT_TRUE(feed.hasMore());
    feed.loadMore();
    EXPECT_EQ(feed.entries().size(), 20u);
    EXPECT_TRUE(feed.hasMore());
    feed.loadMore();
    EXPECT_EQ(feed.entries().size(), 25u);
    EXPECT_EQ(feed.entries().back().id, "h00000");
    EXPECT_FALSE(feed.hasMore());
    // Created after the last page was loaded, so it counts just the call below, which has nothing
    // left to fetch.
    QSignalSpy changes(&feed, &QuickActivityFeedModel::entriesChanged);
    feed.loadMore();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(feed.entries().size(), 25u);
}

TEST_F(FeedModelTest, ExactlyOnePageEndsOnAnEmptyNextPage)
{
    store(10);
    feed.reload();
    EXPECT_EQ(feed.entries().size(), 10u);
    // A full page can't tell whether more rows follow, so the end shows only when the next page
    // comes back empty.
    EXPECT_TRUE(feed.hasMore());
    feed.loadMore();
    EXPECT_EQ(feed.entries().size(), 10u);
    EXPECT_FALSE(feed.hasMore());
}

TEST_F(FeedModelTest, AReloadKeepsWhatWasPagedInAndNoticesAClearedHistory)
{
    store(40);
    feed.reload();
    feed.loadMore();
    feed.loadMore();
    ASSERT_EQ(feed.entries().size(), 30u);
    // Row 100 is newer than the 40 rows before it. The reload again holds 30 entries, h00100 and
    // then h00039 down to h00011, which leaves 11 older ones for hasMore().
    store(1, 100);
    QSignalSpy changes(&feed, &QuickActivityFeedModel::entriesChanged);
    feed.reload();
    EXPECT_EQ(changes.count(), 1);
    ASSERT_EQ(feed.entries().size(), 30u);
    EXPECT_EQ(feed.entries().front().id, "h00100");
    EXPECT_TRUE(feed.hasMore());

    db.withLock([](Database& locked) { locked.history().clear(); });
    feed.reload();
    EXPECT_TRUE(feed.entries().empty());
    EXPECT_FALSE(feed.hasMore());
}

TEST_F(FeedModelTest, AnEmptyHistoryAnnouncesEveryReload)
{
    QSignalSpy changes(&feed, &QuickActivityFeedModel::entriesChanged);
    feed.reload();
    feed.reload();
    // Both reloads signal, although the list was empty before and after.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(feed.entries().empty());
    EXPECT_FALSE(feed.hasMore());
}

} // namespace
} // namespace mirabo
