/*
 * Delivers at once while no window is open, then gathers events until a timed flush hands them
 * over. A window closes only when a flush finds nothing gathered. With a latency of 100 ms, events
 * at 0, 30 and 60 ms go out at 0 and 100; the flush at 200 closes the window.
 */
#include "watching/EventCoalescer.h"

namespace mirabo {

EventCoalescer::EventCoalescer(Executor& executor, Executor::Duration latency, Deliver deliver)
    : m_executor(executor)
    , m_latency(latency)
    , m_deliver(std::move(deliver))
{
}

void EventCoalescer::appendNew(const std::vector<FileWatcherEvent>& events)
{
    for (const auto& event : events) {
        // The leading letter keeps an arrival and another kind of event for the same path apart.
        auto key = (event.kind == FileWatcherEvent::Kind::pathArrived ? 'a' : 'r') + event.path;
        if (m_pendingKeys.insert(std::move(key)).second)
            m_pending.push_back(event);
    }
}

void EventCoalescer::add(const std::vector<FileWatcherEvent>& events)
{
    if (events.empty())
        return;
    appendNew(events);
    if (m_windowOpen)
        return;
    auto batch = takePending();
    if (m_latency > Executor::Duration::zero()) {
        // Set before delivering, so that an add() made from within the handler gathers instead of
        // delivering again.
        m_windowOpen = true;
        m_executor.postAfter(m_latency, m_tasks.wrap([this] { flush(); }));
    }
    m_deliver(batch);
}

std::vector<FileWatcherEvent> EventCoalescer::takePending()
{
    auto batch = std::move(m_pending);
    m_pending.clear();
    m_pendingKeys.clear();
    return batch;
}

void EventCoalescer::flush()
{
    if (m_pending.empty()) {
        m_windowOpen = false;
        return;
    }
    // Still inside a burst: deliver what gathered and keep pacing.
    auto batch = takePending();
    m_executor.postAfter(m_latency, m_tasks.wrap([this] { flush(); }));
    m_deliver(batch);
}

} // namespace mirabo
