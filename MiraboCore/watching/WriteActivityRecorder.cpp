#include "watching/WriteActivityRecorder.h"

#include "watching/PathPrefix.h"

#include <algorithm>
#include <vector>

namespace mirabo {

bool WriteActivityRecorder::isWriting(const Activity& activity)
{
    // A file linked into place after being written unnamed (O_TMPFILE) was
    // created without an open under its name, and its writer's close is
    // reported under another: only an open seen can keep it busy.
    return activity.written && activity.openCount > 0;
}

bool WriteActivityRecorder::isBusy(std::string_view path) const
{
    std::lock_guard lock(m_mutex);
    if (const auto found = m_files.find(path); found != m_files.end() && isWriting(found->second))
        return true;
    std::string inside(path);
    inside += '/';
    for (auto it = m_files.lower_bound(inside); it != m_files.end() && it->first.starts_with(inside); ++it) {
        if (isWriting(it->second))
            return true;
    }
    return false;
}

void WriteActivityRecorder::noteOpened(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    ++m_files[path].openCount;
}

void WriteActivityRecorder::noteWriting(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_files[path].written = true;
}

void WriteActivityRecorder::noteModified(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    if (const auto found = m_files.find(path); found != m_files.end() && found->second.openCount > 0)
        found->second.written = true;
}

void WriteActivityRecorder::noteClosed(const std::string& path, bool afterWriting)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_files.find(path);
    if (found == m_files.end())
        return;
    found->second.openCount = std::max(found->second.openCount - 1, 0);
    // With no descriptor left open nobody can still be writing it.
    if (afterWriting || found->second.openCount == 0)
        m_files.erase(found);
}

void WriteActivityRecorder::noteGone(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    // "/a" sorts before "/a/..." but "/a!" sorts between them, so walk on
    // until an entry is neither the path nor below it.
    for (auto it = m_files.lower_bound(path); it != m_files.end();) {
        if (isSameOrBelow(it->first, path))
            it = m_files.erase(it);
        else if (it->first.starts_with(path))
            ++it;
        else
            break;
    }
}

void WriteActivityRecorder::noteMoved(const std::string& from, const std::string& to)
{
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<std::string, Activity>> moved;
    for (auto it = m_files.lower_bound(from); it != m_files.end();) {
        if (isSameOrBelow(it->first, from)) {
            moved.emplace_back(to + it->first.substr(from.size()), it->second);
            it = m_files.erase(it);
        } else if (it->first.starts_with(from)) {
            ++it;
        } else {
            break;
        }
    }
    // A rename over an existing file replaces it, and its record with it.
    for (auto& [path, activity] : moved)
        m_files.insert_or_assign(std::move(path), activity);
}

std::vector<std::string> WriteActivityRecorder::noteEventsLost(const std::set<std::string, std::less<>>& openForWriting)
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> released;
    for (auto it = m_files.begin(); it != m_files.end();) {
        if (openForWriting.contains(it->first)) {
            ++it;
            continue;
        }
        // Whatever opens of it were counted, no descriptor is open for
        // writing now; a reader still holding it open cannot change it.
        if (isWriting(it->second))
            released.push_back(it->first);
        it = m_files.erase(it);
    }
    for (const auto& path : openForWriting) {
        auto& activity = m_files[path];
        activity.written = true;
        activity.openCount = std::max(activity.openCount, 1);
    }
    return released;
}

} // namespace mirabo
