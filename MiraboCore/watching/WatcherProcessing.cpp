#include "watching/WatcherCoordinator.h"

#include "engine/DirectoryWalk.h"
#include "engine/FileReadiness.h"
#include "engine/RunSummary.h"
#include "engine/SystemFileFilter.h"
#include "model/Identifiers.h"
#include "model/Paths.h"
#include "storage/Database.h"
#include "watching/VolumeNotices.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace mirabo {
namespace {

bool exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

} // namespace

// Keeps the folder's processing count raised for as long as it lives.
class WatcherCoordinator::ProcessingScope {
public:
    ProcessingScope(WatcherCoordinator& coordinator, std::string root)
        : m_coordinator(coordinator)
        , m_root(std::move(root))
    {
        m_coordinator.beginProcessing(m_root);
    }
    ~ProcessingScope() { m_coordinator.endProcessing(m_root); }
    ProcessingScope(const ProcessingScope&) = delete;
    ProcessingScope& operator=(const ProcessingScope&) = delete;

private:
    WatcherCoordinator& m_coordinator;
    std::string m_root;
};

std::optional<WatcherCoordinator::FolderRules> WatcherCoordinator::folderAndRules(const std::string& path)
{
    return m_db.withLock([&](Database& db) -> std::optional<FolderRules> {
        FolderRules found;
        try {
            const auto version = db.connection().contentVersion();
            if (!m_knownFolders || m_knownFolders->version != version)
                m_knownFolders = KnownFolders { version, db.folders().list(), {} };
            auto folder = FolderStore::folderForPath(m_knownFolders->folders, path);
            if (!folder)
                return std::nullopt;
            found.folder = std::move(*folder);
        } catch (const std::exception&) {
            m_knownFolders.reset();
            return std::nullopt;
        }
        try {
            auto& known = m_knownFolders->executionRules;
            auto rules = known.find(found.folder.id);
            if (rules == known.end())
                rules = known
                            .emplace(found.folder.id,
                                std::make_shared<const std::vector<Rule>>(db.rules().executionRules(found.folder.id)))
                            .first;
            found.rules = rules->second;
        } catch (const std::exception&) {
            m_knownFolders.reset();
            return std::nullopt;
        }
        if (found.rules->empty())
            return std::nullopt;
        return found;
    });
}

bool WatcherCoordinator::handle(const std::string& path, bool retrying, int deferrals)
{
    if (!exists(path))
        return false;
    if (!retrying && !hasPathChangedSinceLastEvaluation(path))
        return false;
    const auto found = folderAndRules(path);
    if (!found || SystemFileFilter::hasExcludedComponent(found->folder.path, path))
        return false;
    ProcessingScope scope(*this, found->folder.path);
    const auto depth = RuleEngine::pathDepth(found->folder.path, path);
    if (!depth)
        return false;
    return runAndRecord(path, *depth, *found->rules, found->folder.path, deferrals, retrying);
}

bool WatcherCoordinator::runAndRecord(const std::string& path, int64_t depth, const std::vector<Rule>& rules,
    const std::string& watchedRoot, int deferrals, bool retrying)
{
    // Left as it is, unrecorded: once rules run again, its next change or a
    // Run Now handles it.
    if (m_runsStopped)
        return false;
    const auto batchId = makeIdentifier();
    // What is recorded for the path afterwards is this item, not whatever
    // lies there by then.
    const auto ran = FileFingerprint::currentRecord(path, true);
    const auto result = m_runRules(path, depth, rules, batchId, watchedRoot);
    bool awaitsVolume = false;
    for (const auto& name : result.matched) {
        if (m_callbacks.onRuleMatched)
            m_callbacks.onRuleMatched(name, path);
    }
    if (!result.history.empty()) {
        // The results are recorded before the watcher's reports of them are
        // handled (they queue behind this run), so that they are found
        // unchanged and left alone.
        bool kept = false;
        const bool stored = storeHistory(result.history, kept);
        // Actions whose rows are kept nowhere are not activity the history
        // can show: the user learns of them from onHistoryNotSaved.
        if (const auto summary = activitySummary(result.history); summary && kept && m_callbacks.onActivity)
            m_callbacks.onActivity(*summary);
        if (stored && m_callbacks.onHistoryRecorded)
            m_callbacks.onHistoryRecorded();
        awaitsVolume = waitForDisconnectedVolumes(result.history, path, rules);
    }
    if (result.deferred) {
        // The engine did not look at the item: recording it as evaluated
        // would keep its rules from ever running on it.
        settleAgain(path, deferrals + 1, retrying);
        return true;
    }
    // The retry list lives in memory only; recorded as evaluated, an item
    // whose every action waited for a missing volume would never run again
    // after a restart.
    if (awaitsVolume)
        recordAwaitingVolume(path, ran);
    else
        recordEvaluatedState(path, ran, result.history);
    return false;
}

void WatcherCoordinator::settleAgain(const std::string& path, int deferrals, bool retrying)
{
    if (m_settling.contains(path))
        return;
    SettlingState state;
    state.includesContents = isRealDirectory(path);
    if (const auto snapshot = FileReadiness::snapshot(path, state.includesContents, m_watcher->writeActivity()))
        state.fingerprint = snapshot->fingerprint;
    // Counted as stalled, so an item the engine keeps putting off is looked
    // at less and less often, like one marked busy.
    state.stalledChecks = deferrals;
    state.deferrals = deferrals;
    state.retrying = retrying;
    startSettling(path, std::move(state), stalledDelay(deferrals));
}

bool WatcherCoordinator::storeHistory(const std::vector<HistoryEntry>& entries, bool& kept)
{
    const auto states = evaluatedResultStates(entries);
    try {
        recordItem(entries, states, kept);
        return true;
    } catch (const std::exception& error) {
        historyNotSaved(error, kept ? std::vector<HistoryEntry>() : RunSummary::changesWithoutHistory(entries));
        return false;
    }
}

void WatcherCoordinator::historyNotSaved(const std::exception& error, const std::vector<HistoryEntry>& withoutHistory)
{
    // The actions have been carried out and cannot be undone from Mirabo;
    // the next items would fare the same, so nothing more runs, and the
    // user learns why, once for each time rules were stopped.
    if (std::exchange(m_runsStopped, true))
        return;
    if (m_callbacks.onHistoryNotSaved)
        m_callbacks.onHistoryNotSaved(error.what(), withoutHistory);
}

void WatcherCoordinator::recordItem(
    const std::vector<HistoryEntry>& entries, const std::vector<WatchedPathState>& states, bool& kept)
{
    m_db.withLock([&](Database& db) {
        db.waitingItems().record(entries, states, kept);
        // History is told of as soon as it is recorded (runAndRecord).
        if (!entries.empty())
            m_groupsStoredWhenTold = db.waitingItems().storedGroups();
    });
    if (m_recordedCommitScheduled)
        return;
    // Soon after the work pauses, so that the history and its counts show
    // the items. In a burst this waits behind the checks already due, and
    // the items fill whole groups; the watcher's own reads find the records
    // still waiting.
    m_recordedCommitScheduled = true;
    postAfter(std::chrono::milliseconds(50), [this] {
        m_recordedCommitScheduled = false;
        bool stored = false;
        try {
            stored = m_db.withLock([this](Database& db) {
                db.waitingItems().commit();
                // By this commit, or by the store's timer while this waited
                // behind other work.
                const auto groups = db.waitingItems().storedGroups();
                return std::exchange(m_groupsStoredWhenTold, groups) != groups;
            });
        } catch (const std::exception& error) {
            // The items stay in the journal and are stored at the next start,
            // but the store refuses them now, as it would the next ones.
            historyNotSaved(error);
        }
        // Told again once stored: readers on a connection of their own (the
        // rule statistics) see the items only from now on.
        if (stored && m_callbacks.onHistoryRecorded)
            m_callbacks.onHistoryRecorded();
    });
}

void WatcherCoordinator::handleRescanSubtree(const std::string& root, const RescanMode& mode)
{
    if (!exists(root))
        return;
    if (!isRealDirectory(root)) {
        if (mode.unseenSince && isLeftFromBeforeWatching(root, *mode.unseenSince))
            return;
        if (mode.waitsForSettledFiles)
            awaitSettled(root, true);
        else
            handle(root, false);
        return;
    }
    const auto found = folderAndRules(root);
    if (!found)
        return;
    const auto& folderPath = found->folder.path;
    const auto depth = RuleEngine::pathDepth(folderPath, root);
    if (!depth || SystemFileFilter::hasExcludedComponent(folderPath, root))
        return;
    ProcessingScope scope(*this, folderPath);

    const auto visitEntry = [&](const std::string& entry, int64_t entryDepth) {
        if (m_runsStopped)
            return;
        if (mode.skipsKnownItems && wasEvaluatedBefore(entry))
            return;
        if (mode.unseenSince && isLeftFromBeforeWatching(entry, *mode.unseenSince))
            return;
        if (mode.waitsForSettledFiles) {
            awaitSettled(entry, false);
            return;
        }
        if (exists(entry) && hasPathChangedSinceLastEvaluation(entry))
            runAndRecord(entry, entryDepth, *found->rules, folderPath);
    };

    auto budget = RuleEngine::maxRuleDepth(*found->rules);
    // Depth of the rescan root's children below the watched folder.
    int64_t childDepth = 0;
    if (root != folderPath) {
        visitEntry(root, *depth);
        childDepth = *depth + 1;
        if (budget) {
            *budget -= childDepth;
            if (*budget < 0)
                return;
        }
    }
    RuleEngine::forEachEntry(
        root, budget, [&](const ScopedPath& entry) { visitEntry(entry.path, childDepth + entry.depth); });
}

bool WatcherCoordinator::waitForDisconnectedVolumes(
    const std::vector<HistoryEntry>& entries, const std::string& path, const std::vector<Rule>& rules)
{
    VolumeUnavailableEvent event;
    event.volumes = VolumeNotices::disconnectedVolumes(entries, rules, m_fs);
    if (event.volumes.empty())
        return false;
    const bool appliedAny = std::any_of(entries.begin(), entries.end(),
        [](const HistoryEntry& entry) { return entry.status == HistoryStatus::applied; });
    // Running the item again would repeat what was applied.
    event.willRetry = !appliedAny;
    if (event.willRetry) {
        for (const auto& volume : event.volumes)
            m_waitingForVolume[volume].insert(path);
    }
    std::set<std::string> ruleNames;
    for (const auto& entry : entries) {
        if (entry.status == HistoryStatus::failed)
            ruleNames.insert(entry.ruleName);
    }
    event.ruleNames.assign(ruleNames.begin(), ruleNames.end());
    if (m_callbacks.onVolumeUnavailable)
        m_callbacks.onVolumeUnavailable(event);
    return event.willRetry;
}

void WatcherCoordinator::resumeAwaitingVolumes(const std::string& root)
{
    std::vector<std::string> awaiting;
    try {
        awaiting = m_db.withLock([&](Database& db) { return db.watchedPaths().withoutFingerprint(root); });
    } catch (const std::exception&) {
        return;
    }
    for (const auto& path : awaiting) {
        // Already waiting here: its mount runs it.
        const bool waiting = std::any_of(m_waitingForVolume.begin(), m_waitingForVolume.end(),
            [&](const auto& volume) { return volume.second.contains(path); });
        if (waiting || isOutsideWatchedTree(path))
            continue;
        // Runs it when its volume is back, or queues it again.
        handle(path, false);
    }
}

void WatcherCoordinator::retryWaiting(const std::string& volumeName)
{
    const auto found = m_waitingForVolume.find(volumeName);
    if (found == m_waitingForVolume.end())
        return;
    const auto waiting = std::move(found->second);
    m_waitingForVolume.erase(found);
    for (const auto& path : waiting) {
        // A path that waited for several volumes runs once, at the first.
        keepWaiting([&](const std::string& other) { return other != path; });
        handle(path, true);
    }
}

void WatcherCoordinator::keepWaiting(const std::function<bool(const std::string&)>& keep)
{
    for (auto it = m_waitingForVolume.begin(); it != m_waitingForVolume.end();) {
        std::erase_if(it->second, [&](const std::string& path) { return !keep(path); });
        it = it->second.empty() ? m_waitingForVolume.erase(it) : std::next(it);
    }
}

} // namespace mirabo
