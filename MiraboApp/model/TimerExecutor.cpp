/*
 * Gives each posted task its own single-shot QTimer, held in a map by id until it fires or is
 * cancelled.
 */
#include "model/TimerExecutor.h"

#include <QTimer>

#include <chrono>

namespace mirabo {

TimerExecutor::TimerExecutor(QObject* parent)
    : QObject(parent)
{
}

TimerExecutor::~TimerExecutor() = default;

Executor::TaskId TimerExecutor::post(Task task)
{
    return postAfter(Duration::zero(), std::move(task));
}

Executor::TaskId TimerExecutor::postAfter(Duration delay, Task task)
{
    const TaskId id = ++m_lastId;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // Banner lives and notice windows are short; coarse timers could stretch
    // them by 5%.
    timer->setTimerType(Qt::PreciseTimer);
    // Rounds up so that no delay is cut short: 1.2 ms waits 2 ms, a negative delay 0.
    timer->setInterval(std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, Duration::zero())));
    connect(timer, &QTimer::timeout, this, [this, id, timer, task = std::move(task)] {
        // The id goes first, so a task that cancels itself gets false; deleteLater keeps this
        // lambda alive until the task returns.
        m_timers.erase(id);
        timer->deleteLater();
        task();
    });
    m_timers.emplace(id, timer);
    timer->start();
    return id;
}

bool TimerExecutor::cancel(TaskId id)
{
    const auto found = m_timers.find(id);
    if (found == m_timers.end())
        return false;
    delete found->second;
    m_timers.erase(found);
    return true;
}

} // namespace mirabo
