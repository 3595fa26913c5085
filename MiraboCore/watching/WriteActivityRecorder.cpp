#include "watching/WriteActivityRecorder.h"

#include "watching/PathPrefix.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace mirabo {

WriteActivityRecorder::WriteActivityRecorder(Clock::duration lostEventsTrust, std::function<Clock::time_point()> now)
    : m_lostEventsTrust(lostEventsTrust)
    , m_now(now ? std::move(now) : [] { return Clock::now(); })
{
}

bool WriteActivityRecorder::isWriting(const Activity& activity, Clock::time_point now) const
{
    // A file linked into place after being written unnamed (O_TMPFILE) was
    // created without an open under its name, and its writer's close is
    // reported under another: only an open seen can keep it busy.
    if (!activity.written || activity.openCount <= 0)
        return false;
    return !activity.unconfirmedSince || now - *activity.unconfirmedSince < m_lostEventsTrust;
}

WriteActivityRecorder::Activity& WriteActivityRecorder::confirmed(const std::string& path)
{
    auto& activity = m_files[path];
    activity.unconfirmedSince.reset();
    return activity;
}

bool WriteActivityRecorder::isBusy(std::string_view path) const
{
    const auto now = m_now();
    std::lock_guard lock(m_mutex);
    if (const auto found = m_files.find(path); found != m_files.end() && isWriting(found->second, now))
        return true;
    std::string inside(path);
    inside += '/';
    for (auto it = m_files.lower_bound(inside); it != m_files.end() && it->first.starts_with(inside); ++it) {
        if (isWriting(it->second, now))
            return true;
    }
    return false;
}

void WriteActivityRecorder::noteOpened(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    // A reader's open says nothing about a writer whose close may have been
    // lost; only a write or a new file confirms one.
    ++m_files[path].openCount;
}

void WriteActivityRecorder::noteWriting(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    confirmed(path).written = true;
}

void WriteActivityRecorder::noteModified(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    if (const auto found = m_files.find(path); found != m_files.end() && found->second.openCount > 0) {
        found->second.written = true;
        found->second.unconfirmedSince.reset();
    }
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

void WriteActivityRecorder::noteOpenForWriting(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    auto& activity = confirmed(path);
    activity.written = true;
    activity.openCount = std::max(activity.openCount, 1);
}

void WriteActivityRecorder::noteEventsLost()
{
    const auto now = m_now();
    std::lock_guard lock(m_mutex);
    for (auto it = m_files.begin(); it != m_files.end();) {
        struct stat info { };
        if (::lstat(it->first.c_str(), &info) != 0) {
            it = m_files.erase(it);
            continue;
        }
        if (!it->second.unconfirmedSince)
            it->second.unconfirmedSince = now;
        ++it;
    }
}

} // namespace mirabo
