#pragma once

#include "platform/WriteActivityTracker.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mirabo {

// The write-activity tracker that the file watcher feeds: a file is busy while
// a descriptor seen opening it is open and its creator or a write made it a
// writer's, until the kernel reports a close after writing, or the close of
// the last descriptor known to be open on it. The watcher writes from its
// reader thread; readers ask from any thread.
class WriteActivityRecorder final : public WriteActivityTracker {
public:
    // True when the path, or anything below it, is being written: a folder
    // into which a download is still streaming is not ready either.
    bool isBusy(std::string_view path) const override;

    // A descriptor was opened on the file, for reading or for writing (the
    // kernel does not say which).
    void noteOpened(const std::string& path);
    // A writer created the file; its open follows.
    void noteWriting(const std::string& path);
    // The file's data or modification time changed. Only a change made while
    // a descriptor is open on it can be a writer at work: setting the time or
    // truncating by path (touch -m on a read-only file, truncate(2)) also
    // reports a modification, but no close will ever follow it.
    void noteModified(const std::string& path);
    // A descriptor open on the file was closed. A close after writing ends
    // the activity whatever else is open: the kernel merges repeated
    // identical records, so counts of opens and closes can be off by some,
    // and the writer's own close must never be missed.
    void noteClosed(const std::string& path, bool afterWriting);
    // The item (and, for a folder, everything in it) was deleted or left the
    // watched tree; its writers can no longer be seen.
    void noteGone(const std::string& path);
    // A rename keeps the writer: the close will be reported under the new name.
    void noteMoved(const std::string& from, const std::string& to);
    // The kernel lost events, and `openForWriting` is every file that the
    // process table shows open for writing right after the loss. Those are
    // busy until their close is seen. Any other file known as being written
    // has no writer left: its close was among the lost events. Returns the
    // files that were busy and no longer are.
    std::vector<std::string> noteEventsLost(const std::set<std::string, std::less<>>& openForWriting);

private:
    struct Activity {
        // Opens seen and not yet closed. Opens made before the watch existed
        // are unknown, so a close may find none.
        int openCount = 0;
        bool written = false;
    };

    static bool isWriting(const Activity& activity);

    mutable std::mutex m_mutex;
    // Files open or being written; an entry that is neither is dropped.
    std::map<std::string, Activity, std::less<>> m_files;
};

} // namespace mirabo
