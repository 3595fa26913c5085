#include "model/RuleRunStatsLoader.h"

#include "platform/Executor.h"
#include "storage/Database.h"

#include <QPointer>

#include <utility>

namespace mirabo {

RuleRunStatsLoader::Reading RuleRunStatsLoader::read(Database& db, int64_t windowDays)
{
    try {
        return { db.withLock([windowDays](Database& locked) { return locked.history().ruleRunStats(windowDays); }),
            {} };
    } catch (const std::exception& error) {
        return { {}, std::string(error.what()) };
    }
}

RuleRunStatsLoader::RuleRunStatsLoader(Database& store, int64_t windowDays, Deliver deliver, Fail fail)
    : m_store(store)
    , m_windowDays(windowDays)
    , m_deliver(std::move(deliver))
    , m_fail(std::move(fail))
{
    const std::string path = store.connection().filePath();
    if (path.empty())
        return;
    try {
        m_reader = Database::openReadOnly(path);
    } catch (const std::exception&) {
        // Read on the calling thread, as a store in memory is.
        return;
    }
    m_worker = std::make_unique<SerialExecutor>();
}

RuleRunStatsLoader::~RuleRunStatsLoader()
{
    m_closing = true;
    if (m_worker) {
        // A reading of a large history would otherwise hold up quitting for
        // as long as it takes.
        m_reader->connection().interrupt();
        m_worker->stop(PendingTasks::drop);
    }
}

void RuleRunStatsLoader::request()
{
    if (!m_worker) {
        deliver(++m_started, read(m_store, m_windowDays));
        return;
    }
    if (m_running) {
        m_requestedAgain = true;
        return;
    }
    start();
}

void RuleRunStatsLoader::start()
{
    m_running = true;
    const int64_t reading = ++m_started;
    QPointer<RuleRunStatsLoader> self(this);
    m_worker->post([this, self, reading] {
        if (m_closing)
            return;
        auto result = read(*m_reader, m_windowDays);
        if (m_closing)
            return;
        // The destructor joins this thread before the object goes, so `this`
        // is still there to post to; a loader gone by the time the result is
        // handled drops it.
        QMetaObject::invokeMethod(
            this,
            [self, reading, result = std::move(result)]() mutable {
                if (self)
                    self->finish(reading, std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void RuleRunStatsLoader::finish(int64_t reading, Reading result)
{
    m_running = false;
    // The next reading starts before this result is handed on, so that a
    // request made while it is delivered waits for that one.
    if (std::exchange(m_requestedAgain, false))
        start();
    deliver(reading, std::move(result));
}

void RuleRunStatsLoader::deliver(int64_t reading, Reading result)
{
    if (reading <= m_delivered)
        return;
    m_delivered = reading;
    if (result.failure && m_fail)
        m_fail(*result.failure);
    else
        m_deliver(std::move(result.stats));
}

} // namespace mirabo
