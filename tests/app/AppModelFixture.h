#pragma once

#include "QtApplication.h"
#include "actions/Undo.h"
#include "engine/RuleFixtures.h"
#include "model/AppModel.h"
#include "model/Notifications.h"
#include "platform/Executor.h"
#include "platform/ScopedEnvironment.h"
#include "storage/Database.h"
#include "support/TempDir.h"
#include "support/WorkProgress.h"

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mirabo::test {

// The application object the model's queued results and timers need.
inline void ensureApplication()
{
    mirabo::testing::ensureApplication();
}

// Spins the event loop until `done` holds or `limit` passes.
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Spins the event loop until `done` holds; for results that real worker
// threads and the real watcher deliver. It gives up only once that work has
// stood still for `limit`: a machine busy with other things slows the work
// many times over, and a fixed deadline would fail a test that is merely
// slow.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return waitWhileProgressing(
        [&] { return spinUntil(done, std::chrono::milliseconds(20)); }, [] { return processorTimeOfTheWork(); }, limit);
}

// Lets real time pass with the event loop running, for checking that
// nothing more happens.
inline void spinFor(std::chrono::milliseconds duration)
{
    spinUntil([] { return false; }, duration);
}

// Gives conditions and actions that have none the identifiers the store
// needs.
inline Rule withIds(Rule made)
{
    for (size_t i = 0; i < made.conditions.size(); ++i) {
        made.conditions[i].ruleId = made.id;
        if (made.conditions[i].id.empty())
            made.conditions[i].id = made.id + "-condition-" + std::to_string(i);
    }
    for (size_t i = 0; i < made.actions.size(); ++i) {
        made.actions[i].ruleId = made.id;
        if (made.actions[i].id.empty())
            made.actions[i].id = made.id + "-action-" + std::to_string(i);
    }
    if (made.createdAt.empty())
        made.createdAt = "2026-12-01T00:00:00Z";
    return made;
}

// Renames every PDF to "<name>-x".
inline Rule renamePdfs(const std::string& name = "Rename")
{
    return rule(name, { condition(ConditionKind::extension_, Operator::is, "pdf") },
        { action(ActionKind::rename, { { "pattern", JSONValue("{name}-x") } }) });
}

// A stored rename of `original`, `index` seconds into the first of the month.
inline HistoryEntry historyRow(
    int index, const std::string& original, const std::string& batch = "batch", const std::string& ruleName = "R")
{
    HistoryEntry row;
    row.id = "row-" + std::to_string(index);
    row.batchId = batch;
    row.ruleName = ruleName;
    row.actionKind = ActionKind::rename;
    row.originalPath = original;
    row.resultPath = original + "-x";
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026-12-01T%02d:%02d:%02dZ", index / 3600, index / 60 % 60, index % 60);
    row.createdAt = stamp;
    return row;
}

// An applied, reversible move of `from` to `to` in batch `batch`, recorded
// at `createdAt`.
inline HistoryEntry moveEntry(const std::string& id, const std::string& batch, const std::string& from,
    const std::string& to, const std::string& createdAt = "2026-12-01T10:00:00Z")
{
    HistoryEntry row;
    row.id = id;
    row.batchId = batch;
    row.ruleName = "Move";
    row.actionKind = ActionKind::moveToFolder;
    row.originalPath = from;
    row.resultPath = to;
    row.undo = Undo(Undo::Move { from, to }).toJSON();
    row.reversible = true;
    row.status = HistoryStatus::applied;
    row.createdAt = createdAt;
    return row;
}

class RecordingPoster final : public NotificationPoster {
public:
    void post(const std::string& title, const std::string& body) override { posts.emplace_back(title, body); }
    std::vector<std::pair<std::string, std::string>> posts;
};

// A user's data folder under a temporary XDG_DATA_HOME, a watched folder
// "In", virtual time for the model's delays and a recording notification
// server; the model itself is made by start().
class AppModelTest : public ::testing::Test {
protected:
    AppModelTest()
    {
        ensureApplication();
        for (const char* folder : { "In", "Out", "media" })
            ::mkdir((tmp / folder).c_str(), 0755);
    }

    ~AppModelTest() override { model.reset(); }

    std::string dataFolder() const { return tmp / "home/.local/share/com.velquin.mirabo"; }
    std::string databasePath() const { return dataFolder() + "/mirabo.db"; }

    AppModelEnvironment environment()
    {
        AppModelEnvironment env;
        env.settleInterval = std::chrono::milliseconds(100);
        env.delays = &delays;
        env.notifications = &poster;
        env.mountBases = { tmp / "media" };
        env.mountInfoPath = tmp / "no-mountinfo";
        return env;
    }

    // Settings and folders stored before start-up, as an earlier run left them.
    void seed(const std::function<void(Database&)>& body)
    {
        ::mkdir((tmp / "home/.local/share/com.velquin.mirabo").c_str(), 0700);
        Database db(databasePath());
        db.withLock(body);
    }

    AppModel& start()
    {
        auto startup = AppModel::create(environment());
        EXPECT_TRUE(startup.model) << startup.error.toStdString();
        model = std::move(startup.model);
        if (model)
            waitForWatches();
        return *model;
    }

    // Watches are placed and removed away from the main thread; waits until
    // that is done, so that what is made next is seen, or not, as asked.
    void waitForWatches()
    {
        EXPECT_TRUE(waitUntil([&] { return !model->isChangingWatches(); }));
    }

    // Starts with watching on.
    AppModel& startWatching()
    {
        seed([](Database& db) { db.settings().set("paused", "0"); });
        return start();
    }

    const WatchedFolder& folderAt(const std::string& path)
    {
        for (const auto& folder : model->folders()) {
            if (folder.path == path)
                return folder;
        }
        ADD_FAILURE() << "no folder " << path;
        static WatchedFolder none;
        return none;
    }

    // Adds the folder and a rule to it through the model.
    const WatchedFolder& watch(const std::string& path, std::vector<Rule> rules = {})
    {
        model->addFolder(path);
        const auto& folder = folderAt(path);
        for (auto& each : rules) {
            each.folderId = folder.id;
            model->db().withLock([&](Database& db) { db.rules().insert(withIds(each)); });
        }
        model->reloadRules();
        waitForWatches();
        return folderAt(path);
    }

    // A rule of the folder, inserted straight into the store, as the model
    // then publishes it.
    Rule storeRule(Rule made, const std::string& folderId)
    {
        made.folderId = folderId;
        made = withIds(made);
        model->db().withLock([&](Database& db) { db.rules().insert(made); });
        model->reloadRules();
        return made;
    }

    TempDir tmp;
    ScopedUserFolders userFolders { tmp };
    ManualExecutor delays;
    RecordingPoster poster;
    std::unique_ptr<AppModel> model;
};

} // namespace mirabo::test
