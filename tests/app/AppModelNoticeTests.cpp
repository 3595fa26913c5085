#include "AppModelFixture.h"

#include "model/Identifiers.h"
#include "model/PendingWatcherNotification.h"
#include "watching/MountMonitor.h"

#include <filesystem>

namespace mirabo::test {
namespace {

using namespace std::chrono_literals;

using Notice = std::optional<std::pair<std::string, std::string>>;

size_t historyCount(AppModel& app)
{
    return static_cast<size_t>(app.db().withLock([](Database& db) { return db.history().count(std::nullopt); }));
}

TEST(PendingWatcherNotification, SumsRunsAndRanksRules)
{
    PendingWatcherNotification batch;
    EXPECT_EQ(batch.makeNotification(), Notice {});
    batch.add({ 2, 1, { "Invoices", "Receipts" } });
    batch.add({ 3, 2, { "Archive", "Invoices", "Photos" } });
    EXPECT_EQ(batch.makeNotification(),
        Notice({ "Mirabo applied 5 actions",
            "3 files processed. Rules: \u2068Invoices\u2069, \u2068"
            "Archive\u2069, \u2068Photos\u2069 and 1 more." }));

    PendingWatcherNotification one;
    one.add({ 1, 1, { "R" } });
    EXPECT_EQ(one.makeNotification(), Notice({ "Mirabo applied 1 action", "1 file processed. Rules: \u2068R\u2069." }));

    struct Case {
        std::map<std::string, int64_t> counts;
        std::string rules;
    };
    const std::vector<Case> ranking {
        { { { "Beta", 2 }, { "Alpha", 2 }, { "Gamma", 3 } },
            "\u2068Gamma\u2069, \u2068"
            "Alpha\u2069, \u2068"
            "Beta\u2069" },
        { { { "Beta", 2 }, { "Alpha", 2 }, { "Gamma", 3 }, { "Delta", 1 } },
            "\u2068Gamma\u2069, \u2068"
            "Alpha\u2069, \u2068"
            "Beta\u2069 and 1 more" },
        { { { "zeta", 1 }, { "Zeta", 1 } }, "\u2068Zeta\u2069, \u2068zeta\u2069" },
        { {}, "No rules" },
    };
    for (const auto& each : ranking) {
        PendingWatcherNotification ranked;
        ranked.actionCount = 1;
        ranked.fileCount = 2;
        ranked.ruleCounts = each.counts;
        EXPECT_EQ(ranked.makeNotification()->second, "2 files processed. Rules: " + each.rules + ".");
    }
}

TEST_F(AppModelTest, AutomaticRunsMakeOneNoticeAndOneRevisionPerWindow)
{
    auto& app = startWatching();
    watch(tmp / "In", { renamePdfs() });
    for (int i = 0; i < 10; ++i)
        writeFile(tmp / ("In/f" + std::to_string(i) + ".pdf"), "x");
    ASSERT_TRUE(waitUntil([&] { return historyCount(app) == 10; }));
    spinFor(200ms);
    EXPECT_EQ(app.watcherHistoryRevision(), 0);
    EXPECT_TRUE(poster.posts.empty());

    delays.advance(500ms);
    EXPECT_EQ(app.watcherHistoryRevision(), 1);
    delays.advance(4500ms);
    EXPECT_EQ(app.watcherHistoryRevision(), 1);
    ASSERT_EQ(poster.posts.size(), 1u);
    EXPECT_EQ(poster.posts[0].first, "Mirabo applied 10 actions");
    EXPECT_EQ(poster.posts[0].second, "10 files processed. Rules: \u2068Rename\u2069.");

    // Notices turned off while a window is open: its batch is dropped.
    writeFile(tmp / "In/pending.pdf", "x");
    ASSERT_TRUE(waitUntil([&] { return historyCount(app) == 11; }));
    spinFor(200ms);
    app.setWatcherNotificationsEnabled(false);
    app.setWatcherNotificationsEnabled(true);
    delays.advance(6s);
    EXPECT_EQ(poster.posts.size(), 1u);

    // Notices off: a run then is dropped, even when they are on again
    // before its window would have ended.
    app.setWatcherNotificationsEnabled(false);
    writeFile(tmp / "In/late.pdf", "x");
    ASSERT_TRUE(waitUntil([&] { return historyCount(app) == 12; }));
    spinFor(200ms);
    app.setWatcherNotificationsEnabled(true);
    delays.advance(6s);
    EXPECT_EQ(poster.posts.size(), 1u);
    EXPECT_EQ(app.watcherHistoryRevision(), 3) << "revisions go on regardless";
}

TEST_F(AppModelTest, MissingVolumeIsAnnouncedOnceUntilItMounts)
{
    // /mnt is a mount base; a volume name that is surely not mounted there.
    const auto volume = "mirabo-test-" + makeIdentifier().substr(0, 8);
    auto& app = startWatching();
    watch(tmp / "In",
        { rule("Archive & <keep>", { condition(ConditionKind::extension_, Operator::is, "pdf") },
            { action(ActionKind::moveToFolder, { { "destination", JSONValue("/mnt/" + volume + "/Invoices") } }) }) });

    // The failure reaches the model a while after its history row (later
    // still on a loaded machine), and is announced once its notice window
    // has passed.
    const auto announcedAfter = [&](size_t rows, size_t posts) {
        EXPECT_TRUE(waitUntil([&] { return historyCount(app) >= rows; }));
        EXPECT_TRUE(waitUntil([&] {
            delays.advance(5s);
            return poster.posts.size() >= posts;
        }));
    };

    writeFile(tmp / "In/a.pdf", "x");
    announcedAfter(1, 1);
    ASSERT_EQ(poster.posts.size(), 1u);
    EXPECT_EQ(poster.posts[0].first, "\u201C\u2068" + volume + "\u2069\u201D isn't connected");
    EXPECT_EQ(poster.posts[0].second,
        "1 file couldn't be moved or copied. Rules: \u2068"
        "Archive & <keep>\u2069. Mirabo will try again when it's connected, if "
        "watching is still on.");

    // The files run one after another, each told of before the next is
    // recorded: once c.pdf's row is there, b.pdf's failure has been handed
    // to the model, and the events handled now hold it.
    writeFile(tmp / "In/b.pdf", "x");
    ASSERT_TRUE(waitUntil([&] { return historyCount(app) >= 2; }));
    writeFile(tmp / "In/c.pdf", "x");
    ASSERT_TRUE(waitUntil([&] { return historyCount(app) >= 3; }));
    QCoreApplication::processEvents();
    delays.advance(5s);
    EXPECT_EQ(poster.posts.size(), 1u) << "already announced and still missing";

    // It mounts (under the test's mount base): the waiting files run again,
    // fail again, and the volume is announced again.
    ::mkdir((tmp / "media/" + volume).c_str(), 0755);
    app.mountMonitor().injectMountTable("36 35 98:0 / " + tmp / "media/" + volume + " rw - ext4 /dev/sdz1 rw\n");
    announcedAfter(6, 2);
    ASSERT_EQ(poster.posts.size(), 2u);
    EXPECT_EQ(poster.posts[1].first, "\u201C\u2068" + volume + "\u2069\u201D isn't connected");
    EXPECT_FALSE(std::filesystem::exists("/mnt/" + volume));
}

} // namespace
} // namespace mirabo::test
