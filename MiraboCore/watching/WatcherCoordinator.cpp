#include "watching/WatcherCoordinator.h"

#include "engine/ArrivalRecord.h"
#include "engine/FileReadiness.h"
#include "engine/SystemFileFilter.h"
#include "model/Paths.h"
#include "storage/Database.h"
#include "watching/PathPrefix.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace mirabo {
namespace {

// The kernel stamps file times from its coarse clock; reading the same clock
// means a file changed after this reading never carries an earlier time.
SystemTime coarseWallClock()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // A clock set past what SystemTime holds reads as its last moment, so
    // that times still compare the way they happened instead of wrapping.
    return timeFromSeconds(now.tv_sec, now.tv_nsec).value_or(SystemTime::max());
}

bool exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

} // namespace

WatcherCoordinator::WatcherCoordinator(Database& db, RuleRunner runRules, WatcherCoordinatorOptions options)
    : m_db(db)
    , m_runRules(std::move(runRules))
    , m_settleInterval(options.settleInterval)
    , m_maxStalledInterval(options.maxStalledInterval)
    , m_fs(options.fileSystem ? *options.fileSystem : FileSystem::standard())
    , m_now(options.now ? std::move(options.now) : coarseWallClock)
    , m_arrivals(options.arrivals)
    , m_ownExecutor(options.executor ? nullptr : std::make_unique<SerialExecutor>())
    , m_executor(options.executor ? *options.executor : *m_ownExecutor)
    , m_watcher(std::make_unique<FileWatcher>(
          FileWatcher::EventHandler {}, FileWatcherOptions { options.watcherLatency, nullptr }))
{
    // The watcher delivers on its own thread; everything moves onto the
    // processing executor at once so that a long rule run never holds up the
    // watcher (whose kernel queue would overflow meanwhile).
    m_watcher->replaceHandler([this](const FileWatcherEvent& event) { enqueue(event); });
    m_watcher->setErrorHandler([this](const std::string& message) { post([this, message] { reportError(message); }); });
    m_watcher->setWriterClosedHandler([this](const std::string& path) { post([this, path] { writerClosed(path); }); });
    m_watcher->setRootPresenceHandler([this](const std::string& root, bool present) {
        post([this, root, present] { rootPresenceChanged(root, present); });
    });
}

WatcherCoordinator::~WatcherCoordinator()
{
    // A task running now may still be reading the watcher's write activity,
    // so the tasks end before the watcher goes.
    m_tasks.close();
    m_watcher.reset();
    if (m_ownExecutor)
        m_ownExecutor->stop(PendingTasks::drop);
}

void WatcherCoordinator::setCallbacks(Callbacks callbacks)
{
    m_callbacks = std::move(callbacks);
}

void WatcherCoordinator::post(std::function<void()> task)
{
    m_executor.post(m_tasks.wrap(std::move(task)));
}

void WatcherCoordinator::postAfter(std::chrono::duration<double> delay, std::function<void()> task)
{
    m_executor.postAfter(std::chrono::ceil<Executor::Duration>(delay), m_tasks.wrap(std::move(task)));
}

void WatcherCoordinator::reportError(const std::string& message)
{
    if (m_callbacks.onProcessingError)
        m_callbacks.onProcessingError(message);
}

void WatcherCoordinator::add(const std::string& root)
{
    const auto path = paths::standardize(root);
    // Taken before the watches exist: whatever changes after this instant is
    // either reported or, after lost events, found by its change time.
    const auto since = m_now();
    // Posted before the watches are placed, so the root is known before any
    // of its events is handled.
    post([this, path, since] {
        m_watchedRoots.try_emplace(path, since);
        m_runsStopped = false;
    });
    m_watcher->add(path);
    post([this, path] { resumeAwaitingVolumes(path); });
}

void WatcherCoordinator::remove(const std::string& root)
{
    const auto path = paths::standardize(root);
    m_watcher->remove(path);
    post([this, path] { stopSettling(path); });
}

bool WatcherCoordinator::isProcessing(const std::string& folderPath) const
{
    std::lock_guard lock(m_activeProcessingMutex);
    const auto found = m_activeProcessingRoots.find(folderPath);
    return found != m_activeProcessingRoots.end() && found->second > 0;
}

void WatcherCoordinator::volumeDidMount(const std::string& mountPath)
{
    const auto name = paths::lastComponent(paths::standardize(mountPath));
    post([this, name] {
        retryWaiting(name);
        // A missing root may be on the disk; and a disk mounted over the
        // folders above a root hides the folder that was watched.
        m_watcher->recheckRoots();
    });
}

bool WatcherCoordinator::isPath(const std::string& path, const std::string& root)
{
    return isSameOrBelow(path, root);
}

void WatcherCoordinator::enqueue(const FileWatcherEvent& event)
{
    // Read as the watcher reports it: a long run ahead in the queue must not
    // make the item arrive later.
    const auto seen = m_now();
    post([this, event, seen] {
        if (event.kind == FileWatcherEvent::Kind::pathArrived) {
            noteArrival(event, seen);
            awaitSettled(event.path, true);
            return;
        }
        // The watcher asks for a rescan only when the kernel lost events.
        // Items never evaluated that were already there, untouched, when
        // watching began are left alone: only what arrived or changed while
        // events were lost is processed.
        std::optional<SystemTime> since;
        for (const auto& [root, watchedSince] : m_watchedRoots) {
            if (isPath(event.path, root) && (!since || watchedSince < *since))
                since = watchedSince;
        }
        if (!since)
            return;
        handleRescanSubtree(event.path, RescanMode { true, false, since });
    });
}

void WatcherCoordinator::noteArrival(const FileWatcherEvent& event, SystemTime seen)
{
    if (!m_arrivals || isOutsideWatchedTree(event.path))
        return;
    m_arrivals->noteArrival(event.path, event.movedFrom, seen);
    // Arrivals come in bursts: written together shortly after, rather than
    // one commit each.
    if (m_arrivalsWriteScheduled)
        return;
    m_arrivalsWriteScheduled = true;
    postAfter(std::chrono::seconds(2), [this] {
        m_arrivalsWriteScheduled = false;
        m_arrivals->flush();
    });
}

void WatcherCoordinator::rootPresenceChanged(const std::string& root, bool present)
{
    const auto watched = m_watchedRoots.find(root);
    // Removed meanwhile.
    if (watched == m_watchedRoots.end())
        return;
    // Whatever is in a folder that is back was not seen arriving: what
    // changed since watching began is run once settled, and what lay there
    // untouched since before stays alone, as at a start.
    if (present)
        handleRescanSubtree(root, RescanMode { true, false, watched->second });
    if (m_callbacks.onRootPresence)
        m_callbacks.onRootPresence(root, present);
}

void WatcherCoordinator::stopSettling(const std::string& root)
{
    m_watchedRoots.erase(root);
    const auto keep = [&](const std::string& path) {
        if (!isPath(path, root))
            return true;
        return std::any_of(m_watchedRoots.begin(), m_watchedRoots.end(),
            [&](const auto& watched) { return isPath(path, watched.first); });
    };
    std::erase_if(m_settling, [&](const auto& entry) { return !keep(entry.first); });
    keepWaiting(keep);
}

bool WatcherCoordinator::isOutsideWatchedTree(const std::string& path) const
{
    const std::string* innermost = nullptr;
    for (const auto& [root, since] : m_watchedRoots) {
        if (isPath(path, root) && (!innermost || root.size() > innermost->size()))
            innermost = &root;
    }
    // No root: an event that was on its way when its root was removed, for
    // example when the user paused watching.
    return !innermost || SystemFileFilter::hasExcludedComponent(*innermost, path);
}

void WatcherCoordinator::awaitSettled(const std::string& path, bool includingContents)
{
    if (isOutsideWatchedTree(path))
        return;
    if (m_settleInterval.count() <= 0) {
        handle(path, false);
        return;
    }
    if (m_settling.contains(path))
        return;
    if (const auto ancestor = settlingAncestor(path)) {
        m_settling[*ancestor].hasDeferredDescendants = true;
        return;
    }
    if (!exists(path))
        return;
    // Unchanged since it was last evaluated: something this coordinator
    // already processed, or produced itself.
    if (!hasPathChangedSinceLastEvaluation(path))
        return;
    SettlingState state;
    if (const auto snapshot = FileReadiness::snapshot(path, includingContents, m_watcher->writeActivity()))
        state.fingerprint = snapshot->fingerprint;
    state.includesContents = includingContents;
    startSettling(path, std::move(state), m_settleInterval);
}

std::optional<std::string> WatcherCoordinator::settlingAncestor(const std::string& path) const
{
    auto candidate = paths::deletingLastComponent(path);
    while (candidate.size() > 1) {
        if (const auto found = m_settling.find(candidate); found != m_settling.end() && found->second.includesContents)
            return candidate;
        auto parent = paths::deletingLastComponent(candidate);
        if (parent == candidate)
            break;
        candidate = std::move(parent);
    }
    return std::nullopt;
}

void WatcherCoordinator::startSettling(
    const std::string& path, SettlingState state, std::chrono::duration<double> delay)
{
    state.generation = ++m_lastGeneration;
    const auto generation = state.generation;
    m_settling[path] = std::move(state);
    postAfter(delay, [this, path, generation] { checkSettled(path, generation); });
}

void WatcherCoordinator::writerClosed(const std::string& path)
{
    // A check armed before the close compares with a fingerprint taken while
    // the file was still being written, sees a change and waits one whole
    // interval more; one still backing off from a busy file may wait far
    // longer. Now the wait restarts from this moment instead: the file is
    // settled once it has kept this fingerprint for one interval.
    auto target = m_settling.contains(path) ? std::optional(path) : settlingAncestor(path);
    if (!target)
        return;
    auto& entry = m_settling[*target];
    const auto snapshot = FileReadiness::snapshot(*target, entry.includesContents, m_watcher->writeActivity());
    // Gone or unreadable: the check already armed drops it.
    if (!snapshot)
        return;
    entry.fingerprint = snapshot->fingerprint;
    entry.stalledChecks = 0;
    entry.generation = ++m_lastGeneration;
    postAfter(m_settleInterval,
        [this, target = *target, generation = entry.generation] { checkSettled(target, generation); });
}

std::chrono::duration<double> WatcherCoordinator::stalledDelay(int stalledChecks) const
{
    // With settling switched off, an item put off by the engine is still
    // looked at again at a humane pace.
    const auto base = m_settleInterval.count() > 0 ? m_settleInterval : std::chrono::duration<double>(1.0);
    const auto factor = std::ldexp(1.0, std::min(stalledChecks, 16));
    return std::min(m_maxStalledInterval, base * factor);
}

void WatcherCoordinator::checkSettled(const std::string& path, uint64_t generation)
{
    const auto found = m_settling.find(path);
    if (found == m_settling.end() || found->second.generation != generation)
        return;
    auto& entry = found->second;
    const auto snapshot = FileReadiness::snapshot(path, entry.includesContents, m_watcher->writeActivity());
    if (!snapshot) {
        m_settling.erase(found);
        return;
    }
    const auto rearm = [&](std::chrono::duration<double> delay) {
        postAfter(delay, [this, path, generation] { checkSettled(path, generation); });
    };
    if (entry.fingerprint != snapshot->fingerprint) {
        entry.fingerprint = snapshot->fingerprint;
        entry.stalledChecks = 0;
        rearm(m_settleInterval.count() > 0 ? m_settleInterval : stalledDelay(0));
        return;
    }
    if (snapshot->isBusy) {
        ++entry.stalledChecks;
        rearm(stalledDelay(entry.stalledChecks));
        return;
    }

    // Decided before anything of the item is run or recorded, which would
    // make a new folder look known.
    const bool isNewFolder = entry.includesContents && isRealDirectory(path) && !wasEvaluatedBefore(path);
    const auto settled = entry;
    m_settling.erase(found);
    if (handle(path, settled.retrying, settled.deferrals)) {
        // Still arriving after all: its subtree is looked at once it settles.
        if (const auto again = m_settling.find(path); again != m_settling.end())
            again->second.hasDeferredDescendants = settled.hasDeferredDescendants;
        return;
    }
    if (settled.hasDeferredDescendants)
        handleRescanSubtree(path, RescanMode { false, false, std::nullopt });
    else if (isNewFolder)
        handleRescanSubtree(path, RescanMode { false, true, std::nullopt });
}

} // namespace mirabo
