#pragma once

#include "platform/Executor.h"
#include "platform/FileSystem.h"
#include "storage/Database.h"
#include "support/TempDir.h"
#include "watching/WatcherCoordinator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mirabo::test {

// A stand-in for the rule engine that does for real what the test rules ask:
// rules whose conditions are all "extension is <ext>" and whose actions are
// moves to a folder. A move to a folder on a missing volume fails the way
// the engine's does. The coordinator cannot tell it from RuleEngine::run.
RuleRunner fakeRuleEngine(const FileSystem& fs = FileSystem::standard());

// A move rule for one extension, as the rule editor would store it.
Rule moveRule(const std::string& id, const std::string& folderId, const std::string& name, const std::string& extension,
    const std::string& destination);

std::size_t countWithStatus(const std::vector<HistoryEntry>& entries, HistoryStatus status);

// What the coordinator did, from whichever thread, with bounded waits.
class CoordinatorLog {
public:
    static constexpr auto generousTimeout = std::chrono::seconds(20);

    struct Run {
        std::string path;
        Executor::Clock::time_point startedAt;
        Executor::Clock::time_point at;
        RuleRunResult result;
    };

    // The runner, with every call recorded after it returns.
    RuleRunner recording(RuleRunner runner);
    WatcherCoordinator::Callbacks callbacks();
    // Wakes the waiters. Called when a task of the coordinator has ended, so
    // that they never see a run half recorded.
    void taskEnded();

    // Checks `done` whenever a task of the coordinator has ended.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = generousTimeout);
    // True when `done` became true; false when the time passed first.
    bool waitForRuns(std::size_t count, std::chrono::milliseconds timeout = generousTimeout);
    std::size_t runCount() const;
    std::size_t runCount(const std::string& path) const;
    // Runs on the path that matched a rule: not put off, not a miss.
    std::size_t matchedRunCount(const std::string& path) const;
    std::vector<Run> runs() const;
    std::vector<WatcherActivitySummary> activity() const;
    std::vector<VolumeUnavailableEvent> volumeEvents() const;
    std::vector<std::string> errors() const;
    // Each root that went missing (false) or came back (true), in order.
    std::vector<std::pair<std::string, bool>> rootPresence() const;
    // The reasons given each time a run's history could not be stored.
    std::vector<std::string> unsavedHistory() const;
    int historyRecorded() const;

private:
    // Changes made during a task are shown once the task has ended.
    void update(std::function<void()> change)
    {
        std::lock_guard lock(m_mutex);
        m_unfinished.push_back(std::move(change));
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Run> m_runs;
    std::vector<WatcherActivitySummary> m_activity;
    std::vector<VolumeUnavailableEvent> m_volumeEvents;
    std::vector<std::string> m_errors;
    std::vector<std::pair<std::string, bool>> m_rootPresence;
    std::vector<std::string> m_unsavedHistory;
    int m_historyRecorded = 0;
    uint64_t m_tasksEnded = 0;
    std::vector<std::function<void()>> m_unfinished;
};

// The coordinator's executor, telling the log when each task has ended.
class ObservedExecutor final : public Executor {
public:
    ObservedExecutor(CoordinatorLog& log, Executor& inner)
        : m_log(log)
        , m_inner(inner)
    {
    }
    TaskId post(Task task) override { return m_inner.post(observed(std::move(task))); }
    TaskId postAfter(Duration delay, Task task) override { return m_inner.postAfter(delay, observed(std::move(task))); }
    bool cancel(TaskId id) override { return m_inner.cancel(id); }
    TimePoint now() const override { return m_inner.now(); }

private:
    Task observed(Task task)
    {
        return [this, task = std::move(task)] {
            task();
            m_log.taskEnded();
        };
    }

    CoordinatorLog& m_log;
    Executor& m_inner;
};

// A watched folder "in" with a database beside it, and a coordinator over
// them built by start().
class CoordinatorTest : public ::testing::Test {
protected:
    // What the store's waiting groups age by: its own timer on the steady
    // clock, or m_groupClock.
    enum class GroupClock { real, manual };

    explicit CoordinatorTest(GroupClock groupClock = GroupClock::real);
    ~CoordinatorTest() override;

    // Swap the fake for RuleEngine::run here to run these tests end to end.
    virtual RuleRunner engine() { return fakeRuleEngine(); }

    void watchFolder(const std::string& id, const std::string& path, const std::vector<Rule>& rules);
    void start(WatcherCoordinatorOptions options, RuleRunner runner = {});
    // Real-time options: settle 0.2 s, back-off capped at 1 s.
    WatcherCoordinatorOptions quickOptions();

    std::vector<HistoryEntry> history();
    std::optional<WatchedPathState> stateOf(const std::string& path);
    // Waits until an item created now has been run: everything the watcher
    // reported before it has been handled by then.
    void sync();

    TempDir m_temp;
    std::string m_inbox;
    std::string m_outbox;
    ManualExecutor m_groupClock;
    Database m_db;
    CoordinatorLog m_log;
    SerialExecutor m_serial;
    ObservedExecutor m_observed { m_log, m_serial };
    int m_markers = 0;
    std::unique_ptr<WatcherCoordinator> m_coordinator;
};

} // namespace mirabo::test
