#pragma once

#include "platform/Executor.h"

#include <QObject>

#include <map>

class QTimer;

namespace mirabo {

// The core's executor on a Qt thread's event loop: tasks run on the thread
// that owns this object, from its timers. The view model's delays go through
// it so that tests can swap in a ManualExecutor and step virtual time.
// Call it from its own thread only.
class TimerExecutor final : public QObject, public Executor {
    Q_OBJECT
public:
    explicit TimerExecutor(QObject* parent = nullptr);
    ~TimerExecutor() override;

    TaskId post(Task task) override;
    TaskId postAfter(Duration delay, Task task) override;
    bool cancel(TaskId id) override;
    TimePoint now() const override { return Clock::now(); }

private:
    std::map<TaskId, QTimer*> m_timers;
    TaskId m_lastId = 0;
};

} // namespace mirabo
