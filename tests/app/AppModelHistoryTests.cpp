#include "AppModelFixture.h"

#include "model/QuickActivityFeedModel.h"
#include "model/Time.h"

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

// The messages of the alerts shown under `title`, in order.
class AlertsTold {
public:
    AlertsTold(AppModel& app, const QString& title)
    {
        QObject::connect(&app, &AppModel::errorMessageChanged, &m_listener, [this, &app, title] {
            if (app.errorMessage() && app.alertTitle() == title)
                messages.push_back(app.errorMessage()->toStdString());
        });
    }

    std::vector<std::string> messages;

private:
    QObject m_listener;
};

void renameTable(AppModel& app, const std::string& from, const std::string& to)
{
    app.db().withLock([&](Database& db) { db.connection().exec("ALTER TABLE " + from + " RENAME TO " + to); });
}

// Activity, the tray panel's feed and the undo counts read the history
// again on every change of it. A store that refuses those reads is said
// once, what was shown stays shown, and the next read that works shows
// the history as it is.
TEST_F(AppModelTest, AHistoryThatCannotBeReadIsToldOnceAndKeepsWhatWasShown)
{
    auto& app = start();
    const auto& folder = watch(tmp / "In");
    std::vector<HistoryEntry> rows;
    for (int i = 0; i < 450; ++i)
        rows.push_back(historyRow(i, tmp / ("In/f" + std::to_string(i))));
    app.db().withLock([&](Database& db) { db.history().insert(rows); });
    QuickActivityFeedModel feed([&app](int64_t limit, int64_t offset) { return app.recentHistory(limit, offset); });
    app.reloadHistory();
    app.loadMoreHistoryIfNeeded(std::nullopt);
    feed.reload();
    feed.loadMore();
    ASSERT_EQ(app.history().size(), 400u);
    ASSERT_EQ(feed.entries().size(), 20u);
    AlertsTold historyTold(app, "History unavailable");
    AlertsTold countsTold(app, "Error");
    int countsRefused = 0;
    QObject listener;
    QObject::connect(&app, &AppModel::ruleRunStatsChanged, &listener, [&] {
        if (app.ruleRunStats().empty())
            ++countsRefused;
    });

    renameTable(app, "action_history", "action_history_moved");
    app.reloadHistory();
    app.loadMoreHistoryIfNeeded(std::nullopt);
    feed.reload();
    feed.loadMore();
    EXPECT_TRUE(app.undoableCounts({ "batch" }).empty());
    app.setErrorMessage(std::nullopt);
    // The history changes again while the store still refuses.
    app.reloadHistory();
    feed.reload();
    EXPECT_EQ(historyTold.messages,
        std::vector<std::string> { "The history could not be read: no such table: action_history." });
    ASSERT_EQ(app.history().size(), 400u);
    EXPECT_EQ(app.history().front().id, "row-449");
    EXPECT_EQ(app.historyTotalCount(), 450);
    EXPECT_FALSE(app.isLoadingHistory());
    ASSERT_EQ(feed.entries().size(), 20u);
    EXPECT_EQ(feed.entries().front().id, "row-449");
    // A next page that could not be read is not waited for at the list's
    // end; the next reload that works offers it again.
    EXPECT_FALSE(app.hasMoreHistory());
    EXPECT_FALSE(feed.hasMore());
    // The run counts, read from the history on their own thread, are
    // refused too; the history's alert already says why.
    ASSERT_TRUE(waitUntil([&] { return countsRefused >= 2; }));
    EXPECT_TRUE(countsTold.messages.empty());

    renameTable(app, "action_history_moved", "action_history");
    app.db().withLock([&](Database& db) { db.history().insert({ historyRow(500, tmp / "In/new") }); });
    app.reloadHistory();
    feed.reload();
    EXPECT_EQ(app.historyTotalCount(), 451);
    EXPECT_EQ(app.history().front().id, "row-500");
    EXPECT_TRUE(app.hasMoreHistory());
    EXPECT_EQ(feed.entries().front().id, "row-500");
    EXPECT_TRUE(feed.hasMore());
    EXPECT_EQ(app.undoableCounts({ "batch" }).size(), 1u);
    EXPECT_EQ(historyTold.messages.size(), 1u);

    // Refused again after a read that worked: said again. The rows of all
    // folders are not shown as those of the folder now filtered for.
    renameTable(app, "action_history", "action_history_moved");
    app.setHistoryFolderFilter(folder.id);
    EXPECT_EQ(historyTold.messages.size(), 2u);
    EXPECT_TRUE(app.history().empty());
    EXPECT_EQ(app.historyTotalCount(), 0);
    EXPECT_FALSE(app.hasMoreHistory());
}

// What is said only once must not be hidden by an alert the user has not
// read yet, nor hide it: it follows it.
TEST_F(AppModelTest, AHistoryThatCannotBeReadFollowsAnAlertNotYetRead)
{
    auto& app = start();
    app.setAlertTitle(QStringLiteral("Folder is busy"));
    app.setErrorMessage(QStringLiteral("Earlier."));
    renameTable(app, "action_history", "action_history_moved");
    app.reloadHistory();
    EXPECT_EQ(app.alertTitle(), QStringLiteral("Folder is busy"));
    ASSERT_TRUE(app.errorMessage());
    EXPECT_EQ(app.errorMessage()->toStdString(),
        "Earlier.\n\nHistory unavailable: The history could not be read: no such table: action_history.");
}

// The run counts are read again on every change of the history: a store
// that keeps refusing them is said once, and again once a reading has
// worked in between.
TEST_F(AppModelTest, RunCountsTheStoreRefusesAreToldOnceUntilAReadingWorks)
{
    auto& app = start();
    auto row = historyRow(1, tmp / "In/a");
    row.createdAt = currentISO8601();
    app.db().withLock([&](Database& db) { db.history().insert({ row }); });
    AlertsTold told(app, "Error");
    int refused = 0;
    int read = 0;
    QObject listener;
    QObject::connect(
        &app, &AppModel::ruleRunStatsChanged, &listener, [&] { ++(app.ruleRunStats().empty() ? refused : read); });
    const auto countOnce = [&](int& outcome) {
        const int before = outcome;
        app.reloadRuleRunStats();
        return waitUntil([&] { return outcome > before; });
    };
    ASSERT_TRUE(countOnce(read));

    renameTable(app, "action_history", "action_history_moved");
    ASSERT_TRUE(countOnce(refused));
    app.setErrorMessage(std::nullopt);
    ASSERT_TRUE(countOnce(refused));
    const std::string refusal = "The run counts could not be read: no such table: action_history.";
    EXPECT_EQ(told.messages, std::vector<std::string> { refusal });

    renameTable(app, "action_history_moved", "action_history");
    ASSERT_TRUE(countOnce(read));
    renameTable(app, "action_history", "action_history_moved");
    ASSERT_TRUE(countOnce(refused));
    EXPECT_EQ(told.messages, (std::vector<std::string> { refusal, refusal }));
}

// A purge the store refuses is said once, not every hour it is tried
// again; once one has worked, a new refusal is said again.
TEST_F(AppModelTest, APurgeTheStoreRefusesIsToldOnceUntilOneWorks)
{
    seed([](Database& db) { db.settings().set("history_max_days", "7"); });
    auto& app = start();
    AlertsTold told(app, "History not cleaned up");
    QSignalSpy announced(&app, &AppModel::storedHistoryChanged);
    const auto refuseWrites = [&](bool refuse) {
        app.db().withLock(
            [&](Database& db) { db.connection().exec(refuse ? "PRAGMA query_only = ON" : "PRAGMA query_only = OFF"); });
    };

    refuseWrites(true);
    delays.advance(1h);
    ASSERT_TRUE(waitUntil([&] { return told.messages.size() == 1; }));
    EXPECT_EQ(told.messages[0],
        "The history older than 7 days could not be deleted: attempt to write a readonly database. Mirabo tries "
        "again every hour.");
    app.setErrorMessage(std::nullopt);
    delays.advance(1h);

    // The purges run one after another: the one that works comes after the
    // one refused above.
    refuseWrites(false);
    app.db().withLock([&](Database& db) { db.history().insert({ olderRow(1, tmp / "In/old") }); });
    delays.advance(1h);
    ASSERT_TRUE(waitUntil([&] { return announced.count() == 1; }));
    EXPECT_EQ(storedRows(app), 0);
    EXPECT_EQ(told.messages.size(), 1u) << "the hourly purge in between was refused quietly";

    refuseWrites(true);
    delays.advance(1h);
    ASSERT_TRUE(waitUntil([&] { return told.messages.size() == 2; }));
}

} // namespace
} // namespace mirabo::test
