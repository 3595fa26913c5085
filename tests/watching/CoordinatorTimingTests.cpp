#include "CoordinatorFixture.h"

#include "watching/InotifyDecoder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

using namespace mirabo;
using namespace mirabo::test;
using namespace std::chrono_literals;

namespace {

// Settling in virtual time: the real watcher posts its events to a manual
// executor, and the test moves the clock.
class CoordinatorTimingTest : public CoordinatorTest {
protected:
    CoordinatorTimingTest()
        : CoordinatorTest(GroupClock::manual)
    {
    }
    // The coordinator goes before the executors it posts to.
    ~CoordinatorTimingTest() override { m_coordinator.reset(); }

    void startManual(RuleRunner runner = {})
    {
        watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", m_outbox) });
        WatcherCoordinatorOptions options;
        options.settleInterval = 1s;
        options.maxStalledInterval = 60s;
        options.executor = &m_observedManual;
        options.watcherLatency = 20ms;
        start(options, std::move(runner));
        m_coordinator->add(m_inbox);
        m_executor.runUntilIdle();
    }

    // Moves a finished file in, so that no writer is ever seen on it, and
    // lets the coordinator take the event.
    void arrive(const std::string& name, const std::string& contents)
    {
        const auto staged = m_temp / ("staged-" + name);
        writeFile(staged, contents);
        // Counted before the rename: the watcher may post its event before
        // this thread looks again, and a count taken after would wait for a
        // task that never comes.
        const auto armed = m_executor.pendingCount();
        std::filesystem::rename(staged, m_inbox + "/" + name);
        takeEvent(armed);
    }

    // Creates the file and writes to it, holding it open, and lets the
    // coordinator take the event. -1 when the file could not be made.
    int startWriting(const std::string& file, const std::string& contents)
    {
        const auto armed = m_executor.pendingCount();
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
            return -1;
        takeEvent(armed);
        return fd;
    }

    // Armed checks are pending too: waits for one task more than the
    // `armed` counted before the change that posts it.
    void takeEvent(size_t armed)
    {
        ASSERT_TRUE(m_executor.waitForPending(20s, armed + 1));
        m_executor.runUntilIdle();
    }

    // Checks run exactly `delay` after the previous one: none before, one then.
    void expectCheckAfter(Executor::Duration delay)
    {
        EXPECT_EQ(m_executor.advance(delay - 1ms), 0u) << "early check";
        EXPECT_EQ(m_executor.advance(1ms), 1u) << "no check when due";
    }

    ManualExecutor m_executor;
    ObservedExecutor m_observedManual { m_log, m_executor };
};

} // namespace

TEST_F(CoordinatorTimingTest, BusyItemIsCheckedLessOftenUpToTheCapAndAfterAChangeAsOftenAgain)
{
    startManual();
    // An empty file beside its partial download counts as still arriving.
    writeFile(m_inbox + "/a.pdf.part", "partial");
    arrive("a.pdf", "");

    for (const auto seconds : { 1, 2, 4, 8, 16, 32, 60, 60 })
        expectCheckAfter(std::chrono::seconds(seconds));
    EXPECT_EQ(m_log.runCount(), 0u);

    // A change of its time brings the next check back to one interval. Both
    // times are set: a change of the modification time alone is reported
    // like a write, and no close would ever follow it.
    const timespec times[2] = { { 1'600'000'000, 0 }, { 1'600'000'000, 0 } };
    ASSERT_EQ(utimensat(AT_FDCWD, (m_inbox + "/a.pdf").c_str(), times, 0), 0);
    expectCheckAfter(60s);
    for (const auto seconds : { 1, 2, 4 })
        expectCheckAfter(std::chrono::seconds(seconds));

    std::filesystem::remove(m_inbox + "/a.pdf.part");
    expectCheckAfter(8s);
    EXPECT_EQ(m_log.runCount(m_inbox + "/a.pdf"), 1u);
}

TEST_F(CoordinatorTimingTest, WritersCloseRestartsTheWaitFromTheClose)
{
    startManual();
    const auto file = m_inbox + "/a.pdf";
    const int fd = startWriting(file, "first");
    ASSERT_GE(fd, 0);

    // Held open: checked at 1 s, then backing off; the next check is due at
    // 7 or 8 s, depending on whether the first one saw the write.
    m_executor.advance(4500ms);
    EXPECT_EQ(m_log.runCount(), 0u);

    auto armed = m_executor.pendingCount();
    ASSERT_EQ(write(fd, "second", 6), 6);
    ASSERT_EQ(close(fd), 0);
    takeEvent(armed);
    // One interval after the close, not at the back-off step in progress,
    // and not before.
    expectCheckAfter(1s);
    EXPECT_EQ(m_log.runCount(file), 1u);
    EXPECT_TRUE(std::filesystem::exists(m_outbox + "/a.pdf"));

    // The check armed before the close finds nothing more to do.
    m_executor.advance(10s);
    EXPECT_EQ(m_log.runCount(), 1u);
}

TEST_F(CoordinatorTimingTest, ItemTheEngineDefersIsSettledAgainAndNotRecorded)
{
    int calls = 0;
    startManual([&, engine = engine()](const std::string& path, int64_t depth, const std::vector<Rule>& rules,
                    const std::string& batchId, const std::optional<std::string>& root) {
        if (++calls == 1)
            return RuleRunResult { {}, {}, true, std::nullopt };
        return engine(path, depth, rules, batchId, root);
    });
    arrive("a.pdf", "invoice");

    m_executor.advance(1s);
    ASSERT_EQ(m_log.runCount(), 1u);
    EXPECT_FALSE(stateOf(m_inbox + "/a.pdf").has_value());
    EXPECT_TRUE(history().empty());

    // Looked at again, after the first back-off step.
    m_executor.advance(2s - 1ms);
    EXPECT_EQ(m_log.runCount(), 1u);
    m_executor.advance(1ms);
    EXPECT_EQ(m_log.runCount(), 2u);
    EXPECT_EQ(history().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(m_outbox + "/a.pdf"));
}

TEST_F(CoordinatorTimingTest, CheckLeftFromAnEarlierWaitDoesNotSettleANewerOne)
{
    startManual();
    arrive("a.pdf", "invoice");
    m_executor.advance(500ms);

    // The wait is dropped with its root; the root comes back and the same
    // path arrives again half a second later than the first time.
    m_coordinator->remove(m_inbox);
    m_executor.runUntilIdle();
    m_coordinator->add(m_inbox);
    m_executor.runUntilIdle();
    const auto armed = m_executor.pendingCount();
    std::filesystem::rename(m_inbox + "/a.pdf", m_temp / "away.pdf");
    std::filesystem::rename(m_temp / "away.pdf", m_inbox + "/a.pdf");
    takeEvent(armed);

    m_executor.advance(500ms);
    EXPECT_EQ(m_log.runCount(), 0u) << "settled by the first wait's check";
    m_executor.advance(500ms);
    EXPECT_EQ(m_log.runCount(), 1u);
}

TEST_F(CoordinatorTimingTest, RemovingTheRootDropsWhatSettlesUnderIt)
{
    startManual();
    arrive("a.pdf", "invoice");
    m_coordinator->remove(m_inbox);
    m_executor.runUntilIdle();
    m_executor.advance(10s);
    EXPECT_EQ(m_log.runCount(), 0u);
    EXPECT_FALSE(stateOf(m_inbox + "/a.pdf").has_value());
}

// The store's timer may store the watcher's items while the watcher is
// still busy with other work: readers on a connection of their own (the
// rule statistics) are told of them once stored all the same.
TEST_F(CoordinatorTimingTest, ItemsTheStoresTimerStoredAreToldOfAgainWhenTheWorkPauses)
{
    startManual();
    arrive("a.pdf", "invoice");
    m_executor.advance(1s);
    ASSERT_EQ(m_log.runCount(m_inbox + "/a.pdf"), 1u);
    ASSERT_EQ(m_log.historyRecorded(), 1);

    m_groupClock.advance(WaitingItems::groupAge);
    const auto reader = Database::openReadOnly(m_temp / "mirabo.db");
    EXPECT_EQ(reader->history().count(std::nullopt), 1);
    m_executor.advance(50ms);
    EXPECT_EQ(m_log.historyRecorded(), 2);
}

TEST(WatcherActivitySummary, CountsAppliedRowsDistinctFilesAndSortedRuleNames)
{
    const auto row = [](const std::string& path, const std::string& rule, HistoryStatus status) {
        HistoryEntry entry;
        entry.originalPath = path;
        entry.ruleName = rule;
        entry.status = status;
        return entry;
    };
    struct Case {
        std::vector<HistoryEntry> entries;
        std::optional<WatcherActivitySummary> expected;
    };
    const std::vector<Case> cases {
        { {}, std::nullopt },
        { { row("/in/a", "Tag", HistoryStatus::failed), row("/in/a", "Move", HistoryStatus::skipped) }, std::nullopt },
        // A tag and then a move of one file: two actions, one file.
        { { row("/in/a", "Tag", HistoryStatus::applied), row("/in/a", "Move", HistoryStatus::applied) },
            WatcherActivitySummary { 2, 1, { "Move", "Tag" } } },
        { { row("/in/b", "b", HistoryStatus::applied), row("/in/c", "B", HistoryStatus::applied),
              row("/in/d", "b", HistoryStatus::failed) },
            WatcherActivitySummary { 2, 2, { "B", "b" } } },
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(WatcherCoordinator::activitySummary(cases[i].entries), cases[i].expected) << i;
}

TEST_F(CoordinatorTimingTest, AfterAnOverflowOnlyFilesStillOpenForWritingAreHeldBack)
{
    startManual();
    auto& watcher = m_coordinator->fileWatcher();
    // a.pdf: its writer was seen opening and writing it, and its close was
    // lost with the overflow. The records go in as the kernel would give
    // them; the inbox is the inotify instance's first watch.
    const auto gone = m_inbox + "/a.pdf";
    arrive("a.pdf", "invoice");
    watcher.injectKernelEvents(
        encodeInotifyEvent({ 1, IN_OPEN, 0, "a.pdf" }) + encodeInotifyEvent({ 1, IN_MODIFY, 0, "a.pdf" }));
    ASSERT_TRUE(watcher.writeActivity().isBusy(gone));
    // b.pdf: its writer still holds it open.
    const auto open = m_inbox + "/b.pdf";
    const int fd = startWriting(open, "partial");
    ASSERT_GE(fd, 0);

    // Both held back long enough for the checks to back off.
    m_executor.advance(20s);
    EXPECT_EQ(m_log.runCount(), 0u);

    // The overflow: a rescan of the root, and a.pdf released by the process
    // table.
    auto armed = m_executor.pendingCount();
    watcher.injectKernelEvents(encodeInotifyEvent({ -1, IN_Q_OVERFLOW, 0, "" }));
    ASSERT_TRUE(m_executor.waitForPending(20s, armed + 2));
    m_executor.runUntilIdle();
    EXPECT_FALSE(watcher.writeActivity().isBusy(gone));
    EXPECT_TRUE(watcher.writeActivity().isBusy(open));
    m_executor.advance(1s + 2s);
    EXPECT_EQ(m_log.runCount(gone), 1u) << "within the settle interval and 2 s after the overflow";
    EXPECT_EQ(m_log.runCount(open), 0u) << "still open for writing";

    armed = m_executor.pendingCount();
    ASSERT_EQ(close(fd), 0);
    takeEvent(armed);
    m_executor.advance(1s + 2s);
    EXPECT_EQ(m_log.runCount(open), 1u);
    EXPECT_TRUE(std::filesystem::exists(m_outbox + "/a.pdf"));
    EXPECT_TRUE(std::filesystem::exists(m_outbox + "/b.pdf"));
}

// The group an item's record completes holds the history of the items before
// it. When the store refuses that group, the watcher stops its rules and
// says so, as when the item's own history is refused, rather than go on
// moving files whose history waits in vain.
TEST_F(CoordinatorTimingTest, GroupRefusedWhenALaterItemIsRecordedStopsTheRules)
{
    watchFolder("F1", m_inbox, { moveRule("R1", "F1", "Invoices", "pdf", m_outbox) });
    WatcherCoordinatorOptions options;
    // Run at once, so that virtual time never reaches the commit the first
    // item schedules: the later item's record is what stores the group.
    options.settleInterval = 0s;
    options.executor = &m_observedManual;
    options.watcherLatency = 20ms;
    start(options);
    m_coordinator->add(m_inbox);
    m_executor.runUntilIdle();

    arrive("a.pdf", "invoice");
    ASSERT_EQ(m_log.runCount(m_inbox + "/a.pdf"), 1u);
    ASSERT_TRUE(std::filesystem::exists(m_outbox + "/a.pdf"));
    m_db.withLock([](Database& db) {
        db.connection().exec("CREATE TRIGGER refuse BEFORE INSERT ON action_history"
                             " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    });
    // The store's timer finds the group due and is refused; the next
    // record is where the watcher learns it.
    m_groupClock.advance(WaitingItems::groupAge);
    arrive("notes.txt", "no rule wants this");
    ASSERT_EQ(m_log.runCount(m_inbox + "/notes.txt"), 1u);
    EXPECT_EQ(m_log.unsavedHistory(), std::vector<std::string> { "database or disk is full" });

    arrive("b.pdf", "invoice");
    EXPECT_EQ(m_log.runCount(m_inbox + "/b.pdf"), 0u);
    EXPECT_TRUE(std::filesystem::exists(m_inbox + "/b.pdf"));
}
