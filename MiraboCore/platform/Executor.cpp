/*
 * Runs queued closures in order of due time and posting, either on a dedicated thread against the
 * steady clock or on the caller's thread against virtual time. Both executors keep their pending
 * work in a TimedTaskQueue, touch it only under their own mutex, and release that mutex before
 * calling a task, so a task can post or cancel. TaskGroup works independently of them: it wraps a
 * closure with a check made when the closure starts, so cancelled work stays queued but does
 * nothing.
 */
#include "platform/Executor.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace mirabo {

Executor::TaskId TimedTaskQueue::push(Executor::TimePoint due, Executor::Task task)
{
    // Ids start at 1, which leaves 0 free to mean a refused task. They also break ties: two tasks
    // with the same due time sort by id, hence in posting order.
    const auto id = ++m_lastId;
    m_tasks.emplace(Key { due, id }, std::move(task));
    m_dueById.emplace(id, due);
    return id;
}

bool TimedTaskQueue::cancel(Executor::TaskId id)
{
    const auto found = m_dueById.find(id);
    if (found == m_dueById.end())
        return false;
    // The map is ordered by due time, so an id alone cannot find its task; the second map supplies
    // the other half of the key. Both must change together.
    m_tasks.erase(Key { found->second, id });
    m_dueById.erase(found);
    return true;
}

std::optional<Executor::TimePoint> TimedTaskQueue::nextDue() const
{
    if (m_tasks.empty())
        return std::nullopt;
    return m_tasks.begin()->first.due;
}

std::optional<TimedTaskQueue::Entry> TimedTaskQueue::popDue(Executor::TimePoint limit)
{
    if (m_tasks.empty() || m_tasks.begin()->first.due > limit)
        return std::nullopt;
    auto node = m_tasks.extract(m_tasks.begin());
    m_dueById.erase(node.key().id);
    return Entry { node.key().due, std::move(node.mapped()) };
}

// ---------------------------------------------------------------------------

struct TaskGroup::State {
    std::mutex mutex;
    std::condition_variable finished;
    std::uint64_t generation = 0;
    bool closed = false;
    // Threads now inside a task of this group, so that close() knows whom to
    // wait for and can tell when it is called from within a task.
    std::vector<std::thread::id> running;
};

TaskGroup::TaskGroup()
    : m_state(std::make_shared<State>())
{
}

TaskGroup::~TaskGroup()
{
    close();
}

Executor::Task TaskGroup::wrap(Executor::Task task) const
{
    // The generation is fixed when wrapping, not when running. A task wrapped at generation 0 does
    // nothing once cancelPending() has moved the group to 1, while one wrapped afterwards carries
    // 1 and runs.
    std::uint64_t generation;
    {
        std::lock_guard lock(m_state->mutex);
        generation = m_state->generation;
    }
    // The closure shares ownership of the state, so it can still make its check after the group is
    // destroyed.
    return [state = m_state, generation, task = std::move(task)]() {
        {
            std::lock_guard lock(state->mutex);
            if (state->closed || state->generation != generation)
                return;
            // Registering under the same lock as the check leaves no gap: close() either finds
            // this thread in the list and waits, or the task finds the group closed.
            state->running.push_back(std::this_thread::get_id());
        }
        // Signs the thread off in a destructor, so close() is released even when the task leaves
        // by an exception.
        struct Leave {
            State& state;
            ~Leave()
            {
                {
                    std::lock_guard lock(state.mutex);
                    // Removes one entry only, because a wrapped task that calls another from the
                    // same group lists its thread twice.
                    const auto self = std::find(state.running.begin(), state.running.end(), std::this_thread::get_id());
                    if (self != state.running.end())
                        state.running.erase(self);
                }
                state.finished.notify_all();
            }
        } leave { *state };
        task();
    };
}

void TaskGroup::cancelPending()
{
    std::lock_guard lock(m_state->mutex);
    ++m_state->generation;
}

void TaskGroup::close()
{
    std::unique_lock lock(m_state->mutex);
    m_state->closed = true;
    ++m_state->generation;
    const auto self = std::this_thread::get_id();
    // Entries of the calling thread are ignored, since waiting for them would deadlock. With this
    // thread and one other listed, it waits until the other has left; an empty list passes at
    // once.
    m_state->finished.wait(lock, [&] {
        return std::all_of(
            m_state->running.begin(), m_state->running.end(), [&](std::thread::id id) { return id == self; });
    });
}

// ---------------------------------------------------------------------------

SerialExecutor::SerialExecutor()
    : m_thread([this] { run(); })
{
}

SerialExecutor::~SerialExecutor()
{
    stop(PendingTasks::drop);
}

Executor::TaskId SerialExecutor::post(Task task)
{
    return schedule(Clock::now(), std::move(task));
}

Executor::TaskId SerialExecutor::postAfter(Duration delay, Task task)
{
    return schedule(Clock::now() + delay, std::move(task));
}

Executor::TaskId SerialExecutor::schedule(TimePoint due, Task task)
{
    TaskId id;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return 0;
        id = m_tasks.push(due, std::move(task));
    }
    m_wake.notify_one();
    return id;
}

bool SerialExecutor::cancel(TaskId id)
{
    std::lock_guard lock(m_mutex);
    return m_tasks.cancel(id);
}

bool SerialExecutor::isCurrentThread() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialExecutor::stop(PendingTasks pending)
{
    // A thread cannot join itself, so this is rejected before any state changes.
    if (isCurrentThread())
        throw std::logic_error("SerialExecutor::stop called from its own thread");
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_stopping = true;
        m_pendingOnStop = pending;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void SerialExecutor::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stopping) {
            if (m_pendingOnStop == PendingTasks::drain) {
                // The clock is read again on each pass, so a timer that falls due during draining
                // still runs. New posts are refused by now, so the queue can only shrink.
                while (auto entry = m_tasks.popDue(Clock::now())) {
                    lock.unlock();
                    entry->task();
                    entry.reset();
                    lock.lock();
                }
            }
            // Release what is left outside the lock: a task's captures may
            // own objects whose destructors post to this executor.
            TimedTaskQueue left = std::move(m_tasks);
            m_tasks = TimedTaskQueue();
            lock.unlock();
            return;
        }
        const auto next = m_tasks.nextDue();
        if (!next) {
            m_wake.wait(lock);
            continue;
        }
        if (*next > Clock::now()) {
            // A post or stop() ends this wait early, and the loop then looks at the queue afresh:
            // a task due in 1 s posted during a 10 s wait becomes the next deadline.
            m_wake.wait_until(lock, *next);
            continue;
        }
        auto entry = m_tasks.popDue(Clock::now());
        lock.unlock();
        entry->task();
        // Destroys the captures before locking again, as one whose destructor posts here would
        // otherwise block on the mutex this thread holds.
        entry.reset();
        lock.lock();
    }
}

// ---------------------------------------------------------------------------

Executor::TaskId ManualExecutor::post(Task task)
{
    return schedule(Duration::zero(), std::move(task));
}

Executor::TaskId ManualExecutor::postAfter(Duration delay, Task task)
{
    return schedule(delay, std::move(task));
}

Executor::TaskId ManualExecutor::schedule(Duration delay, Task task)
{
    TaskId id;
    {
        std::lock_guard lock(m_mutex);
        // A negative delay counts as zero, so nothing is queued before the current virtual time.
        id = m_tasks.push(m_now + std::max(delay, Duration::zero()), std::move(task));
    }
    m_posted.notify_all();
    return id;
}

bool ManualExecutor::cancel(TaskId id)
{
    std::lock_guard lock(m_mutex);
    return m_tasks.cancel(id);
}

Executor::TimePoint ManualExecutor::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

bool ManualExecutor::runOneDueBy(TimePoint limit)
{
    std::optional<TimedTaskQueue::Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        entry = m_tasks.popDue(limit);
        if (!entry)
            return false;
        // The clock moves to the task's due time before it runs, so delays it posts count from
        // there. It never moves backwards.
        m_now = std::max(m_now, entry->due);
    }
    entry->task();
    return true;
}

std::size_t ManualExecutor::runUntilIdle()
{
    std::size_t count = 0;
    while (runOneDueBy(now()))
        ++count;
    return count;
}

std::size_t ManualExecutor::advance(Duration by)
{
    // The target is fixed up front. From 0, advancing by 10 s with a task at 4 s that reposts
    // itself after 3 s runs it at 4, 7 and 10, and returns 3.
    const auto target = now() + by;
    std::size_t count = 0;
    while (runOneDueBy(target))
        ++count;
    std::lock_guard lock(m_mutex);
    m_now = std::max(m_now, target);
    return count;
}

std::size_t ManualExecutor::pendingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

bool ManualExecutor::waitForPending(std::chrono::milliseconds timeout, std::size_t count) const
{
    std::unique_lock lock(m_mutex);
    return m_posted.wait_for(lock, timeout, [&] { return m_tasks.size() >= count; });
}

bool ManualExecutor::waitForDue(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_posted.wait_for(lock, timeout, [&] {
        const auto next = m_tasks.nextDue();
        return next && *next <= m_now;
    });
}

} // namespace mirabo
