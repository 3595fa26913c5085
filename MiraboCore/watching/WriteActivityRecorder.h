#pragma once

#include "platform/WriteActivityTracker.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace mirabo {

// The write-activity tracker that the file watcher feeds: a file is busy while
// a descriptor seen opening it is open and its creator or a write made it a
// writer's, until the kernel reports a close after writing, or the close of
// the last descriptor known to be open on it. The watcher writes from its
// reader thread; readers ask from any thread.
class WriteActivityRecorder final : public WriteActivityTracker {
public:
    using Clock = std::chrono::steady_clock;

    // How long a writer known before events were lost stays busy when
    // nothing more is heard of it: the longest wait between two checks of
    // an item that no longer changes.
    static constexpr std::chrono::seconds defaultLostEventsTrust { 60 };

    explicit WriteActivityRecorder(
        Clock::duration lostEventsTrust = defaultLostEventsTrust, std::function<Clock::time_point()> now = {});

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
    // A process is known (from outside the event stream) to hold the file
    // open for writing now; the close of that descriptor will be reported.
    void noteOpenForWriting(const std::string& path);
    // The kernel lost events. A writer that had a file open still has it,
    // unless its close was among the lost events: it stays busy until its
    // close is seen or a new write confirms it, and otherwise for at most
    // the lost-events trust. Files no longer on disk are
    // forgotten.
    void noteEventsLost();

private:
    struct Activity {
        // Opens seen and not yet closed. Opens made before the watch existed
        // are unknown, so a close may find none.
        int openCount = 0;
        bool written = false;
        // Set when events were lost while the file was open and nothing has
        // been heard of it since.
        std::optional<Clock::time_point> unconfirmedSince;
    };

    bool isWriting(const Activity& activity, Clock::time_point now) const;
    Activity& confirmed(const std::string& path);

    Clock::duration m_lostEventsTrust;
    std::function<Clock::time_point()> m_now;
    mutable std::mutex m_mutex;
    // Files open or being written; an entry that is neither is dropped.
    std::map<std::string, Activity, std::less<>> m_files;
};

} // namespace mirabo
