#include "AppModelFixture.h"

#include "model/SettingsText.h"
#include "platform/FileOps.h"
#include "support/KilledChild.h"
#include "support/Unprivileged.h"
#include "watching/WatcherCoordinator.h"

#include <QSignalSpy>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace mirabo::test {
namespace {

// Sets or clears the flag that keeps even root from changing a folder's
// entries; false where the file system has no such flag.
bool setImmutable(const std::string& folder, bool on)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

size_t threadCount()
{
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        ::closedir(dir);
    }
    return count;
}

TEST_F(AppModelTest, FirstLaunchStartsPausedWithTheDefaultSettings)
{
    auto& app = start();
    EXPECT_TRUE(app.paused());
    EXPECT_EQ(app.accentPreset(), AccentPreset::blue);
    EXPECT_TRUE(app.showDockIcon());
    EXPECT_TRUE(app.watcherNotificationsEnabled());
    EXPECT_EQ(app.historyMaxDays(), 30);
    EXPECT_EQ(app.ruleExpansionPreferences(), RuleExpansionPreferences {});
    EXPECT_EQ(app.alertTitle(), "Error");
    EXPECT_FALSE(app.errorMessage());
    EXPECT_EQ(app.detailRoute(), AppModel::DetailRoute::rules);
    EXPECT_TRUE(app.history().empty()) << "start-up loads no history page";

    struct stat info { };
    ASSERT_EQ(::stat(dataFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(databasePath()));
}

// A journal the store had to set aside is told once at start, also when
// every item in it could be read back: the file it was kept as would
// otherwise sit in the data folder unexplained.
TEST_F(AppModelTest, ADamagedJournalIsToldOnceAtStart)
{
    struct Case {
        const char* name;
        // Where a byte is flipped: in the second item, or in the file's header.
        bool inAnItem;
        QString title;
        QString opening;
    };
    const Case cases[] {
        { "an item damaged", true, "History not fully recovered",
            "At least 1 item that Mirabo finished before it last stopped could not be read back and has no history "
            "entry. "
            "The damaged file was kept as " },
        { "only the header damaged", false, "History file damaged",
            "The file that held the items Mirabo finished before it last stopped was damaged, but every item in "
            "it could be read back and has its history entry. The damaged file was kept as " },
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        std::filesystem::remove_all(dataFolder());
        seed([](Database&) {});
        std::string bytes;
        size_t secondAt = 0;
        for (int i = 0; i < 3; ++i) {
            HistoryEntry moved;
            moved.id = "H" + std::to_string(i);
            moved.batchId = "B1";
            moved.ruleName = "Rule";
            moved.originalPath = "/in/" + std::to_string(i);
            moved.resultPath = "/out/" + std::to_string(i);
            moved.createdAt = "2024-05-01T10:00:00Z";
            const RecordedItem item { { moved }, {} };
            if (i == 1)
                secondAt = bytes.size();
            bytes += i == 0 ? ItemJournal::encodeFirst(item) : ItemJournal::encode(item);
        }
        bytes[each.inAnItem ? secondAt + 20 : 3] ^= 1;
        writeFile(Database::journalPath(databasePath()), bytes);

        auto& app = start();
        EXPECT_EQ(app.alertTitle(), each.title);
        ASSERT_TRUE(app.errorMessage());
        EXPECT_TRUE(app.errorMessage()->startsWith(
            each.opening + QString::fromStdString(Database::journalPath(databasePath())) + ".damaged-"))
            << app.errorMessage()->toStdString();
        // Dismissed, as the window's alert is once the user has read it.
        app.setErrorMessage(std::nullopt);
        model.reset();
        start();
        EXPECT_FALSE(model->errorMessage());
        model.reset();
    }
}

TEST_F(AppModelTest, StoredSettingsAreReadAsTheirTextsSay)
{
    struct Case {
        const char* key;
        const char* stored;
        std::function<bool(const AppModel&)> holds;
    };
    const std::vector<Case> cases {
        { "paused", "0", [](const AppModel& m) { return !m.paused(); } },
        { "paused", "1", [](const AppModel& m) { return m.paused(); } },
        { "paused", "true", [](const AppModel& m) { return !m.paused(); } },
        { "history_max_days", "0", [](const AppModel& m) { return m.historyMaxDays() == 1; } },
        { "history_max_days", "45", [](const AppModel& m) { return m.historyMaxDays() == 30; } },
        { "history_max_days", "-3", [](const AppModel& m) { return m.historyMaxDays() == 1; } },
        { "history_max_days", "+7", [](const AppModel& m) { return m.historyMaxDays() == 7; } },
        { "history_max_days", " 7", [](const AppModel& m) { return m.historyMaxDays() == 30; } },
        { "history_max_days", "seven", [](const AppModel& m) { return m.historyMaxDays() == 30; } },
        { "history_max_days", "", [](const AppModel& m) { return m.historyMaxDays() == 30; } },
        { "history_max_days", "18446744073709551616", [](const AppModel& m) { return m.historyMaxDays() == 30; } },
        { "accent_color", "Blue", [](const AppModel& m) { return m.accentPreset() == AccentPreset::blue; } },
        { "accent_color", "graphite", [](const AppModel& m) { return m.accentPreset() == AccentPreset::graphite; } },
        { "show_dock_icon", "0", [](const AppModel& m) { return !m.showDockIcon(); } },
        { "watcher_notifications_enabled", "0", [](const AppModel& m) { return !m.watcherNotificationsEnabled(); } },
    };
    for (const auto& each : cases) {
        seed([&](Database& db) { db.settings().set(each.key, each.stored); });
        start();
        EXPECT_TRUE(each.holds(*model)) << each.key << " = \"" << each.stored << "\"";
        model.reset();
    }
}

TEST(SettingsText, HistoryDaysAcceptOnlyASignedDecimal)
{
    for (const char* text : { "+-3", "-+3", "+", "-", "7 ", "0x7", "7.0", "9223372036854775808" })
        EXPECT_EQ(SettingsText::historyMaxDays(std::string(text)), 30) << text;
    EXPECT_EQ(SettingsText::historyMaxDays(std::string("-9223372036854775808")), 1);
    EXPECT_EQ(SettingsText::historyMaxDays(std::string("0012")), 12);
    EXPECT_EQ(SettingsText::historyMaxDays(std::nullopt), 30);
}

TEST_F(AppModelTest, LegacyDataFolderIsMovedOnlyWhenTheNewOneIsMissing)
{
    const auto share = tmp / "home/.local/share";
    const auto legacy = share + "/com.velquin.mirabo-mac";
    const auto makeStore = [&](const std::string& folder, const std::string& watched) {
        ::mkdir(folder.c_str(), 0700);
        Database db(folder + "/mirabo.db");
        WatchedFolder f;
        f.id = watched;
        f.path = tmp / watched;
        f.createdAt = "2026-01-01T00:00:00Z";
        db.withLock([&](Database& d) { d.folders().insert(f); });
    };
    const auto folderIds = [&] {
        std::vector<std::string> ids;
        for (const auto& f : model->folders())
            ids.push_back(f.id);
        return ids;
    };

    // Only the legacy folder: it becomes the data folder.
    makeStore(legacy, "old");
    start();
    EXPECT_EQ(folderIds(), std::vector<std::string> { "old" });
    EXPECT_FALSE(std::filesystem::exists(legacy));
    model.reset();

    // Both: the new one is used and the legacy one left alone.
    makeStore(legacy, "older");
    start();
    EXPECT_EQ(folderIds(), std::vector<std::string> { "old" });
    EXPECT_TRUE(std::filesystem::exists(legacy + "/mirabo.db"));
    model.reset();

    // Only the new one: nothing happens.
    std::filesystem::remove_all(legacy);
    start();
    EXPECT_EQ(folderIds(), std::vector<std::string> { "old" });
    EXPECT_FALSE(std::filesystem::exists(legacy));
}

// The older version's folder is there but cannot be moved into place:
// starting on a new, empty store would hide the user's folders, rules and
// history, so start-up ends and says why. A folder set immutable stands in
// for one on another file system, or one the user may not move.
TEST_F(AppModelTest, LegacyDataFolderThatCannotBeMovedEndsStartUp)
{
    const auto share = tmp / "home/.local/share";
    const auto legacy = share + "/com.velquin.mirabo-mac";
    std::filesystem::create_directories(legacy);
    { Database(legacy + "/mirabo.db"); }
    if (!setImmutable(legacy, true))
        GTEST_SKIP() << "the file system cannot make a folder immutable here";

    auto startup = AppModel::create(environment());
    setImmutable(legacy, false);
    EXPECT_FALSE(startup.model);
    EXPECT_EQ(startup.error.toStdString(),
        "Couldn't move the data folder of an earlier version from \"" + legacy + "\" to \"" + dataFolder()
            + "\": Operation not permitted. Move it there yourself, then start Mirabo again.");
    EXPECT_FALSE(std::filesystem::exists(dataFolder())) << "no new, empty store";
    EXPECT_TRUE(std::filesystem::exists(legacy + "/mirabo.db"));
}

TEST_F(AppModelTest, RelativeDataHomeIsIgnored)
{
    ScopedEnvironment relative("XDG_DATA_HOME", std::string("relative/share"));
    auto env = environment();
    auto startup = AppModel::create(env);
    ASSERT_TRUE(startup.model) << startup.error.toStdString();
    EXPECT_EQ(startup.model->dataFolder(), dataFolder());
}

TEST_F(AppModelTest, SchemaTooNewGivesTheStoresMessageAndLeavesNoThread)
{
    ::mkdir(dataFolder().c_str(), 0700);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(databasePath().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 13", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    const auto before = threadCount();
    auto startup = AppModel::create(environment());
    EXPECT_FALSE(startup.model);
    EXPECT_EQ(startup.error, "database schema version 13 is newer than supported 12");
    EXPECT_EQ(threadCount(), before);
    EXPECT_EQ(delays.pendingCount(), 0u) << "no timer was started";
}

// A move across file systems that a kill cut short once its copy was in
// place, and whose original changed after it was copied: it cannot be
// finished safely.
void leaveUnfinishableMove(const std::string& store, const std::string& from, const std::string& to)
{
    writeFile(from, "the report");
    struct stat info { };
    ASSERT_EQ(::lstat(from.c_str(), &info), 0);
    MoveIntent intent { from, to, fileops::fingerprint(info), {} };
    fileops::copyTree(from, to);
    ASSERT_EQ(::lstat(to.c_str(), &info), 0);
    intent.copy = fileops::fingerprint(info);
    writeFile(from, "the report, revised");
    writeFile(Database::moveIntentsPath(store),
        MoveIntentJournal::header() + MoveIntentJournal::beginRecord(1, intent));
}

// A move across file systems that a kill interrupted, and that cannot be
// finished safely, is named to the user at the next start.
TEST_F(AppModelTest, AnInterruptedMoveThatCannotBeFinishedIsNamedAtStart)
{
    seed([](Database&) {});
    const std::string from = tmp / "In/report.pdf";
    const std::string to = tmp / "Out/report.pdf";
    leaveUnfinishableMove(databasePath(), from, to);

    auto& app = start();
    EXPECT_EQ(app.alertTitle(), "Moves left unfinished");
    ASSERT_TRUE(app.errorMessage());
    EXPECT_TRUE(app.errorMessage()->contains(QString::fromStdString(from))) << app.errorMessage()->toStdString();
    EXPECT_TRUE(app.errorMessage()->contains(QString::fromStdString(to))) << app.errorMessage()->toStdString();
    EXPECT_EQ(readFile(from), "the report, revised");
    EXPECT_EQ(readFile(to), "the report");
}

// A journal of two items, the second of which a crash damaged.
void leaveDamagedJournal(const std::string& store)
{
    std::string bytes;
    for (int i = 0; i < 2; ++i) {
        HistoryEntry moved;
        moved.id = "H" + std::to_string(i);
        moved.batchId = "B1";
        moved.originalPath = "/in/" + std::to_string(i);
        moved.createdAt = "2024-05-01T10:00:00Z";
        const RecordedItem item { { moved }, {} };
        bytes += i == 0 ? ItemJournal::encodeFirst(item) : ItemJournal::encode(item);
    }
    bytes[bytes.size() / 2 + 4] ^= 1;
    writeFile(Database::journalPath(store), bytes);
}

// A crash during a move across file systems can leave both a damaged journal
// and an unfinished move: each is said once, so neither may hide the other.
TEST_F(AppModelTest, EveryStartNoticeIsKept)
{
    seed([](Database&) {});
    leaveDamagedJournal(databasePath());
    const std::string from = tmp / "In/report.pdf";
    const std::string to = tmp / "Out/report.pdf";
    leaveUnfinishableMove(databasePath(), from, to);

    auto& app = start();
    EXPECT_EQ(app.alertTitle(), "History not fully recovered");
    ASSERT_TRUE(app.errorMessage());
    EXPECT_TRUE(app.errorMessage()->contains("could not be read back")) << app.errorMessage()->toStdString();
    EXPECT_TRUE(app.errorMessage()->contains("Moves left unfinished: ")) << app.errorMessage()->toStdString();
    EXPECT_TRUE(app.errorMessage()->contains(QString::fromStdString(from))) << app.errorMessage()->toStdString();
}

// A start that set right what it found (a damaged journal set aside, a
// move left unfinished) and was killed before its window showed it loses
// none of it: every later start shows it until its alert is dismissed.
TEST_F(AppModelTest, AStartKilledBeforeItsNoticesAreShownLosesNone)
{
    seed([](Database&) {});
    leaveDamagedJournal(databasePath());
    const std::string from = tmp / "In/report.pdf";
    const std::string to = tmp / "Out/report.pdf";
    leaveUnfinishableMove(databasePath(), from, to);
    const std::string opened = tmp / "store-opened";

    // The start's store has settled the move and set the journal aside, and
    // nothing has shown its notices yet.
    ASSERT_TRUE(killChildWhen(
        [&] {
            const Database db(databasePath());
            writeFile(opened, "");
            for (;;)
                ::pause();
        },
        [&] { return std::filesystem::exists(opened); }));
    ASSERT_EQ(readFile(Database::moveIntentsPath(databasePath())), MoveIntentJournal::header());
    ASSERT_FALSE(std::filesystem::exists(Database::journalPath(databasePath()))
        && readFile(Database::journalPath(databasePath())).size() > ItemJournal::header().size());

    for (const bool dismiss : { false, true }) {
        SCOPED_TRACE(dismiss ? "shown again, then dismissed" : "the start after the kill");
        auto& app = start();
        EXPECT_EQ(app.alertTitle(), "History not fully recovered");
        ASSERT_TRUE(app.errorMessage());
        const auto said = app.errorMessage()->toStdString();
        EXPECT_EQ(app.errorMessage()->count("could not be read back"), 1) << said;
        EXPECT_EQ(app.errorMessage()->count("Moves left unfinished: "), 1) << said;
        EXPECT_TRUE(app.errorMessage()->contains(QString::fromStdString(from))) << said;
        if (dismiss)
            app.setErrorMessage(std::nullopt);
        model.reset();
    }
    start();
    EXPECT_FALSE(model->errorMessage()) << model->errorMessage()->toStdString();
}

TEST_F(AppModelTest, StoreThatCanOnlyBeReadEndsStartUp)
{
    // The user's own store, set read-only: SQLite would open it for reading
    // alone, and every history row of a run would then be lost.
    seed([](Database& db) { db.settings().set("paused", "0"); });
    ASSERT_EQ(::chmod(databasePath().c_str(), 0444), 0);

    AppModel::Startup startup;
    runAsOrdinaryUser([&] { startup = AppModel::create(environment()); });
    EXPECT_FALSE(startup.model);
    EXPECT_EQ(startup.error.toStdString(), "cannot write to the database at " + databasePath() + ": Permission denied");
}

// A data folder the store cannot make its files in (its log, its shared
// memory, the file itself) is named with the system's reason, not in
// SQLite's words. A folder set immutable stands in for one on a read-only
// mount, or one another user owns; without that flag, a folder the test's
// ordinary user may not write does.
TEST_F(AppModelTest, DataFolderTheStoreCannotWriteInEndsStartUpNamingIt)
{
    for (const bool earlierStore : { false, true }) {
        SCOPED_TRACE(earlierStore ? "the store of an earlier run" : "an empty data folder");
        std::filesystem::remove_all(dataFolder());
        if (earlierStore)
            seed([](Database& db) { db.settings().set("paused", "0"); });
        else
            ASSERT_TRUE(std::filesystem::create_directories(dataFolder()));
        AppModel::Startup startup;
        std::string reason;
        if (setImmutable(dataFolder(), true)) {
            startup = AppModel::create(environment());
            setImmutable(dataFolder(), false);
            reason = "Operation not permitted";
        } else {
            ASSERT_EQ(::chmod(dataFolder().c_str(), 0500), 0);
            runAsOrdinaryUser([&] { startup = AppModel::create(environment()); });
            ASSERT_EQ(::chmod(dataFolder().c_str(), 0700), 0);
            reason = "Permission denied";
        }
        EXPECT_FALSE(startup.model);
        EXPECT_EQ(startup.error.toStdString(), "cannot open the database in " + dataFolder() + ": " + reason);
    }
}

TEST_F(AppModelTest, DataFolderThatCannotBeMadeEndsStartUp)
{
    writeFile(tmp / "home/.local/share/com.velquin.mirabo", "a file in the way");
    auto startup = AppModel::create(environment());
    EXPECT_FALSE(startup.model);
    EXPECT_FALSE(startup.error.isEmpty());
}

TEST_F(AppModelTest, SettingsOperationsStoreWhatTheySet)
{
    auto& app = start();
    const auto stored
        = [&](const char* key) { return app.db().withLock([&](Database& db) { return db.settings().get(key); }); };

    QSignalSpy accentVersion(&app, &AppModel::accentVersionChanged);
    QSignalSpy accent(&app, &AppModel::accentPresetChanged);
    app.setAccentPreset(AccentPreset::blue);
    EXPECT_EQ(app.accentVersion(), 1) << "choosing the current accent still rebuilds";
    EXPECT_EQ(accent.count(), 1);
    EXPECT_EQ(stored("accent_color"), "blue");
    app.setAccentPreset(AccentPreset::green);
    EXPECT_EQ(app.accentVersion(), 2);
    EXPECT_EQ(stored("accent_color"), "green");

    QSignalSpy dock(&app, &AppModel::applyDockIconPreference);
    app.setShowDockIcon(false);
    EXPECT_EQ(stored("show_dock_icon"), "0");
    ASSERT_EQ(dock.count(), 1);
    EXPECT_EQ(dock.at(0).at(0).toBool(), true);

    app.setWatcherNotificationsEnabled(false);
    EXPECT_EQ(stored("watcher_notifications_enabled"), "0");

    // Retention: only a change is stored (and purges).
    app.setHistoryMaxDays(100);
    EXPECT_FALSE(stored("history_max_days")) << "100 clamps to the current 30";
    app.setHistoryMaxDays(7);
    EXPECT_EQ(stored("history_max_days"), "7");
    app.setHistoryMaxDays(100);
    EXPECT_EQ(stored("history_max_days"), "30");
    app.setHistoryMaxDays(0);
    EXPECT_EQ(app.historyMaxDays(), 1);
    app.db().withLock([](Database& db) { db.settings().set("history_max_days", "marker"); });
    app.setHistoryMaxDays(-5);
    EXPECT_EQ(stored("history_max_days"), "marker") << "0 while 1 changes nothing";

    app.togglePaused();
    EXPECT_FALSE(app.paused());
    EXPECT_EQ(stored("paused"), "0");
    app.togglePaused();
    EXPECT_EQ(stored("paused"), "1");
}

TEST_F(AppModelTest, RetentionChangePurgesOldHistory)
{
    auto& app = start();
    HistoryEntry old;
    old.id = "old";
    old.batchId = "b";
    old.ruleName = "R";
    old.originalPath = tmp / "In/a";
    old.resultPath = tmp / "Out/a";
    old.createdAt = "2020-01-01T00:00:00Z";
    app.db().withLock([&](Database& db) { db.history().insert({ old }); });
    app.setHistoryMaxDays(5);
    EXPECT_TRUE(waitUntil([&] { return app.db().withLock([](Database& db) { return db.history().count({}); }) == 0; }));
}

} // namespace
} // namespace mirabo::test
