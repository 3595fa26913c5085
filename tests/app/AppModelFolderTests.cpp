/*
 * Drives a model over temporary folders and its own database, and checks how folders are added,
 * moved, removed, lost and found again, and how rules and history pages follow the store. A test
 * first calls start(), which leaves watching paused, or startWatching(), then adds folders and
 * rules through watch(). File changes and watch states arrive from other threads in real time, so
 * the tests wait for them with waitUntil() before asserting. The delay before a missing folder is
 * reported runs on the fixture's virtual clock instead and moves when a test advances it. Rows and
 * rules put straight into the database show up in the model after a reload.
 */
#include "AppModelFixture.h"

#include "watching/WatcherCoordinator.h"

#include <QSignalSpy>

#include <filesystem>

namespace mirabo::test {
namespace {

Rule gatedScript(const std::string& gate)
{
    return rule("Hold", { condition(ConditionKind::extension_, Operator::is, "pdf") },
        { action(
            ActionKind::runScript, { { "script", JSONValue("while [ -e '" + gate + "' ]; do sleep 0.02; done") } }) });
}

TEST_F(AppModelTest, ReAddingAWatchedFolderSelectsItAndSaysSo)
{
    auto& app = start();
    // Plain `auto` copies the folder out of the reference watch() returns, so its id stays usable
    // after the next add changes the list.
    const auto in = watch(tmp / "In");
    watch(tmp / "Out");
    // Selection and route are moved away from what is expected below, so the checks can pass only
    // if adding the folder again sets both.
    app.setSelectedFolderId(folderAt(tmp / "Out").id);
    app.setDetailRoute(AppModel::DetailRoute::history);

    // The trailing slash makes the text differ from the stored path: the duplicate has to be found
    // by folder, not by spelling.
    app.addFolder(tmp / "In/");
    EXPECT_EQ(app.folders().size(), 2u);
    EXPECT_EQ(app.selectedFolderId(), in.id);
    EXPECT_EQ(app.detailRoute(), AppModel::DetailRoute::rules);
    EXPECT_EQ(app.alertTitle(), "Folder already watched");
    // U+2068 and U+2069 isolate the folder name's writing direction, so a right-to-left name does
    // not reorder the sentence around it.
    EXPECT_EQ(app.errorMessage(), "\"\u2068In\u2069\" is already in your watched folders.");
}

TEST_F(AppModelTest, SelectionFollowsTheFirstAddAndRemovals)
{
    auto& app = start();
    EXPECT_FALSE(app.selectedFolderId());
    app.addFolder(tmp / "In");
    const auto in = folderAt(tmp / "In");
    EXPECT_EQ(app.selectedFolderId(), in.id) << "the first folder becomes the selection";
    // folderAt() compares paths exactly, so finding "Out" below also shows that "Out/./" was
    // stored in its plain form.
    app.addFolder(tmp / "Out/./");
    const auto out = folderAt(tmp / "Out");
    EXPECT_EQ(app.selectedFolderId(), in.id) << "a further folder leaves it";

    // Removing the selected folder passes the selection to the one that is left; removing that one
    // leaves none.
    app.removeFolder(in);
    EXPECT_EQ(app.selectedFolderId(), out.id);
    app.removeFolder(out);
    EXPECT_FALSE(app.selectedFolderId());
    EXPECT_TRUE(app.rules().empty());
}

TEST_F(AppModelTest, FolderWhoseDeleteFailsStaysListedAndWatched)
{
    auto& app = startWatching();
    const auto in = watch(tmp / "In", { renamePdfs() });
    app.db().withLock([](Database& db) {
        // The trigger makes SQLite abort the delete of a folder row, while reads and other writes
        // go on working. The removal therefore fails in the store alone, and the model must not
        // drop the folder from its list or its watches.
        db.connection().exec(
            "CREATE TRIGGER keep BEFORE DELETE ON watched_folders BEGIN SELECT RAISE(ABORT, 'kept'); END");
    });
    app.removeFolder(in);
    ASSERT_EQ(app.folders().size(), 1u);

    // Written after the failed removal, so the rename from a.pdf to a-x.pdf can come only from a
    // watch that survived it.
    writeFile(tmp / "In/a.pdf", "pdf");
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(tmp / "In/a-x.pdf"); }))
        << "the folder is still watched";
}

TEST_F(AppModelTest, FileDroppedWhilePausedIsLeftAlone)
{
    auto& app = start();
    ASSERT_TRUE(app.paused());
    watch(tmp / "In", { renamePdfs() });
    writeFile(tmp / "In/a.pdf", "pdf");
    // An absence cannot be waited for, so real time passes: 600 ms, six times the fixture's settle
    // interval of 100 ms.
    spinFor(std::chrono::milliseconds(600));
    EXPECT_TRUE(std::filesystem::exists(tmp / "In/a.pdf"));

    app.togglePaused();
    // Watches are placed away from the main thread. Without this wait b.pdf could be there before
    // the watch and be left alone like a.pdf.
    waitForWatches();
    writeFile(tmp / "In/b.pdf", "pdf");
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(tmp / "In/b-x.pdf"); }));
    EXPECT_TRUE(std::filesystem::exists(tmp / "In/a.pdf")) << "what lay there before watching stays";

    // Disabling the folder, then pausing and resuming, keeps it unwatched.
    app.toggleFolder(folderAt(tmp / "In"), false);
    // Two toggles end with watching on again, so the disabled folder is the one reason left for
    // c.pdf to stay.
    app.togglePaused();
    app.togglePaused();
    waitForWatches();
    writeFile(tmp / "In/c.pdf", "pdf");
    spinFor(std::chrono::milliseconds(600));
    EXPECT_TRUE(std::filesystem::exists(tmp / "In/c.pdf"));
}

TEST_F(AppModelTest, MissingFolderIsShownReportedOnceAndWatchedAgainWhenBack)
{
    using enum AppModel::WatchState;
    auto& app = startWatching();
    const auto in = watch(tmp / "In", { renamePdfs() });
    EXPECT_EQ(app.watchState(in), watching);
    // The slash binds tighter than the plus signs, so the path is joined first and then set into
    // the text. The alert adds a sentence to this text; Run Now and Dry Run show it as it is.
    const auto missingText
        = "The watched folder \u201C\u2068In\u2069\u201D is missing (\u2068" + tmp / "In" + "\u2069).";

    std::filesystem::remove_all(tmp / "In");
    // The loss has to be noticed before the clock moves: virtual time advanced earlier would not
    // count towards the alert's delay.
    ASSERT_TRUE(waitUntil([&] { return app.watchState(in) == missing; }));
    delays.advance(std::chrono::seconds(5));
    EXPECT_EQ(app.alertTitle(), "Watching problem");
    EXPECT_EQ(
        app.errorMessage(), QString::fromStdString(missingText + " Mirabo will watch it again as soon as it is back."));

    // Run Now and Dry Run say so, in the failure colour, rather than finding
    // nothing to do.
    app.setErrorMessage(std::nullopt);
    app.setSelectedFolderId(in.id);
    app.runNow();
    ASSERT_TRUE(waitUntil([&] { return !app.isRunningNow(); }));
    ASSERT_TRUE(app.runNowMessage());
    EXPECT_EQ(app.runNowMessage()->text, QString::fromStdString(missingText));
    EXPECT_TRUE(app.runNowMessage()->hasFailures);
    app.preview();
    ASSERT_TRUE(waitUntil([&] { return !app.isPreviewing(); }));
    EXPECT_FALSE(app.previewResult());
    EXPECT_EQ(app.alertTitle(), "Dry Run failed");
    EXPECT_EQ(app.errorMessage(), QString::fromStdString(missingText));

    // Pausing and resuming finds it missing still, and says nothing more.
    app.setErrorMessage(std::nullopt);
    app.togglePaused();
    app.togglePaused();
    waitForWatches();
    EXPECT_EQ(app.watchState(in), missing);
    // Moves past the alert's delay, so that a second report, had one been scheduled, would be
    // showing by now.
    delays.advance(std::chrono::seconds(5));
    EXPECT_FALSE(app.errorMessage()) << "told once";

    // Nothing is called on the model here: it has to notice the folder's return by itself.
    std::filesystem::create_directories(tmp / "In");
    ASSERT_TRUE(waitUntil([&] { return app.watchState(in) == watching; }));
    writeFile(tmp / "In/a.pdf", "pdf");
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(tmp / "In/a-x.pdf"); }));
    delays.advance(std::chrono::seconds(5));
    EXPECT_FALSE(app.errorMessage());
}

// Deleted and made again within the alert's window, the folder is back by the
// time the alert would show: it says nothing, and watching goes on.
TEST_F(AppModelTest, AFolderBackBeforeTheAlertIsNotReportedMissing)
{
    using enum AppModel::WatchState;
    auto& app = startWatching();
    const auto in = watch(tmp / "In", { renamePdfs() });

    std::filesystem::remove_all(tmp / "In");
    ASSERT_TRUE(waitUntil([&] { return app.watchState(in) == missing; }));
    // 3 and 2 seconds add up to the 5 after which the missing folder is reported, with the folder
    // made again in between. There is no wait for the watching state before the last 2 seconds, so
    // the alert must stay away even if the watcher has not caught up yet.
    delays.advance(std::chrono::seconds(3));
    std::filesystem::create_directories(tmp / "In");
    delays.advance(std::chrono::seconds(2));
    EXPECT_FALSE(app.errorMessage()) << app.errorMessage().value_or(QString()).toStdString();

    ASSERT_TRUE(waitUntil([&] { return app.watchState(in) == watching; }));
    writeFile(tmp / "In/a.pdf", "pdf");
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(tmp / "In/a-x.pdf"); }));

    // Gone again, it is told again.
    std::filesystem::remove_all(tmp / "In");
    ASSERT_TRUE(waitUntil([&] { return app.watchState(in) == missing; }));
    delays.advance(std::chrono::seconds(5));
    EXPECT_EQ(app.alertTitle(), "Watching problem");
    EXPECT_TRUE(app.errorMessage());
}

TEST_F(AppModelTest, ChangingABusyFolderIsRefused)
{
    auto& app = startWatching();
    const auto gate = tmp / "gate";
    writeFile(gate, "");
    const auto in = watch(tmp / "In", { gatedScript(gate) });

    // The watcher is running a rule in the folder.
    writeFile(tmp / "In/a.pdf", "pdf");
    // Waits until the script is held at the gate; a path change tried earlier might find the
    // folder idle and be accepted.
    ASSERT_TRUE(waitUntil([&] { return app.coordinator().isProcessing(in.path); }));
    app.updateFolderPath(in, tmp / "Out");
    EXPECT_EQ(app.alertTitle(), "Folder is busy");
    EXPECT_EQ(app.errorMessage(),
        "Mirabo is still processing a file event in this watched folder. Try again once it finishes.");
    EXPECT_EQ(folderAt(tmp / "In").id, in.id);
    // The gate must go before Run Now, which applies the same rule and would otherwise be held by
    // it too. Waiting for the watcher to finish makes the next refusal come from the run and not
    // from the file event.
    std::filesystem::remove(gate);
    ASSERT_TRUE(waitUntil([&] { return !app.coordinator().isProcessing(in.path); }));

    // A Run Now of any folder is under way.
    app.setErrorMessage(std::nullopt);
    app.runNow();
    ASSERT_TRUE(app.isRunningNow());
    app.updateFolderPath(in, tmp / "Out");
    EXPECT_EQ(app.alertTitle(), "Folder is busy");
    EXPECT_EQ(
        app.errorMessage(), "Wait for the current Run Now or Dry Run to finish before changing this watched folder.");
    ASSERT_TRUE(waitUntil([&] { return !app.isRunningNow(); }));

    // Its own path written differently: nothing at all.
    app.setErrorMessage(std::nullopt);
    app.updateFolderPath(in, tmp / "In/.");
    EXPECT_FALSE(app.errorMessage());

    // The same change that was refused twice goes through once nothing is running.
    app.updateFolderPath(in, tmp / "Out");
    EXPECT_EQ(app.folders().at(0).path, tmp / "Out");
}

TEST_F(AppModelTest, HistoryPagesBy200)
{
    auto& app = start();
    std::vector<HistoryEntry> rows;
    // Row i is stamped i seconds after midnight, so row 449, at 00:07:29, is the newest. The 450
    // rows load as pages of 200, 200 and 50.
    for (int i = 0; i < 450; ++i)
        rows.push_back(historyRow(i, tmp / ("In/f" + std::to_string(i))));
    app.db().withLock([&](Database& db) { db.history().insert(rows); });

    app.reloadHistory();
    EXPECT_EQ(app.historyTotalCount(), 450);
    EXPECT_EQ(app.history().size(), 200u);
    EXPECT_EQ(app.history().front().id, "row-449") << "newest first";
    EXPECT_TRUE(app.hasMoreHistory());

    app.loadMoreHistoryIfNeeded(app.history().front());
    EXPECT_EQ(app.history().size(), 200u) << "only the last row loads more";
    app.loadMoreHistoryIfNeeded(app.history().back());
    EXPECT_EQ(app.history().size(), 400u);
    // Without a row there is no check for the list's end, and the next page loads directly.
    app.loadMoreHistoryIfNeeded(std::nullopt);
    EXPECT_EQ(app.history().size(), 450u);
    EXPECT_FALSE(app.hasMoreHistory());
    EXPECT_EQ(app.history().back().id, "row-0");
    EXPECT_FALSE(app.isLoadingHistory());
}

TEST_F(AppModelTest, RemovingTheFilteredFolderClearsTheFilter)
{
    auto& app = start();
    const auto in = watch(tmp / "In");
    watch(tmp / "Out");
    app.db().withLock([&](Database& db) {
        // One row lies inside "In" and one outside: the filter counts 1, and 2 once it is gone.
        // Removing a folder keeps its history.
        db.history().insert({ historyRow(1, tmp / "In/a"), historyRow(2, tmp / "Elsewhere/b") });
    });
    app.setHistoryFolderFilter(in.id);
    EXPECT_EQ(app.historyTotalCount(), 1);

    // Created after the filter is set, so it counts just the changes the removal causes.
    QSignalSpy filter(&app, &AppModel::historyFolderFilterIdChanged);
    app.removeFolder(in);
    EXPECT_FALSE(app.historyFolderFilterId());
    EXPECT_GE(filter.count(), 1);
    EXPECT_EQ(app.historyTotalCount(), 2);
    EXPECT_EQ(app.history().size(), 2u);
}

TEST_F(AppModelTest, SaveRuleStoresActionsInListOrder)
{
    auto& app = start();
    const auto in = watch(tmp / "In");
    // The positions given, 5, 5 and 1, disagree with the list: sorting by them would put the
    // rename first. Saving has to keep the list's order and number the actions 0, 1 and 2.
    auto edited = rule("Tidy", { condition(ConditionKind::extension_, Operator::is, "pdf") },
        { action(ActionKind::addTag, { { "tags", JSONValue(JSONValue::Array { JSONValue("b") }) } }, 5),
            action(ActionKind::addTag, { { "tags", JSONValue(JSONValue::Array { JSONValue("a") }) } }, 5),
            action(ActionKind::rename, { { "pattern", JSONValue("{name}") } }, 1) });
    edited.folderId = in.id;
    // Set before withIds(), which fills in only empty ids, so the checks below can tell the
    // actions apart by their place in the list.
    for (size_t i = 0; i < edited.actions.size(); ++i)
        edited.actions[i].id = "action-" + std::to_string(i);
    edited = withIds(edited);
    ASSERT_TRUE(app.saveRule(edited));
    ASSERT_EQ(app.rules().size(), 1u);
    const auto& actions = app.rules()[0].actions;
    ASSERT_EQ(actions.size(), 3u);
    for (size_t i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(actions[i].id, "action-" + std::to_string(i));
        EXPECT_EQ(actions[i].position, static_cast<int64_t>(i));
    }

    // Edited again: an update, not a second rule.
    edited.name = "Tidy up";
    ASSERT_TRUE(app.saveRule(edited));
    ASSERT_EQ(app.rules().size(), 1u);
    EXPECT_EQ(app.rules()[0].name, "Tidy up");

    // Nothing selected and the rule unknown: not stored.
    app.removeFolder(folderAt(tmp / "In"));
    // The rule names a folder that has just been removed, and no selected folder is left to take
    // its place.
    auto orphan = renamePdfs("Orphan");
    orphan.folderId = in.id;
    orphan = withIds(orphan);
    EXPECT_FALSE(app.saveRule(orphan));
}

TEST_F(AppModelTest, RuleOperationsReloadFromTheStore)
{
    auto& app = start();
    const auto in = watch(tmp / "In", { renamePdfs("One"), renamePdfs("Two") });
    const auto out = watch(tmp / "Out");
    app.setSelectedFolderId(in.id);
    app.reloadRules();
    ASSERT_EQ(app.rules().size(), 2u);
    // Copies, because the operations below reload the list and change its order.
    const auto one = app.rules()[0];
    const auto two = app.rules()[1];

    app.toggleRuleExpanded(one);
    EXPECT_EQ(app.ruleExpansionPreferences().collapsedRuleIds, std::set<std::string> { one.id });
    app.toggleRule(one, false);
    EXPECT_FALSE(app.rules()[0].enabled);

    // A reorder that leaves a rule out changes nothing.
    app.reorderRules({ two.id });
    EXPECT_EQ(app.rules()[0].id, one.id);
    app.reorderRules({ two.id, one.id });
    EXPECT_EQ(app.rules()[0].id, two.id);

    // Deleting the rule must also drop its id from the collapsed rules, both in memory and in the
    // stored setting, which becomes an empty JSON list.
    app.deleteRule(one);
    ASSERT_EQ(app.rules().size(), 1u);
    EXPECT_TRUE(app.ruleExpansionPreferences().collapsedRuleIds.empty());
    EXPECT_EQ(app.db().withLock([](Database& db) { return db.settings().get("collapsed_rule_ids"); }), "[]");

    // Copies land in the target folder, which becomes the selection; a
    // refusal reaches the caller and changes nothing.
    EXPECT_THROW(app.copyRules({ two.id }, in.id, in.id), std::exception);
    EXPECT_EQ(app.selectedFolderId(), in.id);
    app.copyRules({ two.id }, in.id, out.id);
    EXPECT_EQ(app.selectedFolderId(), out.id);
    // The list holds the rules of the selected folder, now "Out", so the single entry is the copy
    // and not the original.
    ASSERT_EQ(app.rules().size(), 1u);
    EXPECT_EQ(app.rules()[0].name, "Two");
}

} // namespace
} // namespace mirabo::test
