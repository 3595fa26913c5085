#include "AppModelFixture.h"

#include <QSignalSpy>

namespace mirabo::test {
namespace {

using namespace std::chrono_literals;

// An older row of another rule.
HistoryEntry olderRow(int index, const std::string& original)
{
    return historyRow(index, original, "older", "Older");
}

int64_t storedRows(AppModel& app)
{
    return app.db().withLock([](Database& db) { return db.history().count(std::nullopt); });
}

int64_t runsOf(AppModel& app, const std::string& ruleName)
{
    for (const auto& stats : app.ruleRunStats()) {
        if (stats.ruleName == ruleName)
            return stats.successCount;
    }
    return 0;
}

// What the watcher files reaches Activity's page and the rules' 30-day
// counts, without the user opening anything, and the rows the user had
// paged in stay loaded.
TEST_F(AppModelTest, WatcherRecordingsReloadActivityAndTheRuleCounts)
{
    auto& app = startWatching();
    watch(tmp / "In", { renamePdfs() });
    std::vector<HistoryEntry> older;
    for (int i = 0; i < 250; ++i)
        older.push_back(olderRow(i, tmp / ("Elsewhere/f" + std::to_string(i))));
    app.db().withLock([&](Database& db) { db.history().insert(older); });
    app.reloadHistory();
    app.loadMoreHistoryIfNeeded(std::nullopt);
    ASSERT_EQ(app.history().size(), 250u);
    ASSERT_TRUE(waitUntil([&] { return runsOf(app, "Older") == 250; }));
    EXPECT_EQ(runsOf(app, "Rename"), 0);

    QSignalSpy announced(&app, &AppModel::storedHistoryChanged);
    for (int i = 0; i < 3; ++i)
        writeFile(tmp / ("In/new" + std::to_string(i) + ".pdf"), "x");
    ASSERT_TRUE(waitUntil([&] { return storedRows(app) == 253; }));
    spinFor(200ms);
    EXPECT_EQ(announced.count(), 0) << "a burst is announced once its window ends";
    delays.advance(500ms);
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(app.historyTotalCount(), 253);
    EXPECT_EQ(app.history().size(), 253u) << "the rows paged in stay loaded";
    EXPECT_EQ(app.history().front().ruleName, "Rename");
    EXPECT_TRUE(waitUntil([&] { return runsOf(app, "Rename") == 3; }));
}

// Each change of the stored history is announced exactly once, whoever made
// it: a Run Now, an undo, Clear History and the purge.
TEST_F(AppModelTest, EveryHistoryChangeIsAnnouncedOnce)
{
    auto& app = start();
    watch(tmp / "In", { renamePdfs() });
    writeFile(tmp / "In/a.pdf", "x");
    QSignalSpy announced(&app, &AppModel::storedHistoryChanged);

    app.runNow();
    ASSERT_TRUE(waitUntil([&] { return !app.isRunningNow(); }));
    EXPECT_EQ(announced.count(), 1) << "Run Now";
    ASSERT_EQ(app.history().size(), 1u);

    app.undo(app.history().front());
    ASSERT_TRUE(waitUntil([&] { return !app.isUndoing(); }));
    EXPECT_EQ(announced.count(), 2) << "undo";
    EXPECT_EQ(app.history().front().status, HistoryStatus::undone);

    app.clearHistory();
    EXPECT_EQ(announced.count(), 3) << "Clear History";
    EXPECT_EQ(app.historyTotalCount(), 0);

    // Rows of the first of the month are older than one day.
    app.db().withLock([&](Database& db) { db.history().insert({ olderRow(1, tmp / "In/b") }); });
    app.setHistoryMaxDays(1);
    ASSERT_TRUE(waitUntil([&] { return announced.count() == 4; })) << "purge";
    EXPECT_EQ(storedRows(app), 0);
    // A purge that deletes nothing changes nothing.
    app.setHistoryMaxDays(2);
    spinFor(300ms);
    EXPECT_EQ(announced.count(), 4);
    // Reading a page for a screen is no change of the history.
    app.reloadHistory();
    EXPECT_EQ(announced.count(), 4);
}

} // namespace
} // namespace mirabo::test
