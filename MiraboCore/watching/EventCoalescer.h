#pragma once

#include "platform/Executor.h"
#include "watching/FileWatcherEvent.h"

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace mirabo {

// Paces the watcher's deliveries: the first event after a quiet period goes
// out at once, so a single new file is handled without delay, and the rest of
// a burst is gathered for one latency window and handed over in one batch,
// without repeats. Use it only on its executor, which must be serial.
class EventCoalescer {
public:
    using Deliver = std::function<void(const std::vector<FileWatcherEvent>&)>;

    EventCoalescer(Executor& executor, Executor::Duration latency, Deliver deliver);

    void add(const std::vector<FileWatcherEvent>& events);

private:
    void flush();
    std::vector<FileWatcherEvent> takePending();
    void appendNew(const std::vector<FileWatcherEvent>& events);

    Executor& m_executor;
    Executor::Duration m_latency;
    Deliver m_deliver;
    bool m_windowOpen = false;
    std::vector<FileWatcherEvent> m_pending;
    // The events of m_pending, for finding repeats in large bursts.
    std::unordered_set<std::string> m_pendingKeys;
    // Last, so that a pending flush never runs on a destroyed coalescer.
    TaskGroup m_tasks;
};

} // namespace mirabo
