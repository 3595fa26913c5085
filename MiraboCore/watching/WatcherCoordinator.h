#pragma once

#include "engine/RuleEngine.h"
#include "model/ModelValues.h"
#include "model/Time.h"
#include "platform/Executor.h"
#include "platform/FileSystem.h"
#include "storage/Database.h"
#include "watching/FileWatcher.h"
#include "watching/WatcherReports.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace mirabo {

class ArrivalRecord;

// Runs a folder's rules on one item: RuleEngine::run in the application,
// a stand-in in tests.
using RuleRunner = std::function<RuleRunResult(const std::string& path, int64_t depth, const std::vector<Rule>& rules,
    const std::string& batchId, const std::optional<std::string>& root)>;

struct WatcherCoordinatorOptions {
    // How long an arriving item must stay unchanged before its rules run.
    // Zero or less runs them at once, without a readiness check.
    std::chrono::duration<double> settleInterval { 1.0 };
    // The longest wait between two checks of an item that no longer changes
    // but is still marked as being written.
    std::chrono::duration<double> maxStalledInterval { 60.0 };
    // The serial queue that owns the coordinator's state and runs the rules.
    // Null: the coordinator's own. A given executor must outlive it.
    Executor* executor = nullptr;
    // The file watcher's gathering window for bursts of events.
    std::chrono::milliseconds watcherLatency { 300 };
    // Mounts and mount bases for recognising destinations on missing
    // volumes, and (in the standard coordinator) what the rules' actions
    // change files through. Null: the real file systems, with no record of
    // moves in progress. Must outlive the coordinator.
    const FileSystem* fileSystem = nullptr;
    // The wall clock whose time marks when watching of a root began; it is
    // compared with the change times the kernel gives files. Empty: the
    // kernel's own coarse clock, which is what those times are taken from.
    std::function<SystemTime()> now;
    // Where every arrival the watcher sees is noted, with the time of `now`
    // when it was reported. Null: none is noted. Must outlive the coordinator.
    ArrivalRecord* arrivals = nullptr;
};

// Turns file-system events in the watched folders into rule runs: it waits
// until each arriving item has settled, runs its folder's rules on it once,
// stores the history, remembers what it evaluated (so that neither the item
// nor what the run produced is processed again), and retries items whose
// destination volume was missing when that volume mounts.
//
// When the kernel loses events, every root is rescanned. An item found then
// that was never evaluated is run only when its change time (which creating,
// moving in and writing all set) is not earlier than the start of watching:
// files that lay untouched in the folder before watching began stay alone,
// and whatever arrived or changed while events were lost is run once.
//
// All its state lives on one serial executor; add(), remove(),
// volumeDidMount() and isProcessing() may be called from any thread. The
// callbacks run on that executor. Single owner.
class WatcherCoordinator {
public:
    struct Callbacks {
        // Once per matched rule of every run, in matching order.
        std::function<void(const std::string& ruleName, const std::string& path)> onRuleMatched;
        // After a run that stored at least one applied row, or kept it to be
        // stored.
        std::function<void(const WatcherActivitySummary&)> onActivity;
        // After a run whose moves, copies or compressions failed on missing volumes.
        std::function<void(const VolumeUnavailableEvent&)> onVolumeUnavailable;
        // After a run stored history rows.
        std::function<void()> onHistoryRecorded;
        // A message for the user: watching failed.
        std::function<void(const std::string& message)> onProcessingError;
        // A watched root's folder went missing (false), or is there again
        // (true) and is watched once more.
        std::function<void(const std::string& root, bool present)> onRootPresence;
        // A run's history rows could not be stored, for the reason given.
        // Its actions are done and stay; from then on the coordinator runs no
        // rules, so that nothing more changes without a record, until a root
        // is added again. The changes whose rows are kept nowhere, not even
        // in the journal, come with it; they cannot be undone.
        std::function<void(const std::string& reason, const std::vector<HistoryEntry>& withoutHistory)>
            onHistoryNotSaved;
    };

    WatcherCoordinator(Database& db, RuleRunner runRules, WatcherCoordinatorOptions options = {});
    ~WatcherCoordinator();
    WatcherCoordinator(const WatcherCoordinator&) = delete;
    WatcherCoordinator& operator=(const WatcherCoordinator&) = delete;

    // Set once, before the first root is added.
    void setCallbacks(Callbacks callbacks);

    // Starts watching a root; returns once its watches are in place. Rules
    // stopped by a history that could not be stored run again.
    void add(const std::string& root);
    // Stops watching a root and forgets items under it that were settling or
    // waiting for a volume, unless another watched root holds them.
    void remove(const std::string& root);
    // Watched roots whose folder is missing now. Such a root is watched again
    // by itself once its folder is back, and what is in the folder then is
    // handled as after lost events: what changed since watching began is
    // run, what lay there untouched since before stays alone.
    std::set<std::string> missingRoots() const { return m_watcher->missingRoots(); }
    // A run or rescan for the watched folder is in progress.
    bool isProcessing(const std::string& folderPath) const;
    // Items that wait for the volume of that name (the mount point's last
    // component) run again.
    void volumeDidMount(const std::string& mountPath);

    // The records of an item's applied results as they are now, to be stored
    // with its history rows (WaitingItems::record), so that the watcher finds
    // them evaluated when their events settle and does not run the rules on
    // them again. Looks at the files, not at the store, except
    // for the result that `known` (RuleRunResult::finalState) describes.
    static std::vector<WatchedPathState> evaluatedResultStates(
        const std::vector<HistoryEntry>& entries, const std::optional<WatchedPathState>& known = std::nullopt);

    // The watcher this coordinator owns, for provoking kernel events in tests.
    FileWatcher& fileWatcher() { return *m_watcher; }

    // Containment by whole components: a path is under itself.
    static bool isPath(const std::string& path, const std::string& root);
    // None when no row of the run was applied.
    static std::optional<WatcherActivitySummary> activitySummary(const std::vector<HistoryEntry>& entries);

private:
    struct SettlingState {
        // Readiness fingerprint at the last change; none when no snapshot
        // could be taken when the wait began.
        std::optional<std::string> fingerprint;
        int stalledChecks = 0;
        // Snapshots cover a folder's descendants, and events for items below
        // it are absorbed.
        bool includesContents = false;
        // An item below arrived while this one settled: its whole subtree is
        // looked at once it has settled.
        bool hasDeferredDescendants = false;
        // Checks carry the generation of the entry they were armed for, so a
        // check left over from an entry that was dropped, or from before a
        // writer's close restarted the wait, cannot settle it early.
        uint64_t generation = 0;
        // The last run was put off because the item was still arriving.
        int deferrals = 0;
        // Runs without the change test (a volume retry that was put off).
        bool retrying = false;
    };
    struct FolderRules {
        WatchedFolder folder;
        // Shared with what the coordinator keeps of them: a burst's items
        // each take the list without a copy.
        std::shared_ptr<const std::vector<Rule>> rules;
    };
    // How a rescan treats its entries.
    struct RescanMode {
        bool waitsForSettledFiles = false;
        bool skipsKnownItems = false;
        // After lost events: an entry never evaluated whose change time is
        // earlier than this was there, untouched, before watching began.
        std::optional<SystemTime> unseenSince;
    };
    class ProcessingScope;

    void post(std::function<void()> task);
    void postAfter(std::chrono::duration<double> delay, std::function<void()> task);
    void reportError(const std::string& message);

    // --- intake and settling (WatcherCoordinator.cpp) ---
    void enqueue(const FileWatcherEvent& event);
    void noteArrival(const FileWatcherEvent& event, SystemTime seen);
    void stopSettling(const std::string& root);
    void awaitSettled(const std::string& path, bool includingContents);
    std::optional<std::string> settlingAncestor(const std::string& path) const;
    void startSettling(const std::string& path, SettlingState state, std::chrono::duration<double> delay);
    // The writer of a file closed it: what settles it is known now.
    void writerClosed(const std::string& path);
    void rootPresenceChanged(const std::string& root, bool present);
    void checkSettled(const std::string& path, uint64_t generation);
    std::chrono::duration<double> stalledDelay(int stalledChecks) const;
    // Under no watched root, or inside an excluded folder below one.
    bool isOutsideWatchedTree(const std::string& path) const;

    // --- processing (WatcherProcessing.cpp) ---
    // True when the run was put off because the item is still arriving.
    bool handle(const std::string& path, bool retrying, int deferrals = 0);
    void handleRescanSubtree(const std::string& root, const RescanMode& mode);
    bool runAndRecord(const std::string& path, int64_t depth, const std::vector<Rule>& rules,
        const std::string& watchedRoot, int deferrals = 0, bool retrying = false);
    void settleAgain(const std::string& path, int deferrals, bool retrying);
    std::optional<FolderRules> folderAndRules(const std::string& path);
    // False, with rules stopped, when the rows could not be stored; `kept`
    // says whether they are kept all the same, to be stored later.
    bool storeHistory(const std::vector<HistoryEntry>& entries, bool& kept);
    // Keeps a finished item's rows and records (WaitingItems::record), and
    // makes sure the group they join is stored soon after the burst of work
    // pauses. Throws what WaitingItems::record throws, `kept` telling
    // whether the item is kept all the same.
    void recordItem(const std::vector<HistoryEntry>& entries, const std::vector<WatchedPathState>& states, bool& kept);
    // Stops the rules and tells the user why, and which changes went
    // without history.
    void historyNotSaved(const std::exception& error, const std::vector<HistoryEntry>& withoutHistory = {});
    // True when the item now waits for a volume.
    bool waitForDisconnectedVolumes(
        const std::vector<HistoryEntry>& entries, const std::string& path, const std::vector<Rule>& rules);
    // Runs, once, the items under a newly watched root that were left
    // waiting for a volume when an earlier coordinator stopped.
    void resumeAwaitingVolumes(const std::string& root);
    void retryWaiting(const std::string& volumeName);
    void keepWaiting(const std::function<bool(const std::string&)>& keep);

    // --- records (WatcherRecords.cpp) ---
    bool hasPathChangedSinceLastEvaluation(const std::string& path);
    bool wasEvaluatedBefore(const std::string& path);
    bool isLeftFromBeforeWatching(const std::string& path, SystemTime watchedSince);
    static bool isRealDirectory(const std::string& path);
    // After a run of the item that was at `path` when the run began (`ran`,
    // its look then): remembers that item there as evaluated, so that the
    // watcher's reports of it leave it alone until it changes again. Nothing
    // is recorded when another item has taken the path since (one that
    // arrived right after the run moved this one away): that item is run
    // when its own reports settle.
    void recordEvaluatedState(
        const std::string& path, const std::optional<WatchedPathState>& ran, const std::vector<HistoryEntry>& history);
    // The same for an item that waits for a volume: known to the watcher but
    // not evaluated, the row has no fingerprint, so the item counts as
    // changed and a later start-up runs it.
    void recordAwaitingVolume(const std::string& path, const std::optional<WatchedPathState>& ran);
    // What to record for the run item at `path`; none when it is not there.
    static std::optional<WatchedPathState> stateOfRunItem(const std::string& path,
        const std::optional<WatchedPathState>& ran, const std::vector<HistoryEntry>& history, bool evaluated);
    // Stores the record; a store that refuses it stops the rules as a
    // history that cannot be stored does, since the group the record joins
    // holds other items' history.
    void recordState(const WatchedPathState& state);
    void beginProcessing(const std::string& root);
    void endProcessing(const std::string& root);

    Database& m_db;
    RuleRunner m_runRules;
    std::chrono::duration<double> m_settleInterval;
    std::chrono::duration<double> m_maxStalledInterval;
    const FileSystem& m_fs;
    std::function<SystemTime()> m_now;
    ArrivalRecord* m_arrivals;
    Callbacks m_callbacks;

    std::unique_ptr<SerialExecutor> m_ownExecutor;
    Executor& m_executor;

    mutable std::mutex m_activeProcessingMutex;
    std::map<std::string, int> m_activeProcessingRoots;

    // Owned by the processing executor.
    std::unordered_map<std::string, SettlingState> m_settling;
    uint64_t m_lastGeneration = 0;
    // Each watched root with the time its watching began.
    std::map<std::string, SystemTime> m_watchedRoots;
    std::map<std::string, std::set<std::string>> m_waitingForVolume;
    // The folders and the rules read for items so far, and the store's
    // content version then: the items of a burst find them without reading
    // them again, and any change to the store reads them afresh.
    struct KnownFolders {
        StoreConnection::ContentVersion version;
        std::vector<WatchedFolder> folders;
        std::map<std::string, std::shared_ptr<const std::vector<Rule>>> executionRules;
    };
    std::optional<KnownFolders> m_knownFolders;
    // A run's history could not be stored: no rule runs until a root is added.
    bool m_runsStopped = false;
    bool m_arrivalsWriteScheduled = false;
    bool m_recordedCommitScheduled = false;
    // How many groups the store had stored when this told of its last item.
    uint64_t m_groupsStoredWhenTold = 0;

    std::unique_ptr<FileWatcher> m_watcher;
    // Last: no task of the coordinator runs once it is being destroyed.
    TaskGroup m_tasks;
};

} // namespace mirabo
