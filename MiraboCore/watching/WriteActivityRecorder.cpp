#include "watching/WriteActivityRecorder.h"

#include "watching/PathPrefix.h"

#include <vector>

namespace mirabo {

bool WriteActivityRecorder::isBusy(std::string_view path) const
{
    std::lock_guard lock(m_mutex);
    if (m_busy.contains(path))
        return true;
    std::string inside(path);
    inside += '/';
    const auto first = m_busy.lower_bound(inside);
    return first != m_busy.end() && first->starts_with(inside);
}

void WriteActivityRecorder::noteWriting(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_busy.insert(path);
}

void WriteActivityRecorder::noteClosed(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_busy.erase(path);
}

void WriteActivityRecorder::noteGone(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    // "/a" sorts before "/a/..." but "/a!" sorts between them, so walk on
    // until an entry is neither the path nor below it.
    for (auto it = m_busy.lower_bound(path); it != m_busy.end();) {
        if (isSameOrBelow(*it, path))
            it = m_busy.erase(it);
        else if (it->starts_with(path))
            ++it;
        else
            break;
    }
}

void WriteActivityRecorder::noteMoved(const std::string& from, const std::string& to)
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> moved;
    for (auto it = m_busy.lower_bound(from); it != m_busy.end();) {
        if (isSameOrBelow(*it, from)) {
            moved.push_back(to + it->substr(from.size()));
            it = m_busy.erase(it);
        } else if (it->starts_with(from)) {
            ++it;
        } else {
            break;
        }
    }
    m_busy.insert(moved.begin(), moved.end());
}

void WriteActivityRecorder::clear()
{
    std::lock_guard lock(m_mutex);
    m_busy.clear();
}

} // namespace mirabo
