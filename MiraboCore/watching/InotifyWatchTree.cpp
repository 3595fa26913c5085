#include "watching/InotifyWatchTree.h"

#include "engine/SystemFileFilter.h"
#include "model/Paths.h"
#include "watching/OpenWriters.h"
#include "watching/PathPrefix.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace mirabo {
namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const { closedir(directory); }
};
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

std::string joined(const std::string& directory, const std::string& name)
{
    return paths::appendingComponent(directory, name);
}

// The entries of m_wdByPath at or below a path. "/a" sorts before "/a/x" but
// "/a!" sorts between them, so the scan goes on while the prefix matches.
template <typename Visit>
void forEachBelow(const std::map<std::string, int>& wdByPath, const std::string& path, Visit visit)
{
    for (auto it = wdByPath.lower_bound(path); it != wdByPath.end() && it->first.starts_with(path); ++it) {
        if (isSameOrBelow(it->first, path))
            visit(it->first, it->second);
    }
}

// A file that a writer just created, as opposed to a hard link or symbolic
// link made to something that exists: those never see a close-after-write and
// would otherwise stay busy for good.
bool isFreshRegularFile(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

bool isDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

InotifyWatchTree::InotifyWatchTree(
    int inotifyFd, WriteActivityRecorder& activity, Executor::Duration moveGrace, int parentsFd)
    : m_fd(inotifyFd)
    , m_activity(activity)
    , m_moveGrace(moveGrace)
    , m_parentsFd(parentsFd)
{
}

void InotifyWatchTree::addRoot(const std::string& root, WatchOutput& out)
{
    if (!m_roots.insert(root).second)
        return;
    m_limitReached = false;
    watchDirectory(root, true, false, out);
    // A root that is not there yet is missing from the start.
    m_rootsToSettle.insert(root);
    settleRoots(out);
}

void InotifyWatchTree::removeRoot(const std::string& root, WatchOutput&)
{
    if (m_roots.erase(root) == 0)
        return;
    m_missing.erase(root);
    m_parentOfMissing.erase(root);
    pruneParentWatches();
    unwatchBelow(root, true);
    if (!innermostRoot(root))
        m_activity.noteGone(root);
}

void InotifyWatchTree::enqueue(std::vector<InotifyRecord> records, TimePoint readAt)
{
    for (auto& record : records)
        m_queue.push_back({ std::move(record), readAt });
}

std::optional<InotifyWatchTree::TimePoint> InotifyWatchTree::nextDeadline() const
{
    if (m_queue.empty() || !meaningOf(m_queue.front().record.mask).movedOut)
        return std::nullopt;
    return m_queue.front().readAt + m_moveGrace;
}

void InotifyWatchTree::process(TimePoint now, WatchOutput& out)
{
    while (!m_queue.empty()) {
        const auto& front = m_queue.front();
        if (meaningOf(front.record.mask).movedOut) {
            const auto partner = std::find_if(m_queue.begin() + 1, m_queue.end(), [&](const QueuedRecord& queued) {
                return meaningOf(queued.record.mask).movedIn && queued.record.cookie == front.record.cookie;
            });
            if (partner != m_queue.end()) {
                const auto to = partner->record;
                const auto from = front.record;
                m_queue.erase(partner);
                m_queue.pop_front();
                applyMove(from, to, out);
                continue;
            }
            if (now < front.readAt + m_moveGrace)
                return;
        }
        const auto record = m_queue.front().record;
        m_queue.pop_front();
        apply(record, out);
    }
    settleRoots(out);
}

std::optional<std::string> InotifyWatchTree::pathOf(int wd, const std::string& name) const
{
    const auto found = m_dirs.find(wd);
    if (found == m_dirs.end())
        return std::nullopt;
    return name.empty() ? found->second.path : joined(found->second.path, name);
}

void InotifyWatchTree::apply(const InotifyRecord& record, WatchOutput& out)
{
    const auto meaning = meaningOf(record.mask);
    if (meaning.overflow) {
        handleOverflow(out);
        return;
    }
    const auto found = m_dirs.find(record.wd);
    // Records of a watch already dropped (a folder that left the tree) are
    // stale: their paths no longer say where the items are.
    if (found == m_dirs.end())
        return;
    if (meaning.watchRemoved) {
        // The kernel dropped the watch: the folder was deleted or its file
        // system unmounted.
        const auto path = found->second.path;
        m_dirs.erase(found);
        m_followedSelfMoves.erase(record.wd);
        // Unless another folder has taken its name meanwhile.
        if (const auto byPath = m_wdByPath.find(path); byPath != m_wdByPath.end() && byPath->second == record.wd) {
            m_wdByPath.erase(byPath);
            m_activity.noteGone(path);
            noteDroppedWatch(path);
        }
        return;
    }
    if (meaning.watchedSelfMoved) {
        handleSelfMove(record.wd);
        return;
    }
    if (record.name.empty())
        return;
    const auto path = joined(found->second.path, record.name);
    if (!isWantedChild(path, record.name))
        return;

    if (meaning.arrived()) {
        out.events.push_back(FileWatcherEvent::pathArrived(path));
        if (meaning.isDirectory) {
            // What was created in a new folder before its watch existed is
            // reported item by item, as it would have been with the watch.
            // A folder moved in arrives as one item, like a renamed one: the
            // coordinator examines its contents when it settles.
            m_limitReached = false;
            watchDirectory(path, false, meaning.created, out);
        } else if (meaning.created && isFreshRegularFile(path)) {
            m_activity.noteWriting(path);
        }
    } else if (meaning.movedOut) {
        // Its other half never came: the item left the watched tree.
        m_activity.noteGone(path);
        if (meaning.isDirectory)
            unwatchBelow(path, false);
    } else if (meaning.deleted) {
        m_activity.noteGone(path);
    } else if (meaning.isDirectory) {
        // Listing a folder opens it; folders are busy through their files.
        return;
    } else if (meaning.closedAfterWrite || meaning.closedWithoutWrite) {
        m_activity.noteClosed(path, meaning.closedAfterWrite);
        if (meaning.closedAfterWrite)
            out.writersClosed.push_back(path);
    } else if (meaning.opened) {
        m_activity.noteOpened(path);
    } else if (meaning.modified) {
        m_activity.noteModified(path);
    }
}

void InotifyWatchTree::applyMove(const InotifyRecord& from, const InotifyRecord& to, WatchOutput& out)
{
    const auto oldPath = pathOf(from.wd, from.name);
    const auto newPath = pathOf(to.wd, to.name);
    if (!oldPath || !newPath) {
        // One side's folder is no longer watched: a plain arrival or departure.
        apply(oldPath ? from : to, out);
        return;
    }
    const bool isDirectory = meaningOf(to.mask).isDirectory;
    if (!isWantedChild(*newPath, to.name)) {
        // Renamed to a system name, such as a partial-download suffix: it has
        // left as far as the rules are concerned.
        m_activity.noteGone(*oldPath);
        if (isDirectory)
            unwatchBelow(*oldPath, false);
        return;
    }
    m_activity.noteMoved(*oldPath, *newPath);
    out.events.push_back(FileWatcherEvent::pathArrived(*newPath, *oldPath));
    if (!isDirectory)
        return;
    // The kernel's watches follow the directories; only our names for them
    // change. A folder that had no watches (it was excluded) gets them now.
    const auto watched = m_wdByPath.find(*oldPath);
    const bool wasWatched = watched != m_wdByPath.end();
    if (wasWatched)
        ++m_followedSelfMoves[watched->second];
    rekeyBelow(*oldPath, *newPath);
    if (!wasWatched) {
        m_limitReached = false;
        watchDirectory(*newPath, false, false, out);
    } else {
        unwatchBelow(*newPath, true);
    }
}

void InotifyWatchTree::handleSelfMove(int wd)
{
    const auto found = m_dirs.find(wd);
    if (found == m_dirs.end())
        return;
    // The kernel reports a folder's own move after the rename in its parent;
    // when that rename was seen, its watches were renamed with it.
    if (const auto followed = m_followedSelfMoves.find(wd); followed != m_followedSelfMoves.end()) {
        if (--followed->second == 0)
            m_followedSelfMoves.erase(followed);
        return;
    }
    // Moved where we cannot see (a root moved away, or a folder whose parent
    // is not watched): its watches would report under a wrong path.
    const auto path = found->second.path;
    m_activity.noteGone(path);
    unwatchBelow(path, false);
}

void InotifyWatchTree::handleOverflow(WatchOutput& out)
{
    // Closes may have been lost, and writers may have opened files unseen:
    // the process table says who holds what open for writing now. A file
    // whose writer has gone counts from now, as if its close had just been
    // seen; one still open stays untouched until its close is reported.
    for (auto& path : m_activity.noteEventsLost(filesOpenForWritingNow()))
        out.writersClosed.push_back(std::move(path));
    m_followedSelfMoves.clear();
    // Renames may have been lost with the overflow; drop watches whose path
    // no longer leads to their folder, then watch what appeared unseen.
    std::vector<std::string> stale;
    for (const auto& [wd, directory] : m_dirs) {
        struct stat info;
        if (stat(directory.path.c_str(), &info) != 0 || info.st_dev != directory.device
            || info.st_ino != directory.inode)
            stale.push_back(directory.path);
    }
    for (const auto& path : stale)
        unwatchBelow(path, false);
    m_limitReached = false;
    for (const auto& root : m_roots) {
        if (!m_missing.contains(root))
            watchDirectory(root, true, false, out);
    }
    for (const auto& root : m_roots) {
        if (!m_missing.contains(root))
            out.events.push_back(FileWatcherEvent::rescanSubtree(root));
    }
}

void InotifyWatchTree::noteDroppedWatch(const std::string& path)
{
    if (m_roots.contains(path))
        m_rootsToSettle.insert(path);
}

void InotifyWatchTree::settleRoots(WatchOutput& out)
{
    bool settledAny = false;
    while (!m_rootsToSettle.empty()) {
        settledAny = true;
        settleOnce(std::exchange(m_rootsToSettle, {}), out);
    }
    if (settledAny)
        pruneParentWatches();
}

void InotifyWatchTree::settleOnce(const std::set<std::string>& roots, WatchOutput& out)
{
    for (const auto& root : roots) {
        if (!m_roots.contains(root))
            continue;
        const bool wasMissing = m_missing.contains(root);
        bool watched = m_wdByPath.contains(root);
        bool rewatched = false;
        bool tried = false;
        if (!watched && isDirectory(root)) {
            tried = true;
            m_limitReached = false;
            watchDirectory(root, true, false, out);
            watched = rewatched = m_wdByPath.contains(root);
        }
        if (watched) {
            if (wasMissing) {
                m_missing.erase(root);
                m_parentOfMissing.erase(root);
            }
            if (wasMissing || rewatched)
                out.rootPresence.emplace_back(root, true);
            continue;
        }
        // There but not watchable: that failure has been reported. A folder
        // made just after the first look is found by watchNearestParent.
        if (tried && isDirectory(root))
            continue;
        if (!wasMissing) {
            m_missing.insert(root);
            out.rootPresence.emplace_back(root, false);
        }
        if (watchNearestParent(root))
            m_rootsToSettle.insert(root);
    }
}

bool InotifyWatchTree::watchNearestParent(const std::string& root)
{
    if (m_parentsFd < 0)
        return false;
    // The folder that will hold the next missing component of the path:
    // creating or moving in that component, or its own departure (then the
    // watch moves further up), is what can bring the root back. Nothing else
    // inside it matters, so only those events are asked for.
    constexpr std::uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    std::optional<std::string> watchedBefore;
    for (;;) {
        auto directory = paths::deletingLastComponent(root);
        for (;;) {
            const int wd = inotify_add_watch(m_parentsFd, directory.c_str(), mask);
            if (wd >= 0) {
                m_parentDirs[wd] = directory;
                m_parentOfMissing[root] = directory;
                break;
            }
            auto up = paths::deletingLastComponent(directory);
            if (up == directory)
                return false;
            directory = std::move(up);
        }
        // The next component may have been made before the watch was in
        // place, and then no event tells of it: look once the watch is there,
        // and go down as far as the path leads now.
        const auto end = root.find('/', directory.size() + (directory.ends_with('/') ? 0 : 1));
        const auto next = root.substr(0, end);
        if (!isDirectory(next))
            return false;
        if (next == root)
            return true;
        // A folder there that cannot be watched: the one above is all there is.
        if (watchedBefore == directory)
            return false;
        watchedBefore = std::move(directory);
    }
}

void InotifyWatchTree::pruneParentWatches()
{
    std::set<std::string> needed;
    for (const auto& [root, directory] : m_parentOfMissing)
        needed.insert(directory);
    for (auto it = m_parentDirs.begin(); it != m_parentDirs.end();) {
        if (needed.contains(it->second)) {
            ++it;
            continue;
        }
        inotify_rm_watch(m_parentsFd, it->first);
        it = m_parentDirs.erase(it);
    }
}

void InotifyWatchTree::processParentRecords(const std::vector<InotifyRecord>& records, WatchOutput& out)
{
    bool lookAgain = false;
    for (const auto& record : records) {
        const auto meaning = meaningOf(record.mask);
        const auto found = m_parentDirs.find(record.wd);
        if (meaning.overflow) {
            lookAgain = true;
            continue;
        }
        // Our own removals are gone from the map already.
        if (found == m_parentDirs.end())
            continue;
        if (meaning.watchRemoved) {
            m_parentDirs.erase(found);
            lookAgain = true;
        } else if (record.name.empty()) {
            // The folder itself was deleted, moved or unmounted.
            lookAgain = true;
        } else {
            const auto arrived = joined(found->second, record.name);
            lookAgain = lookAgain || std::any_of(m_missing.begin(), m_missing.end(), [&](const std::string& root) {
                return isSameOrBelow(root, arrived);
            });
        }
    }
    if (!lookAgain)
        return;
    m_rootsToSettle.insert(m_missing.begin(), m_missing.end());
    settleRoots(out);
}

void InotifyWatchTree::recheckRoots(WatchOutput& out)
{
    for (const auto& root : m_roots) {
        if (m_missing.contains(root)) {
            m_rootsToSettle.insert(root);
            continue;
        }
        const auto watched = m_wdByPath.find(root);
        if (watched == m_wdByPath.end())
            continue;
        // A disk mounted over the path hides the folder that was watched.
        const auto& directory = m_dirs.at(watched->second);
        struct stat info;
        if (stat(root.c_str(), &info) != 0 || info.st_dev != directory.device || info.st_ino != directory.inode)
            unwatchBelow(root, false);
    }
    settleRoots(out);
}

std::set<std::string, std::less<>> InotifyWatchTree::filesOpenForWritingNow() const
{
    std::set<std::string, std::less<>> open;
    std::vector<std::pair<std::string, std::string>> realRoots;
    for (const auto& root : m_roots) {
        std::unique_ptr<char, decltype(&std::free)> real(realpath(root.c_str(), nullptr), &std::free);
        if (real)
            realRoots.emplace_back(real.get(), root);
    }
    for (const auto& file : filesOpenForWriting()) {
        for (const auto& [real, root] : realRoots) {
            if (!isSameOrBelow(file, real))
                continue;
            const auto path = root + file.substr(real.size());
            if (isWanted(path))
                open.insert(path);
            break;
        }
    }
    return open;
}

void InotifyWatchTree::watchDirectory(const std::string& path, bool isRoot, bool reportContents, WatchOutput& out)
{
    if (m_limitReached)
        return;
    // Roots may be symbolic links to folders; below them links are not
    // followed, so a link cannot pull a foreign tree into the watch.
    const auto mask = watchedDirectoryMask() | (isRoot ? 0u : static_cast<std::uint32_t>(IN_DONT_FOLLOW));
    const int wd = inotify_add_watch(m_fd, path.c_str(), mask);
    if (wd < 0) {
        noteWatchFailure(path, errno, out);
        return;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        inotify_rm_watch(m_fd, wd);
        return;
    }
    remember(wd, path, info.st_dev, info.st_ino);

    DirectoryHandle directory(opendir(path.c_str()));
    if (!directory)
        return;
    while (const dirent* entry = readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const auto child = joined(path, name);
        if (!isWantedChild(child, name))
            continue;
        if (reportContents)
            out.events.push_back(FileWatcherEvent::pathArrived(child));
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat childInfo;
            isDirectory = lstat(child.c_str(), &childInfo) == 0 && S_ISDIR(childInfo.st_mode);
        }
        if (isDirectory)
            watchDirectory(child, false, reportContents, out);
    }
}

void InotifyWatchTree::noteWatchFailure(const std::string& path, int error, WatchOutput& out)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        // Gone, or replaced by a file, before the watch was placed: its
        // removal is reported by the parent's watch.
        return;
    case ENOSPC:
        m_limitReached = true;
        out.errors.push_back("Could not watch \"" + path
            + "\": the system limit on watched folders is reached. New files in some folders will "
              "not be noticed. Raise fs.inotify.max_user_watches, then pause and resume watching.");
        return;
    default:
        out.errors.push_back("Could not watch \"" + path + "\": " + std::strerror(error) + ".");
        return;
    }
}

void InotifyWatchTree::remember(int wd, const std::string& path, dev_t device, ino_t inode)
{
    // The same folder reached under a new name (renames lost in an overflow):
    // the kernel hands back its existing watch, which now goes by this name.
    if (const auto known = m_dirs.find(wd); known != m_dirs.end() && known->second.path != path) {
        if (const auto byPath = m_wdByPath.find(known->second.path); byPath != m_wdByPath.end() && byPath->second == wd)
            m_wdByPath.erase(byPath);
    }
    // Another folder now lives at this path; the old watch is stale.
    if (const auto byPath = m_wdByPath.find(path); byPath != m_wdByPath.end() && byPath->second != wd) {
        inotify_rm_watch(m_fd, byPath->second);
        m_dirs.erase(byPath->second);
    }
    m_dirs[wd] = { path, device, inode };
    m_wdByPath[path] = wd;
}

void InotifyWatchTree::unwatchBelow(const std::string& path, bool keepWanted)
{
    std::vector<std::pair<std::string, int>> dropped;
    forEachBelow(m_wdByPath, path, [&](const std::string& watched, int wd) {
        if (!keepWanted || !isWanted(watched))
            dropped.emplace_back(watched, wd);
    });
    for (const auto& [watched, wd] : dropped) {
        noteDroppedWatch(watched);
        inotify_rm_watch(m_fd, wd);
        m_wdByPath.erase(watched);
        m_dirs.erase(wd);
        m_followedSelfMoves.erase(wd);
    }
}

void InotifyWatchTree::rekeyBelow(const std::string& from, const std::string& to)
{
    std::vector<std::pair<std::string, int>> moved;
    forEachBelow(m_wdByPath, from, [&](const std::string& watched, int wd) { moved.emplace_back(watched, wd); });
    for (const auto& [watched, wd] : moved) {
        noteDroppedWatch(watched);
        m_wdByPath.erase(watched);
    }
    for (const auto& [watched, wd] : moved) {
        auto renamed = to + watched.substr(from.size());
        m_dirs[wd].path = renamed;
        m_wdByPath[std::move(renamed)] = wd;
    }
}

std::optional<std::string> InotifyWatchTree::innermostRoot(const std::string& path) const
{
    std::optional<std::string> innermost;
    for (const auto& root : m_roots) {
        if (isSameOrBelow(path, root) && (!innermost || root.size() > innermost->size()))
            innermost = root;
    }
    return innermost;
}

bool InotifyWatchTree::isWantedChild(const std::string& path, const std::string& name) const
{
    return m_roots.contains(path) || !SystemFileFilter::isExcluded(name);
}

bool InotifyWatchTree::isWanted(const std::string& path) const
{
    const auto root = innermostRoot(path);
    return root && !SystemFileFilter::hasExcludedComponent(*root, path);
}

} // namespace mirabo
