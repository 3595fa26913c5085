#pragma once

#include "platform/Executor.h"
#include "watching/FileWatcherEvent.h"
#include "watching/InotifyDecoder.h"
#include "watching/WriteActivityRecorder.h"

#include <sys/types.h>

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace mirabo {

// What one step of the watch tree produced for the owner to deliver.
struct WatchOutput {
    std::vector<FileWatcherEvent> events;
    // Messages for the user: watches that could not be placed.
    std::vector<std::string> errors;
    // Files whose writer has just closed them: from now on they can be
    // settled one settle interval after their last change.
    std::vector<std::string> writersClosed;
};

// The directory watches of an inotify instance over a set of root folders,
// and the translation of kernel records into watcher events. inotify watches
// one directory at a time, so every directory below a root carries its own
// watch; the tree keeps them in step as folders appear, move and leave.
// Nested roots share watches: the kernel gives one inotify watch per
// directory, whichever root asked for it. Owned and used by one thread, the
// watcher's reader; the descriptor belongs to the caller.
class InotifyWatchTree {
public:
    using TimePoint = Executor::TimePoint;

    // moveGrace: how long a rename out of a directory waits for its other
    // half. The kernel queues the two halves one after the other, but a read
    // can fall between them.
    InotifyWatchTree(int inotifyFd, WriteActivityRecorder& activity, Executor::Duration moveGrace);

    // Each root is watched and unwatched on its own, so events under the other
    // roots keep flowing. Adding reports nothing for what already exists.
    void addRoot(const std::string& root, WatchOutput& out);
    void removeRoot(const std::string& root, WatchOutput& out);

    void enqueue(std::vector<InotifyRecord> records, TimePoint readAt);
    // Applies queued records in order. A rename whose other half has not been
    // read yet holds back the records behind it until the grace has passed;
    // then it counts as leaving the tree.
    void process(TimePoint now, WatchOutput& out);
    // When process() must run again even if nothing new is read.
    std::optional<TimePoint> nextDeadline() const;

private:
    struct WatchedDirectory {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
    };
    struct QueuedRecord {
        InotifyRecord record;
        TimePoint readAt;
    };

    void apply(const InotifyRecord& record, WatchOutput& out);
    void applyMove(const InotifyRecord& from, const InotifyRecord& to, WatchOutput& out);
    void handleOverflow(WatchOutput& out);
    void noteWritersOpenNow();
    void handleSelfMove(int wd);

    // Watches a directory, then lists it: watching first means nothing
    // created in between goes unseen. With reportContents, every wanted item
    // found is reported as arrived (they came before the watch could see them).
    void watchDirectory(const std::string& path, bool isRoot, bool reportContents, WatchOutput& out);
    void noteWatchFailure(const std::string& path, int error, WatchOutput& out);
    void remember(int wd, const std::string& path, dev_t device, ino_t inode);
    void unwatchBelow(const std::string& path, bool keepWanted);
    void rekeyBelow(const std::string& from, const std::string& to);
    std::optional<std::string> pathOf(int wd, const std::string& name) const;

    std::optional<std::string> innermostRoot(const std::string& path) const;
    // Inside a root, and no component below that root is a system name.
    bool isWanted(const std::string& path) const;
    // The same for an item of a watched (so wanted) folder: only its own name
    // can exclude it, unless it is a root itself.
    bool isWantedChild(const std::string& path, const std::string& name) const;

    int m_fd;
    WriteActivityRecorder& m_activity;
    Executor::Duration m_moveGrace;
    std::set<std::string> m_roots;
    std::unordered_map<int, WatchedDirectory> m_dirs;
    std::map<std::string, int> m_wdByPath;
    std::deque<QueuedRecord> m_queue;
    // Folders whose rename was followed, by watch, until the kernel's report
    // of their own move comes in.
    std::unordered_map<int, int> m_followedSelfMoves;
    // Set when the kernel refused a watch for lack of room, so that one walk
    // reports it once instead of once per directory.
    bool m_limitReached = false;
};

} // namespace mirabo
