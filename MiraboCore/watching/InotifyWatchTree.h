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
#include <utility>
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
    // In order, roots whose folder is no longer there (deleted, moved away,
    // its disk unmounted) or was not there when it was added (false), and
    // roots watched again (true): a folder is at their path once more, or a
    // new one took the place of the old, and what is in it was not seen
    // arriving.
    std::vector<std::pair<std::string, bool>> rootPresence;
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
    // can fall between them. parentsFd: a second inotify instance, for the
    // nearest existing folder above each missing root; -1 when there is
    // none, and missing roots are then looked for only on recheckRoots().
    InotifyWatchTree(int inotifyFd, WriteActivityRecorder& activity, Executor::Duration moveGrace, int parentsFd = -1);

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

    // Records read from the parents' instance: a missing root may be back.
    void processParentRecords(const std::vector<InotifyRecord>& records, WatchOutput& out);
    // Looks again at every root: missing ones may be back, and a present one
    // may now be another folder (a disk mounted over its path).
    void recheckRoots(WatchOutput& out);
    const std::set<std::string>& missingRoots() const { return m_missing; }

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
    // Files below the roots that some process holds open for writing now,
    // by their paths under the roots.
    std::set<std::string, std::less<>> filesOpenForWritingNow() const;
    void handleSelfMove(int wd);
    // Roots whose watch was dropped are looked at once the step is done.
    void noteDroppedWatch(const std::string& path);
    void settleRoots(WatchOutput& out);
    void settleOnce(const std::set<std::string>& roots, WatchOutput& out);
    // True when the root's own folder turned up while the watch was placed.
    bool watchNearestParent(const std::string& root);
    void pruneParentWatches();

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

    int m_parentsFd;
    std::set<std::string> m_missing;
    // Roots whose watch went away during this step.
    std::set<std::string> m_rootsToSettle;
    // The parents' instance: watch to folder, and missing root to the
    // folder watched for it.
    std::unordered_map<int, std::string> m_parentDirs;
    std::map<std::string, std::string> m_parentOfMissing;
};

} // namespace mirabo
