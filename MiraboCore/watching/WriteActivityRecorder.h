#pragma once

#include "platform/WriteActivityTracker.h"

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace mirabo {

// The write-activity tracker that the file watcher feeds: a file is busy from
// its creation or first write until the kernel reports the writer closed it.
// The watcher writes from its reader thread; readers ask from any thread.
class WriteActivityRecorder final : public WriteActivityTracker {
public:
    // True when the path, or anything below it, is being written: a folder
    // into which a download is still streaming is not ready either.
    bool isBusy(std::string_view path) const override;

    void noteWriting(const std::string& path);
    void noteClosed(const std::string& path);
    // The item (and, for a folder, everything in it) was deleted or left the
    // watched tree; its writers can no longer be seen.
    void noteGone(const std::string& path);
    // A rename keeps the writer: the close will be reported under the new name.
    void noteMoved(const std::string& from, const std::string& to);
    // After a lost-events overflow nothing recorded can be trusted.
    void clear();

private:
    mutable std::mutex m_mutex;
    std::set<std::string, std::less<>> m_busy;
};

} // namespace mirabo
