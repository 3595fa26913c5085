#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace mirabo {

// Where background work runs. The watcher delivers its events on one, the
// coordinator keeps all its state on one, and tests swap in ManualExecutor so
// that waits of many seconds take no real time.
class Executor {
public:
    using Task = std::function<void()>;
    using Clock = std::chrono::steady_clock;
    using Duration = Clock::duration;
    using TimePoint = Clock::time_point;

    // Identifies a posted task for cancel(). Zero means the executor refused the
    // task because it has stopped.
    using TaskId = std::uint64_t;

    virtual ~Executor() = default;

    // Runs the task after every task already due. Tasks must not throw.
    virtual TaskId post(Task task) = 0;
    // Runs the task once the executor's clock reaches now() + delay; tasks that
    // fall due together run in the order they were posted.
    virtual TaskId postAfter(Duration delay, Task task) = 0;
    // Removes a task that has not started. False when it already ran, is
    // running, or was never posted.
    virtual bool cancel(TaskId id) = 0;
    // The executor's own clock: the steady clock, or virtual time in tests.
    virtual TimePoint now() const = 0;
};

// The pending tasks of an executor, earliest due first and, for equal due
// times, in posting order. Not synchronised; its executor holds the lock.
class TimedTaskQueue {
public:
    struct Entry {
        Executor::TimePoint due;
        Executor::Task task;
    };

    Executor::TaskId push(Executor::TimePoint due, Executor::Task task);
    bool cancel(Executor::TaskId id);
    std::optional<Executor::TimePoint> nextDue() const;
    // Takes out the first task due at or before the limit.
    std::optional<Entry> popDue(Executor::TimePoint limit);
    std::size_t size() const { return m_tasks.size(); }

private:
    struct Key {
        Executor::TimePoint due;
        Executor::TaskId id;
        bool operator<(const Key& other) const { return due != other.due ? due < other.due : id < other.id; }
    };

    std::map<Key, Executor::Task> m_tasks;
    std::unordered_map<Executor::TaskId, Executor::TimePoint> m_dueById;
    Executor::TaskId m_lastId = 0;
};

// Cancels a family of tasks at once by generation. An owner wraps every task it
// posts; cancelPending() makes every wrapped task not yet started do nothing,
// and close() also waits for a wrapped task that is running on another thread.
// This is how an object that posts to an executor it does not own makes sure
// no task of it runs after its destructor: the group is its last member.
class TaskGroup {
public:
    TaskGroup();
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    Executor::Task wrap(Executor::Task task) const;
    void cancelPending();
    // Cancels everything for good. Called from inside one of its own tasks it
    // does not wait for that task (which would never end).
    void close();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// What stop() does with tasks that have not run.
enum class PendingTasks {
    // Forget them.
    drop,
    // Run the ones already due, in order. Timers not due yet are dropped:
    // waiting for them would make shutdown as slow as the longest back-off.
    drain,
};

// One thread running immediate and delayed tasks in order on the steady clock.
// The destructor stops it (dropping what is pending) and joins the thread.
class SerialExecutor final : public Executor {
public:
    SerialExecutor();
    ~SerialExecutor() override;
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    TaskId post(Task task) override;
    TaskId postAfter(Duration delay, Task task) override;
    bool cancel(TaskId id) override;
    TimePoint now() const override { return Clock::now(); }

    // Refuses new tasks, settles the pending ones as asked and joins the
    // thread. Later calls do nothing. Must not be called from one of its tasks.
    void stop(PendingTasks pending);
    bool isCurrentThread() const;

private:
    TaskId schedule(TimePoint due, Task task);
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    TimedTaskQueue m_tasks;
    bool m_stopping = false;
    PendingTasks m_pendingOnStop = PendingTasks::drop;
    std::thread m_thread;
};

// Virtual time for tests: nothing runs until the test says so. Tasks may be
// posted from any thread; they run on the thread that calls the run methods.
class ManualExecutor final : public Executor {
public:
    ManualExecutor() = default;

    TaskId post(Task task) override;
    TaskId postAfter(Duration delay, Task task) override;
    bool cancel(TaskId id) override;
    TimePoint now() const override;

    // Runs every task due at the current virtual time, including those that
    // they post for now. Returns how many ran.
    std::size_t runUntilIdle();
    // Moves virtual time forward, running each task at its own due time in
    // order, then leaves the clock at now() + by.
    std::size_t advance(Duration by);
    std::size_t pendingCount() const;
    // Waits (really) until at least `count` tasks are pending, for tasks
    // posted by another thread such as the watcher's reader. False when the
    // timeout passed first.
    bool waitForPending(std::chrono::milliseconds timeout, std::size_t count = 1) const;
    // Waits (really) until a task is due at the current virtual time, such as
    // one that another thread posted; timers still ahead do not count. False
    // when the timeout passed first.
    bool waitForDue(std::chrono::milliseconds timeout) const;

private:
    TaskId schedule(Duration delay, Task task);
    bool runOneDueBy(TimePoint limit);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_posted;
    TimedTaskQueue m_tasks;
    TimePoint m_now {};
};

} // namespace mirabo
