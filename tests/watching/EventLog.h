/*
 * Both kinds of entry, events and error messages, are appended under one mutex and announced
 * through one condition variable. Waiting methods re-check their condition over the whole history
 * at each wakeup, so something recorded before the wait began still satisfies it. The reading
 * methods return copies or counts, which stay valid while other threads go on adding.
 */
#pragma once

#include "watching/FileWatcherEvent.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mirabo::test {

// Records what a watcher delivers, from whichever thread, and lets a test
// wait for an expected event with a generous bound instead of sleeping.
class EventLog {
public:
    // Only a wait that fails takes this long; a satisfied one returns at once.
    static constexpr auto generousTimeout = std::chrono::seconds(20);

    void add(const FileWatcherEvent& event)
    {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
        }
        // Wakes all waiters, since those for events and those for errors share the variable; the
        // lock is already released, so they needn't block on it.
        m_changed.notify_all();
    }
    void addError(const std::string& message)
    {
        {
            std::lock_guard lock(m_mutex);
            m_errors.push_back(message);
        }
        m_changed.notify_all();
    }

    // The predicate runs with m_mutex held, so it must use the vector it is given: calling
    // events() or count() from it would lock the mutex twice. Returns false on timeout.
    bool waitUntil(const std::function<bool(const std::vector<FileWatcherEvent>&)>& done)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, generousTimeout, [&] { return done(m_events); });
    }
    // An arrival at the path, whether or not it was a move within the tree.
    bool waitForArrival(const std::string& path)
    {
        return waitUntil([&](const auto& events) {
            return std::any_of(events.begin(), events.end(), [&](const FileWatcherEvent& event) {
                return event.kind == FileWatcherEvent::Kind::pathArrived && event.path == path;
            });
        });
    }
    bool waitForError()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, generousTimeout, [&] { return !m_errors.empty(); });
    }

    std::vector<FileWatcherEvent> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<std::string> errors() const
    {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }
    std::size_t count(const FileWatcherEvent& event) const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::count(m_events.begin(), m_events.end(), event));
    }
    // Paths of events at or below a folder.
    std::vector<std::string> pathsUnder(const std::string& folder) const
    {
        std::vector<std::string> paths;
        for (const auto& event : events()) {
            // The added slash keeps siblings out: "/w/a" matches "/w/a/f" but not "/w/ab". Pass
            // the folder without a trailing slash.
            if (event.path == folder || event.path.starts_with(folder + "/"))
                paths.push_back(event.path);
        }
        return paths;
    }

    static bool contains(const std::vector<FileWatcherEvent>& events, const FileWatcherEvent& event)
    {
        return std::find(events.begin(), events.end(), event) != events.end();
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<FileWatcherEvent> m_events;
    std::vector<std::string> m_errors;
};

} // namespace mirabo::test
