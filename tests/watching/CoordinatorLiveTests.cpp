#include "CoordinatorFixture.h"
#include "NoFreeDescriptor.h"

#include "watching/MountMonitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

using namespace mirabo;
using namespace mirabo::test;
using namespace std::chrono_literals;

namespace {

// Disks for the missing-volume tests: a mount base inside the test folder,
// and a mount table the test changes.
class TestVolumes final : public FileSystem {
public:
    explicit TestVolumes(std::string base)
        : m_base(std::move(base))
    {
    }
    std::vector<VolumePaths::Mount> mounts() const override
    {
        std::lock_guard lock(m_mutex);
        return m_mounts;
    }
    std::vector<std::string> mountBases() const override { return { m_base }; }
    void mount(const std::string& name)
    {
        std::filesystem::create_directories(m_base + "/" + name);
        std::lock_guard lock(m_mutex);
        m_mounts.push_back({ m_base + "/" + name, "/dev/sdz1", "ext4" });
    }
    std::string mountInfo() const
    {
        std::string text = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
        for (const auto& mount : mounts())
            text += "40 22 8:33 / " + mount.mountPoint + " rw - " + mount.fileSystem + " " + mount.source + " rw\n";
        return text;
    }

private:
    std::string m_base;
    mutable std::mutex m_mutex;
    std::vector<VolumePaths::Mount> m_mounts;
};

} // namespace

TEST_F(CoordinatorTest, RuleChangesReachTheNextItemWhicheverConnectionMadeThem)
{
    auto rule = moveRule("R1", "F1", "PDFs", "pdf", m_outbox);
    watchFolder("F1", m_inbox, { rule });
    start(quickOptions());
    m_coordinator->add(m_inbox);
    writeFile(m_inbox + "/a.pdf", "a");
    ASSERT_TRUE(m_log.waitUntil([&] { return std::filesystem::exists(m_outbox + "/a.pdf"); }));

    // Through the store the coordinator reads with, as the rule editor saves.
    rule.conditions[0].value = "doc";
    m_db.withLock([&](Database& db) { db.rules().update(rule); });
    writeFile(m_inbox + "/b.pdf", "b");
    sync();
    EXPECT_TRUE(std::filesystem::exists(m_inbox + "/b.pdf"));
    EXPECT_FALSE(std::filesystem::exists(m_outbox + "/b.pdf"));

    // Through another connection to the same file. The store sets no busy
    // timeout, its lock being what keeps writers apart: written under it,
    // the change never meets one of the coordinator's commits halfway, which
    // would fail as "database is locked" and stop the rules.
    m_db.withLock([&](Database&) {
        SQLiteConnection other(m_temp / "mirabo.db");
        SQLiteStatement(other.handle(), "UPDATE conditions SET value = 'pdf'").run();
    });
    writeFile(m_inbox + "/c.pdf", "c");
    EXPECT_TRUE(m_log.waitUntil([&] { return std::filesystem::exists(m_outbox + "/c.pdf"); }));
}

TEST_F(CoordinatorTest, MissingVolumeQueuesTheItemAndItsMountRetriesItOnce)
{
    TestVolumes volumes(m_temp / "media");
    const auto destination = m_temp / "media/Backup/Invoices";
    watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", destination) });
    auto options = quickOptions();
    options.fileSystem = &volumes;
    start(options, fakeRuleEngine(volumes));
    m_coordinator->add(m_inbox);
    MountMonitor monitor([&](const std::string& mountPoint) { m_coordinator->volumeDidMount(mountPoint); },
        { m_temp / "media" }, m_temp / "no-mountinfo");

    writeFile(m_inbox + "/a.pdf", "invoice");
    ASSERT_TRUE(m_log.waitUntil([&] { return !m_log.volumeEvents().empty(); }));
    EXPECT_EQ(m_log.volumeEvents(), (std::vector<VolumeUnavailableEvent> { { { "Backup" }, { "Invoices" }, true } }));
    auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, HistoryStatus::failed);
    EXPECT_EQ(rows[0].message,
        "\u201C"
        "Backup\u201D isn't connected. Connect the disk or network share, or choose the destination folder "
        "again.");
    EXPECT_TRUE(m_log.activity().empty());

    volumes.mount("Backup");
    monitor.injectMountTable(volumes.mountInfo());
    ASSERT_TRUE(m_log.waitUntil([&] { return m_log.runCount(m_inbox + "/a.pdf") == 2; }));
    EXPECT_TRUE(std::filesystem::exists(destination + "/a.pdf"));

    // The same table again, and a mount reported directly: nothing waits.
    monitor.injectMountTable(volumes.mountInfo());
    m_coordinator->volumeDidMount(m_temp / "media/Backup");
    sync();
    EXPECT_EQ(m_log.runCount(m_inbox + "/a.pdf"), 2u);
    rows = history();
    EXPECT_EQ(countWithStatus(rows, HistoryStatus::failed), 1u);
    EXPECT_EQ(countWithStatus(rows, HistoryStatus::applied), 1u);
    EXPECT_EQ(m_log.volumeEvents().size(), 1u);
}

TEST_F(CoordinatorTest, ItemWaitingForAVolumeStillWaitsAfterARestart)
{
    TestVolumes volumes(m_temp / "media");
    const auto destination = m_temp / "media/Backup/Invoices";
    const auto file = m_inbox + "/a.pdf";
    watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", destination) });
    auto options = quickOptions();
    options.fileSystem = &volumes;
    const auto restart = [&] {
        m_coordinator.reset();
        start(options, fakeRuleEngine(volumes));
        m_coordinator->add(m_inbox);
    };
    start(options, fakeRuleEngine(volumes));
    m_coordinator->add(m_inbox);
    writeFile(file, "invoice");
    ASSERT_TRUE(m_log.waitUntil([&] { return m_log.volumeEvents().size() == 1; }));

    // Started again while the disk is still missing: the first look at the
    // folder runs it once, and it waits for the disk again.
    restart();
    ASSERT_TRUE(m_log.waitUntil([&] { return m_log.volumeEvents().size() == 2; }));
    EXPECT_EQ(m_log.volumeEvents().back(), (VolumeUnavailableEvent { { "Backup" }, { "Invoices" }, true }));
    EXPECT_EQ(m_log.runCount(file), 2u);

    volumes.mount("Backup");
    m_coordinator->volumeDidMount(m_temp / "media/Backup");
    ASSERT_TRUE(m_log.waitUntil([&] { return m_log.runCount(file) == 3; }));
    EXPECT_EQ(readFile(destination + "/a.pdf"), "invoice");

    // Filed: neither a later start nor a later mount runs it again.
    restart();
    m_coordinator->volumeDidMount(m_temp / "media/Backup");
    sync();
    EXPECT_EQ(m_log.runCount(file), 3u);
    const auto rows = history();
    EXPECT_EQ(countWithStatus(rows, HistoryStatus::failed), 2u);
    EXPECT_EQ(countWithStatus(rows, HistoryStatus::applied), 1u);
}

TEST_F(CoordinatorTest, RunThatAppliedSomethingIsNotQueuedForItsMissingVolume)
{
    TestVolumes volumes(m_temp / "media");
    watchFolder("F1", m_inbox,
        { moveRule("R1", "F1", "Sort", "pdf", m_outbox),
            moveRule("R2", "F1", "Archive", "pdf", m_temp / "media/Backup") });
    auto options = quickOptions();
    options.fileSystem = &volumes;
    start(options, fakeRuleEngine(volumes));
    m_coordinator->add(m_inbox);

    writeFile(m_inbox + "/a.pdf", "invoice");
    ASSERT_TRUE(m_log.waitUntil([&] { return !m_log.volumeEvents().empty(); }));
    EXPECT_EQ(m_log.volumeEvents(), (std::vector<VolumeUnavailableEvent> { { { "Backup" }, { "Archive" }, false } }));
    volumes.mount("Backup");
    m_coordinator->volumeDidMount(m_temp / "media/Backup");
    sync();
    EXPECT_EQ(m_log.runCount(m_inbox + "/a.pdf"), 1u);
    EXPECT_EQ(m_log.activity(), (std::vector<WatcherActivitySummary> { { 1, 1, { "Sort" } } }));
}

TEST_F(CoordinatorTest, HistoryThatCannotBeStoredStopsRulesUntilWatchingStartsAgain)
{
    watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", m_outbox) });
    std::atomic<bool> storeRefuses = true;
    start(quickOptions(),
        [engine = engine(), &storeRefuses](const std::string& path, int64_t depth, const std::vector<Rule>& rules,
            const std::string& batchId, const std::optional<std::string>& root) {
            auto result = engine(path, depth, rules, batchId, root);
            // A second row whose undo record JSON cannot carry: the item
            // cannot be kept.
            if (storeRefuses && !result.history.empty()) {
                result.history.push_back(result.history.front());
                result.history.back().id += "-2";
                result.history.back().undo = JSONValue(std::numeric_limits<double>::quiet_NaN());
            }
            return result;
        });
    m_coordinator->add(m_inbox);

    writeFile(m_inbox + "/a.pdf", "invoice");
    ASSERT_TRUE(m_log.waitUntil([&] { return !m_log.unsavedHistory().empty(); }));
    EXPECT_EQ(m_log.unsavedHistory().front(), "A number that is not finite cannot be written as JSON");
    EXPECT_EQ(m_log.historyRecorded(), 0);
    // An item's rows and the records of its results are kept together or
    // not at all.
    EXPECT_TRUE(history().empty());
    EXPECT_FALSE(stateOf(m_outbox + "/a.pdf").has_value());

    // Nothing more is changed without a record...
    writeFile(m_inbox + "/b.pdf", "invoice");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(m_log.runCount(m_inbox + "/b.pdf"), 0u);
    EXPECT_TRUE(std::filesystem::exists(m_inbox + "/b.pdf"));
    EXPECT_EQ(m_log.unsavedHistory().size(), 1u);

    // ...until watching starts again; what arrived meanwhile stays as it is.
    storeRefuses = false;
    m_coordinator->remove(m_inbox);
    m_coordinator->add(m_inbox);
    writeFile(m_inbox + "/c.pdf", "invoice");
    ASSERT_TRUE(m_log.waitUntil([&] { return history().size() == 1; }));
    EXPECT_EQ(history()[0].originalPath, m_inbox + "/c.pdf");
    EXPECT_TRUE(std::filesystem::exists(m_inbox + "/b.pdf"));
}

TEST_F(CoordinatorTest, WatchingThatCannotStartIsReported)
{
    watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", m_outbox) });
    // Without a free descriptor the watcher cannot get its inotify instance.
    withNoFreeDescriptor([&] { start(quickOptions()); });

    m_coordinator->add(m_inbox);
    ASSERT_TRUE(m_log.waitUntil([&] { return !m_log.errors().empty(); }));
    EXPECT_TRUE(m_log.errors().front().starts_with("Could not start watching folders")) << m_log.errors().front();
}

TEST_F(CoordinatorTest, ItemWaitingForTwoVolumesRunsOnceAtTheFirstMount)
{
    TestVolumes volumes(m_temp / "media");
    auto rule = moveRule("R1", "F1", "Archive", "pdf", m_temp / "media/Backup/x");
    rule.actions.push_back({ "R1-A2", "R1", ActionKind::moveToFolder,
        JSONValue(JSONValue::Object { { "destination", m_temp / "media/Photos/x" } }), 1 });
    watchFolder("F1", m_inbox, { rule });
    auto options = quickOptions();
    options.fileSystem = &volumes;
    start(options, fakeRuleEngine(volumes));
    m_coordinator->add(m_inbox);

    writeFile(m_inbox + "/a.pdf", "a");
    writeFile(m_inbox + "/gone.pdf", "gone");
    ASSERT_TRUE(m_log.waitUntil([&] { return m_log.volumeEvents().size() == 2; }));
    EXPECT_EQ(m_log.volumeEvents()[0], (VolumeUnavailableEvent { { "Backup", "Photos" }, { "Archive" }, true }));
    std::filesystem::remove(m_inbox + "/gone.pdf");

    volumes.mount("Photos");
    m_coordinator->volumeDidMount(m_temp / "media/Photos");
    volumes.mount("Backup");
    m_coordinator->volumeDidMount(m_temp / "media/Backup");
    sync();
    EXPECT_EQ(m_log.runCount(m_inbox + "/a.pdf"), 2u);
    EXPECT_EQ(m_log.runCount(m_inbox + "/gone.pdf"), 1u) << "a deleted item is not retried";
    EXPECT_TRUE(std::filesystem::exists(m_temp / "media/Photos/x/a.pdf"));
}

// What is recorded after a run is the item that was run. A file that takes
// the path of an item the run has just moved away is another item, and it
// runs when its own events settle.
TEST_F(CoordinatorTest, FileArrivingWhereARunJustMovedAnItemFromIsRun)
{
    watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", m_outbox) });
    const auto path = m_inbox + "/a.pdf";
    std::atomic<bool> replaced = false;
    start(quickOptions(),
        [engine = engine(), &replaced, path](const std::string& runPath, int64_t depth, const std::vector<Rule>& rules,
            const std::string& batchId, const std::optional<std::string>& root) {
            auto result = engine(runPath, depth, rules, batchId, root);
            // Right after the move, before the run is recorded.
            if (runPath == path && !replaced.exchange(true))
                writeFile(path, "the next invoice, a little longer");
            return result;
        });
    m_coordinator->add(m_inbox);

    writeFile(path, "invoice");
    ASSERT_TRUE(m_log.waitUntil([&] { return m_log.runCount(path) == 2; }));
    EXPECT_TRUE(std::filesystem::exists(m_outbox + "/a.pdf"));
    // The second file finds the first at the destination: its run is
    // recorded as failed, and it stays where it arrived.
    const auto rows = history();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(countWithStatus(rows, HistoryStatus::failed), 1u);
    EXPECT_TRUE(std::filesystem::exists(path));
}
