/*
 * Checks two executors and the TaskGroup that can withdraw tasks given to them. ManualExecutor
 * runs tasks on the thread that drives it, with a clock the test moves through advance(), so due
 * times can be compared exactly. SerialExecutor runs them on a thread of its own, so these tests
 * hold that thread with a promise as a gate, queue their work, open the gate and read the outcome
 * from a Journal.
 */
#include "platform/Executor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace mirabo;
using namespace std::chrono_literals;

namespace {

// Only a failing test waits this long; the waits end as soon as their condition holds.
constexpr auto generousTimeout = 10s;

// Collects what tasks did, from whichever thread they ran on, and lets the
// test wait for a number of entries without sleeping.
class Journal {
public:
    void add(std::string entry)
    {
        {
            // The inner block releases the lock before the notification, so a woken waiter does
            // not run into it.
            std::lock_guard lock(m_mutex);
            m_entries.push_back(std::move(entry));
        }
        m_changed.notify_all();
    }
    bool waitForCount(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        // The condition is tested under the lock before waiting and after each wake-up, so entries
        // made earlier count and a spurious wake-up does no harm. Returns false on time-out.
        return m_changed.wait_for(lock, generousTimeout, [&] { return m_entries.size() >= count; });
    }
    std::vector<std::string> entries() const
    {
        std::lock_guard lock(m_mutex);
        // Returns a copy, as tasks may still be adding entries once the lock is released.
        return m_entries;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

} // namespace

TEST(ManualExecutor, DelayedTasksRunInDueOrderAtTheirOwnTime)
{
    ManualExecutor executor;
    std::vector<std::string> ran;
    std::vector<Executor::TimePoint> times;
    const auto start = executor.now();
    // The name is copied into the task, because this parameter is gone when the task runs. The two
    // lists are captured by reference and outlive it.
    auto record = [&](std::string name) {
        return [&, name] {
            ran.push_back(name);
            times.push_back(executor.now());
        };
    };
    executor.postAfter(2s, record("two seconds"));
    executor.postAfter(1s, record("one second, first"));
    executor.postAfter(1s, record("one second, second"));
    executor.post(record("now"));
    // A task posting a delayed task measures from its own due time.
    executor.postAfter(500ms, [&] { executor.postAfter(1s, record("posted at 0.5 s")); });

    // Runs only what is due now and leaves the clock alone, so the four delayed tasks stay.
    EXPECT_EQ(executor.runUntilIdle(), 1u);
    EXPECT_EQ(ran, (std::vector<std::string> { "now" }));
    // Four delayed tasks and the one posted by the task at 0.5 s. That one is due at 0.5 + 1 = 1.5
    // s, between the tasks at 1 s and 2 s, and so has to run in the same call.
    EXPECT_EQ(executor.advance(60s), 5u);
    EXPECT_EQ(ran,
        (std::vector<std::string> {
            "now", "one second, first", "one second, second", "posted at 0.5 s", "two seconds" }));
    // While a task runs, now() gives that task's due time and not the end of the advance.
    EXPECT_EQ(times, (std::vector<Executor::TimePoint> { start, start + 1s, start + 1s, start + 1500ms, start + 2s }));
    // The clock moves on to the full 60 s although the last task was due at 2 s.
    EXPECT_EQ(executor.now(), start + 60s);
    EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST(ManualExecutor, CancelByTokenAndByGeneration)
{
    ManualExecutor executor;
    std::vector<std::string> ran;
    TaskGroup group;

    const auto cancelled = executor.postAfter(1s, [&] { ran.push_back("cancelled"); });
    executor.postAfter(1s, [&] { ran.push_back("kept"); });
    // A wrapped task belongs to the generation current when it was wrapped. cancelPending() ends
    // that generation, so this task does nothing when its turn comes, while the one wrapped
    // afterwards runs.
    executor.post(group.wrap([&] { ran.push_back("old generation"); }));
    group.cancelPending();
    executor.post(group.wrap([&] { ran.push_back("new generation"); }));

    EXPECT_TRUE(executor.cancel(cancelled));
    // The token is used up by the first cancel.
    EXPECT_FALSE(executor.cancel(cancelled));
    executor.advance(2s);
    EXPECT_EQ(ran, (std::vector<std::string> { "new generation", "kept" }));

    // After close nothing of the group runs, whenever it was wrapped.
    const auto lateWrap = group.wrap([&] { ran.push_back("after close"); });
    // One task is wrapped and posted before close(), the other wrapped before but posted after it;
    // neither may add an entry.
    executor.post(group.wrap([&] { ran.push_back("before close"); }));
    group.close();
    executor.post(lateWrap);
    executor.runUntilIdle();
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_FALSE(executor.cancel(12345));
}

TEST(ManualExecutor, WaitForPendingSeesTasksPostedByAnotherThread)
{
    ManualExecutor executor;
    EXPECT_FALSE(executor.waitForPending(1ms));
    int ran = 0;
    // The other thread only posts. The task itself runs in runUntilIdle() on the test's thread, so
    // a plain int is enough.
    std::thread poster([&] { executor.post([&] { ++ran; }); });
    EXPECT_TRUE(executor.waitForPending(generousTimeout));
    poster.join();
    executor.runUntilIdle();
    EXPECT_EQ(ran, 1);
}

TEST(ManualExecutor, WaitForDueIgnoresTimersAheadAndSeesTasksPostedByAnotherThread)
{
    ManualExecutor executor;
    // A timer that is pending but not due, which waitForDue() has to pass over.
    executor.postAfter(1s, [] {});
    EXPECT_FALSE(executor.waitForDue(1ms)) << "the timer is not due yet";
    int ran = 0;
    std::thread poster([&] { executor.post([&] { ++ran; }); });
    EXPECT_TRUE(executor.waitForDue(generousTimeout));
    poster.join();
    // Counts only the posted task; the timer at 1 s stays queued.
    EXPECT_EQ(executor.runUntilIdle(), 1u);
    EXPECT_EQ(ran, 1);
}

TEST(SerialExecutor, RunsTasksInDueOrderThenPostingOrder)
{
    // Declared before the executor and so destroyed after it, because tasks hold a reference to
    // it.
    Journal journal;
    SerialExecutor executor;
    std::promise<void> gate;
    // A shared future can be copied, so the task keeps its own.
    auto opened = gate.get_future().share();
    // Hold the thread so that everything below is queued before anything runs.
    executor.post([opened] { opened.wait(); });
    for (int i = 0; i < 3; ++i)
        executor.post([&, i] { journal.add("task " + std::to_string(i)); });
    // Posted with the longer delay first, so running in posting order would fail.
    executor.postAfter(50ms, [&] { journal.add("timer 50 ms"); });
    executor.postAfter(10ms, [&] { journal.add("timer 10 ms"); });
    const auto cancelled = executor.postAfter(20ms, [&] { journal.add("cancelled"); });
    EXPECT_TRUE(executor.cancel(cancelled));
    gate.set_value();

    // Three tasks and two timers; the cancelled one must not be among them.
    ASSERT_TRUE(journal.waitForCount(5));
    EXPECT_EQ(
        journal.entries(), (std::vector<std::string> { "task 0", "task 1", "task 2", "timer 10 ms", "timer 50 ms" }));
}

TEST(SerialExecutor, StopDrainsDueTasksOrDropsThem)
{
    for (const auto policy : { PendingTasks::drain, PendingTasks::drop }) {
        Journal journal;
        SerialExecutor executor;
        std::promise<void> gate;
        auto opened = gate.get_future().share();
        std::promise<void> started;
        executor.post([&, opened] {
            started.set_value();
            opened.wait();
        });
        // Makes sure the first task is running and not merely queued, where stop() could drop it.
        started.get_future().wait();
        executor.post([&] { journal.add("queued"); });
        // Not due when stop() is called, so neither policy runs it.
        executor.postAfter(1h, [&] { journal.add("far timer"); });

        // Runs on another thread because stop() waits for the blocked task, and only this thread
        // can open the gate.
        auto stopping = std::async(std::launch::async, [&] { executor.stop(policy); });
        // Open the gate only once stop() has begun, which shows in refused
        // posts; the blocked task must finish before stop() can return.
        const auto deadline = std::chrono::steady_clock::now() + generousTimeout;
        // A refused post returns 0. Posts accepted before that add empty tasks, which leave
        // nothing in the journal.
        while (executor.post([] {}) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        gate.set_value();
        stopping.get();

        const auto expected
            = policy == PendingTasks::drain ? std::vector<std::string> { "queued" } : std::vector<std::string> {};
        EXPECT_EQ(journal.entries(), expected);
        EXPECT_EQ(executor.post([&] { journal.add("after stop"); }), 0u) << "a stopped executor refuses tasks";
        // Stopping a second time has to return and not hang.
        executor.stop(policy);
    }
}

TEST(SerialExecutor, TasksPostedFromATaskRunOnTheSameThread)
{
    Journal journal;
    SerialExecutor executor;
    executor.post([&] {
        journal.add(executor.isCurrentThread() ? "outer on executor" : "outer elsewhere");
        // Captures by reference, which is sound because journal and executor outlive the outer
        // task.
        executor.postAfter(1ms, [&] { journal.add(executor.isCurrentThread() ? "inner on executor" : "elsewhere"); });
    });
    ASSERT_TRUE(journal.waitForCount(2));
    EXPECT_EQ(journal.entries(), (std::vector<std::string> { "outer on executor", "inner on executor" }));
    EXPECT_FALSE(executor.isCurrentThread());
}

TEST(TaskGroup, CloseWaitsForARunningTaskButNotForItself)
{
    Journal journal;
    SerialExecutor executor;
    auto group = std::make_unique<TaskGroup>();
    std::promise<void> started;
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    executor.post(group->wrap([&, opened] {
        started.set_value();
        opened.wait();
        journal.add("task finished");
    }));
    started.get_future().wait();
    auto closing = std::async(std::launch::async, [&] {
        group->close();
        journal.add("close returned");
    });
    // It does not matter whether close() has begun by now: it either waits for the task or finds
    // it finished, and the order of entries is the same.
    gate.set_value();
    closing.get();
    EXPECT_EQ(journal.entries(), (std::vector<std::string> { "task finished", "close returned" }));

    // A task may close (or destroy) its own group without deadlocking.
    TaskGroup selfClosing;
    executor.post(selfClosing.wrap([&] {
        // Waiting here for all running tasks would mean waiting for this very one.
        selfClosing.close();
        journal.add("closed from inside");
    }));
    // Two entries from the first part and one from here.
    ASSERT_TRUE(journal.waitForCount(3));
}
