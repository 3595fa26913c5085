#pragma once

#include "engine/DryRun.h"
#include "model/AccentPreset.h"
#include "model/ModelValues.h"
#include "model/PendingWatcherNotification.h"
#include "platform/Executor.h"
#include "storage/RuleExpansionPreferences.h"
#include "watching/VolumeNotices.h"
#include "watching/WatcherReports.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace mirabo {

class ArrivalRecord;
class Database;
class FileSystem;
class MountMonitor;
class NotificationPoster;
class RuleRunStatsLoader;
class SerialExecutor;
class WatcherCoordinator;

// What start-up takes from its surroundings. The defaults are the running
// application's; tests replace the clock of delays, the notification server
// and the mount table, and shorten the watcher's settle interval.
struct AppModelEnvironment {
    // The folder that holds the data folder. Empty: $XDG_DATA_HOME when it is
    // an absolute path, else ~/.local/share.
    std::string dataHome;
    // How long an arriving file must stay unchanged before its rules run.
    std::chrono::duration<double> settleInterval { 1.0 };
    // Runs every delay of the model (banner life, notice windows, history
    // revision, hourly purge) on the main thread. Null: a Qt timer driven one
    // owned by the model. A given executor must outlive the model, and its
    // tasks must run on the model's thread.
    Executor* delays = nullptr;
    // Posts user notifications. Null: org.freedesktop.Notifications on the
    // session bus. A given poster must outlive the model.
    NotificationPoster* notifications = nullptr;
    // The mount table the volume observer reads, and where volumes are
    // mounted. Empty: /proc/self/mountinfo and the usual mount bases.
    std::string mountInfoPath;
    std::vector<std::string> mountBases;
};

// The one view model of the application: every window reads its properties
// and calls its operations, on the main thread only. It owns the store, the
// folder watcher, the volume observer and the workers that run Run Now, Dry
// Run, undo and the history purge away from the main thread.
//
// Each observable property has a getter, a NOTIFY signal emitted on every
// assignment (also of an unchanged value, so views may simply redraw), and a
// setter only where a view is allowed to write it.
//
// Construction goes through create(), which either returns a working model
// or the message of what failed (data folder, store, schema too new). A
// failed start-up has started no thread, timer or observer. The destructor
// asks running work to stop at its next item and joins every worker.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::vector<mirabo::WatchedFolder> folders READ folders NOTIFY foldersChanged)
    Q_PROPERTY(std::optional<std::string> selectedFolderId READ selectedFolderId WRITE setSelectedFolderId NOTIFY
            selectedFolderIdChanged)
    Q_PROPERTY(std::vector<mirabo::Rule> rules READ rules NOTIFY rulesChanged)
    Q_PROPERTY(std::vector<mirabo::RuleRunStats> ruleRunStats READ ruleRunStats NOTIFY ruleRunStatsChanged)
    Q_PROPERTY(std::vector<mirabo::HistoryEntry> history READ history NOTIFY historyChanged)
    Q_PROPERTY(int64_t historyTotalCount READ historyTotalCount NOTIFY historyTotalCountChanged)
    Q_PROPERTY(
        std::optional<std::string> historyFolderFilterId READ historyFolderFilterId NOTIFY historyFolderFilterIdChanged)
    Q_PROPERTY(bool hasMoreHistory READ hasMoreHistory NOTIFY hasMoreHistoryChanged)
    Q_PROPERTY(bool isLoadingHistory READ isLoadingHistory NOTIFY isLoadingHistoryChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY pausedChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle WRITE setAlertTitle NOTIFY alertTitleChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(DetailRoute detailRoute READ detailRoute WRITE setDetailRoute NOTIFY detailRouteChanged)
    Q_PROPERTY(mirabo::AccentPreset accentPreset READ accentPreset NOTIFY accentPresetChanged)
    Q_PROPERTY(bool showDockIcon READ showDockIcon NOTIFY showDockIconChanged)
    Q_PROPERTY(
        bool watcherNotificationsEnabled READ watcherNotificationsEnabled NOTIFY watcherNotificationsEnabledChanged)
    Q_PROPERTY(int64_t historyMaxDays READ historyMaxDays NOTIFY historyMaxDaysChanged)
    Q_PROPERTY(int64_t accentVersion READ accentVersion NOTIFY accentVersionChanged)
    Q_PROPERTY(bool isRunningNow READ isRunningNow NOTIFY isRunningNowChanged)
    Q_PROPERTY(std::optional<mirabo::AppModel::RunNowMessage> runNowMessage READ runNowMessage WRITE setRunNowMessage
            NOTIFY runNowMessageChanged)
    Q_PROPERTY(bool isPreviewing READ isPreviewing NOTIFY isPreviewingChanged)
    Q_PROPERTY(bool isUndoing READ isUndoing NOTIFY isUndoingChanged)
    Q_PROPERTY(std::optional<mirabo::PreviewResult> previewResult READ previewResult WRITE setPreviewResult NOTIFY
            previewResultChanged)
    Q_PROPERTY(mirabo::RuleExpansionPreferences ruleExpansionPreferences READ ruleExpansionPreferences NOTIFY
            ruleExpansionPreferencesChanged)
    Q_PROPERTY(int64_t watcherHistoryRevision READ watcherHistoryRevision NOTIFY watcherHistoryRevisionChanged)

public:
    // The page of the main window's detail column.
    enum class DetailRoute { rules, history };
    Q_ENUM(DetailRoute)

    // How a watched folder is watched now, for the sidebar. Watches are
    // placed away from the main thread: a folder is starting until they are.
    enum class WatchState { notWatched, starting, watching, missing };

    // The Run Now result banner, for the folder that was run.
    struct RunNowMessage {
        QString text;
        bool hasFailures = false;
        std::string folderId;

        friend bool operator==(const RunNowMessage&, const RunNowMessage&) = default;
    };

    struct Startup {
        // Present when start-up succeeded.
        std::unique_ptr<AppModel> model;
        // Otherwise what failed, as the user is shown it, such as the store's
        // "database schema version 11 is newer than supported ...".
        QString error;
    };

    static constexpr int64_t historyPageSize = 200;
    static constexpr int64_t previewMatchLimit = 500;
    static constexpr int64_t ruleRunStatsWindowDays = 30;
    // The data folder's name, and the name it had in earlier versions.
    static constexpr const char* dataFolderName = "com.velquin.mirabo";
    static constexpr const char* legacyDataFolderName = "com.velquin.mirabo-mac";

    static Startup create(AppModelEnvironment environment = {});
    ~AppModel() override;

    // --- observable state ---
    const std::vector<WatchedFolder>& folders() const { return m_folders; }
    const std::optional<std::string>& selectedFolderId() const { return m_selectedFolderId; }
    // The selected folder's value in `folders`; none when none is selected or it is gone.
    const WatchedFolder* selectedFolder() const;
    const std::vector<Rule>& rules() const { return m_rules; }
    const std::vector<RuleRunStats>& ruleRunStats() const { return m_ruleRunStats; }
    const std::vector<HistoryEntry>& history() const { return m_history; }
    int64_t historyTotalCount() const { return m_historyTotalCount; }
    const std::optional<std::string>& historyFolderFilterId() const { return m_historyFolderFilterId; }
    bool hasMoreHistory() const { return m_hasMoreHistory; }
    bool isLoadingHistory() const { return m_isLoadingHistory; }
    bool paused() const { return m_paused; }
    const QString& alertTitle() const { return m_alertTitle; }
    // Present while the main window's alert is shown.
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    DetailRoute detailRoute() const { return m_detailRoute; }
    AccentPreset accentPreset() const { return m_accentPreset; }
    bool showDockIcon() const { return m_showDockIcon; }
    bool watcherNotificationsEnabled() const { return m_watcherNotificationsEnabled; }
    int64_t historyMaxDays() const { return m_historyMaxDays; }
    // Only grows; the main window rebuilds its look whenever it changes.
    int64_t accentVersion() const { return m_accentVersion; }
    bool isRunningNow() const { return m_isRunningNow; }
    const std::optional<RunNowMessage>& runNowMessage() const { return m_runNowMessage; }
    bool isPreviewing() const { return m_isPreviewing; }
    // From an undo being asked until its result is in and the history reload
    // has been started.
    bool isUndoing() const { return m_pendingUndos > 0; }
    const std::optional<PreviewResult>& previewResult() const { return m_previewResult; }
    const RuleExpansionPreferences& ruleExpansionPreferences() const { return m_ruleExpansionPreferences; }
    int64_t watcherHistoryRevision() const { return m_watcherHistoryRevision; }
    // The rows Activity marks and scrolls to: the failures of the Run Now
    // whose banner led there. Gone once the user leaves Activity or opens it
    // another way.
    const std::vector<std::string>& markedHistoryEntryIds() const { return m_markedHistoryEntryIds; }

    WatchState watchState(const WatchedFolder& folder) const;
    // Watches of some folder are still being placed or removed.
    bool isChangingWatches() const { return m_pendingWatchChanges > 0; }
    // The banner when it belongs to the selected folder; none otherwise, so
    // switching folders hides a banner without clearing it.
    std::optional<RunNowMessage> runNowMessageForSelectedFolder() const;

    // --- what views write directly ---
    // The sidebar's selection; the sidebar then sets the route and reloads
    // the rules itself.
    void setSelectedFolderId(std::optional<std::string> folderId);
    void setDetailRoute(DetailRoute route);
    // The main window's alert sets these back ("Error", none) when dismissed.
    void setAlertTitle(QString title);
    void setErrorMessage(std::optional<QString> message);
    // The Run Now banner's close and "Show in Activity" controls clear it.
    void setRunNowMessage(std::optional<RunNowMessage> message);
    // The Dry Run sheet clears it when dismissed.
    void setPreviewResult(std::optional<PreviewResult> result);

    // --- the store and the watcher ---
    // The one store; the updater and some screens read and write settings
    // through it, always inside withLock.
    Database& db() { return *m_db; }
    WatcherCoordinator& coordinator() { return *m_coordinator; }
    // The volume observer, so tests can present mount tables.
    MountMonitor& mountMonitor() { return *m_mountMonitor; }
    // The data folder that holds mirabo.db.
    const std::string& dataFolder() const { return m_dataFolder; }
    // The clock of the model's delays, which screens use for their own short
    // lives (a banner's) so that tests step them in virtual time.
    Executor& delays() { return *m_delays; }

    // --- reads and writes for the screens and the shell ---
    // The screens reach the store only through these. A history read that
    // fails is told once (see readHistoryTellingOnce) and gives none, or
    // no counts, so that a screen keeps what it shows; the others give no
    // rows, 0 or no value.
    // The newest rows of every folder, never narrowed by the filter.
    std::optional<std::vector<HistoryEntry>> recentHistory(int64_t limit, int64_t offset);
    // The applied, reversible rows of each batch in the whole store.
    std::map<std::string, int64_t> undoableCounts(const std::vector<std::string>& batchIds);
    // The rules of every folder together.
    int64_t totalRuleCount();
    std::optional<std::string> setting(const std::string& key);
    // A failed write leaves the stored value; the next start reads it.
    void storeSetting(const std::string& key, const std::string& value);

    // --- settings ---
    void setShowDockIcon(bool value);
    // Turning notices off drops the pending ones.
    void setWatcherNotificationsEnabled(bool value);
    void setAccentPreset(AccentPreset preset);
    // Clamped to 1...30; purges at once when the value changes.
    void setHistoryMaxDays(int64_t days);

    // --- folders, rules, history and pause ---
    void reloadFolders();
    void reloadRules();
    // The first page under the filter with the total count (reset), or the
    // next page; nothing while a load runs.
    void loadHistoryPage(bool reset);
    void loadMoreHistoryIfNeeded(const std::optional<HistoryEntry>& currentEntry);
    // Deletes every history row, whatever the filter, and announces it.
    void clearHistory();
    // Returns at once; the counts arrive through ruleRunStats. Requests made
    // while a reading runs give one more reading after it.
    void reloadRuleRunStats();
    void setHistoryFolderFilter(std::optional<std::string> folderId);
    // The first page under the filter and the rule statistics, as a screen
    // that shows history reads them when it appears or its filter changes.
    void reloadHistory();
    void openHistory();
    std::optional<RuleRunStats> runStats(const Rule& rule) const;
    void addFolder(const std::string& path);
    void updateFolderPath(const WatchedFolder& folder, const std::string& path);
    void removeFolder(const WatchedFolder& folder);
    void toggleFolder(const WatchedFolder& folder, bool enabled);
    void reorderFolders(const std::vector<std::string>& folderIds);
    // True when stored; the rule editor closes only then.
    bool saveRule(const Rule& rule);
    // Throws RuleCopyError, UnsupportedRuleError or SQLiteError; the copy
    // sheet shows them.
    void copyRules(
        const std::set<std::string>& ruleIds, const std::string& fromFolderId, const std::string& toFolderId);
    void deleteRule(const Rule& rule);
    void toggleRule(const Rule& rule, bool enabled);
    void reorderRules(const std::vector<std::string>& ruleIds);
    void toggleRuleExpanded(const Rule& rule);
    void togglePaused();

    // --- Run Now, Dry Run and undo ---
    // Each returns at once; the work goes on in the background and its result
    // arrives through the properties.
    void runNow();
    // Activity for the banner's folder, with the failed rows of its last
    // Run Now loaded, marked and brought into view.
    void showActivity(const std::optional<std::string>& folderId);
    void preview();
    // Undos run one at a time, in the order asked, away from the main thread:
    // the safety test may read a file's contents.
    void undo(const HistoryEntry& entry);
    void undoBatch(const std::string& batchId);

    // An undo refused only because rules of a watched folder would take the
    // restored files straight back. Its alert offers what lets it through:
    // pausing watching, or turning those rules off; either retries the undo.
    struct BlockedUndo {
        // The one entry undone, or else the batch.
        std::optional<HistoryEntry> entry;
        std::string batchId;
        // Id and name of each rule, in the order found.
        std::vector<std::pair<std::string, std::string>> rules;
    };
    // Set while the alert about such a refusal shows.
    const std::optional<BlockedUndo>& blockedUndo() const { return m_blockedUndo; }
    void undoPausingWatching(const BlockedUndo& blocked);
    void undoTurningRulesOff(const BlockedUndo& blocked);

signals:
    void foldersChanged();
    void selectedFolderIdChanged();
    void rulesChanged();
    void ruleRunStatsChanged();
    void historyChanged();
    void historyTotalCountChanged();
    void historyFolderFilterIdChanged();
    void hasMoreHistoryChanged();
    void isLoadingHistoryChanged();
    void pausedChanged();
    void alertTitleChanged();
    void errorMessageChanged();
    void detailRouteChanged();
    void accentPresetChanged();
    void showDockIconChanged();
    void watcherNotificationsEnabledChanged();
    void historyMaxDaysChanged();
    void accentVersionChanged();
    void isRunningNowChanged();
    void runNowMessageChanged();
    void isPreviewingChanged();
    void isUndoingChanged();
    void previewResultChanged();
    void ruleExpansionPreferencesChanged();
    void watcherHistoryRevisionChanged();
    // The stored history changed: a Run Now or an undo ended, the history was
    // cleared or purged, or the watcher recorded rows. Announced once per
    // change, after `history` has been read again (keeping every row that
    // was paged in) and the rule statistics have been asked for; every view
    // of history that is not `history` itself reloads on it.
    void storedHistoryChanged();
    void markedHistoryEntryIdsChanged();
    // Some folder's watchState changed.
    void watchStatesChanged();

    // For the shell: show or hide the application's taskbar presence as
    // showDockIcon says, and when keepingWindowsVisible, bring the windows
    // that were visible (all when none was) forward now and again 150 ms
    // later.
    void applyDockIconPreference(bool keepingWindowsVisible);

private:
    struct Workers;
    struct UndoOutcome;
    struct RunNowOutcome;

    AppModel(std::unique_ptr<Database> db, std::string dataFolder, AppModelEnvironment environment);
    void start(const AppModelEnvironment& environment);
    void installCoordinatorCallbacks();
    void readSettings();

    // Setters of observable state that always announce.
    void assignFolders(std::vector<WatchedFolder> folders);
    void assignSelectedFolderId(std::optional<std::string> id);
    void assignRules(std::vector<Rule> rules);
    void assignRuleRunStats(std::vector<RuleRunStats> stats);
    void assignHistoryFolderFilterId(std::optional<std::string> id);
    void assignIsLoadingHistory(bool value);
    void assignIsRunningNow(bool value);
    void assignIsPreviewing(bool value);
    void assignRuleExpansionPreferences(RuleExpansionPreferences preferences);
    void showAlert(const QString& title, const QString& message, std::optional<BlockedUndo> blocked = std::nullopt);
    void retryBlockedUndo(const BlockedUndo& blocked);
    // What the store found and set right at this start, and at earlier
    // ones whose window never showed it: a damaged journal set aside, moves
    // across file systems left in both places. The store keeps them until
    // the alert that shows them is dismissed.
    void showStartNotices();
    // The alert that showed them was dismissed: no later start shows them.
    void startNoticesDismissed();
    // An alert that keeps any alert still waiting to be read and follows
    // it: for what is said only once, which another alert must not hide.
    void showNotice(const QString& title, const QString& message);
    void assignMarkedHistoryEntryIds(std::vector<std::string> ids);
    void showError(const std::exception& error);

    // Folders and history (AppModelFolders.cpp).
    void refreshWatching();
    void watchesPlaced(const std::optional<std::string>& added);
    // Takes the missing folders from the watcher; each newly missing one is
    // reported once.
    void refreshWatchStates();
    static bool isExistingFolder(const std::string& path);
    // Says that a watched folder is not where it was.
    static std::string missingFolderText(const std::string& path);
    std::optional<std::string> historyFilterDirectoryPath() const;
    // Reads `limit` rows from the top with the count (fromTop), or the next
    // `limit` rows. From the top, keepPagedIn reads the rows shown and those
    // added since, so the list does not shrink under the user.
    static constexpr int64_t keepPagedIn = -1;
    void readHistory(bool fromTop, int64_t limit);
    // Runs a read of the history. A failure is shown with the store's
    // reason, once while reads keep failing: the screens read the history
    // again on every change of it.
    bool readHistoryTellingOnce(const std::function<void(Database&)>& body);
    // The one path of every change to the stored history.
    void announceHistoryChange();
    // The folder's rules in run order; none, with an alert under
    // `failureTitle`, when they cannot be read.
    std::optional<std::vector<Rule>> executionRules(const WatchedFolder& folder, const QString& failureTitle);
    // Runs a store write; a failure is shown with the store's reason.
    bool writeShowingErrors(const std::function<void(Database&)>& body);
    static std::string readFailureText(const std::string& what, const std::exception& error);
    void refuseAlreadyWatched(const WatchedFolder& folder);
    void clearRuleExpansionState(const std::set<std::string>& ruleIds);

    // Runs and undo (AppModelRuns.cpp).
    void showRunNowMessage(RunNowMessage message);
    void finishRunNow(const std::string& folderId, const RunNowOutcome& outcome);
    void startUndo(std::function<UndoOutcome(Database&, ArrivalRecord&, bool paused, std::stop_token)> work);
    void finishUndo(const UndoOutcome& outcome);

    // Notices (AppModelNotices.cpp).
    void queueWatcherNotification(const WatcherActivitySummary& summary);
    void queueVolumeNotification(const VolumeUnavailableEvent& event);
    void queueProcessingError(const std::string& message, std::optional<std::string> missingFolder = std::nullopt);
    // Pauses watching after an automatic run's rows could not be stored, and
    // tells why, naming the changes that went without history.
    void pauseForUnsavedHistory(const std::string& reason, const std::vector<HistoryEntry>& withoutHistory);
    // Sets and stores the watching switch. Returns what to tell the user when
    // it could not be stored; it holds for this run all the same.
    std::optional<std::string> changePaused(bool paused);
    void bumpWatcherHistoryRevision();
    void openWindow(std::optional<Executor::TaskId>& task, std::chrono::milliseconds length, void (AppModel::*close)());
    void flushWatcherHistoryRevision();
    void flushWatcherNotification();
    void flushVolumeNotification();
    void flushProcessingErrors();
    void volumeMounted(const std::string& mountPoint);
    void postNotification(const std::string& title, const std::string& body);

    // History clean-up.
    void startHistoryCleanupTimer();
    void scheduleHistoryCleanup();
    void runHistoryCleanup();
    void finishHistoryCleanup(int64_t days, bool purged, const std::optional<std::string>& failure);

    // Observable state, in declaration order.
    std::vector<WatchedFolder> m_folders;
    std::optional<std::string> m_selectedFolderId;
    std::vector<Rule> m_rules;
    std::vector<RuleRunStats> m_ruleRunStats;
    std::vector<HistoryEntry> m_history;
    int64_t m_historyTotalCount = 0;
    std::optional<std::string> m_historyFolderFilterId;
    bool m_hasMoreHistory = false;
    bool m_isLoadingHistory = false;
    bool m_paused = false;
    QString m_alertTitle = QStringLiteral("Error");
    std::optional<QString> m_errorMessage;
    std::optional<BlockedUndo> m_blockedUndo;
    DetailRoute m_detailRoute = DetailRoute::rules;
    AccentPreset m_accentPreset = AccentPreset::blue;
    bool m_showDockIcon = true;
    bool m_watcherNotificationsEnabled = true;
    int64_t m_historyMaxDays = 30;
    int64_t m_accentVersion = 0;
    bool m_isRunningNow = false;
    std::optional<RunNowMessage> m_runNowMessage;
    bool m_isPreviewing = false;
    int m_pendingUndos = 0;
    std::optional<PreviewResult> m_previewResult;
    RuleExpansionPreferences m_ruleExpansionPreferences;
    int64_t m_watcherHistoryRevision = 0;
    std::vector<std::string> m_markedHistoryEntryIds;
    // The history filter's folder path that `history` was read under.
    std::optional<std::string> m_historyRowsFilter;
    // A failed read of the history, or of the run counts, has been told and
    // none has worked since.
    bool m_historyReadFailureTold = false;
    bool m_runCountsFailureTold = false;
    // Text of the start's notices, while the alert that shows them is up.
    std::optional<QString> m_startNoticesShowing;
    // The same of a failed purge, which is tried again every hour.
    bool m_purgeFailureTold = false;
    // The failed rows of each folder's last Run Now.
    std::map<std::string, std::vector<std::string>> m_lastRunFailures;

    // Plain state.
    std::string m_dataFolder;
    uint64_t m_runNowMessageGeneration = 0;
    std::set<std::string> m_registeredWatchPaths;
    // Paths with watches being placed, and how many placements are under way.
    std::map<std::string, int> m_startingWatchPaths;
    std::set<std::string> m_missingWatchPaths;
    std::set<std::string> m_toldMissingPaths;
    int m_pendingWatchChanges = 0;
    PendingWatcherNotification m_pendingWatcherNotification;
    std::optional<Executor::TaskId> m_watcherNotificationTask;
    VolumeUnavailableNotifier m_volumeNotifier;
    std::optional<Executor::TaskId> m_volumeNotificationTask;
    std::optional<Executor::TaskId> m_watcherHistoryRevisionTask;
    // A processing error waiting for its alert; one about a missing folder
    // names the folder, so that it can be dropped once the folder is back.
    struct PendingProcessingError {
        std::string message;
        std::optional<std::string> missingFolder;
    };
    std::vector<PendingProcessingError> m_pendingProcessingErrors;
    std::optional<Executor::TaskId> m_processingErrorTask;
    std::optional<Executor::TaskId> m_historyCleanupTask;

    // Services. Declared in the order they may be built; the destructor
    // takes them down explicitly.
    std::unique_ptr<Database> m_db;
    // The rules' 30-day run counts, read away from the main thread.
    std::unique_ptr<RuleRunStatsLoader> m_ruleRunStatsLoader;
    // When items arrived in the watched folders: fed by the watcher, Run Now
    // and undo, read by every rule run and preview.
    std::unique_ptr<ArrivalRecord> m_arrivals;
    // What Run Now and the watcher change files through: moves across file
    // systems write their intent beside the store.
    std::unique_ptr<FileSystem> m_fileSystem;
    std::unique_ptr<Executor> m_ownDelays;
    Executor* m_delays = nullptr;
    std::unique_ptr<NotificationPoster> m_ownNotifications;
    NotificationPoster* m_notifications = nullptr;
    std::unique_ptr<WatcherCoordinator> m_coordinator;
    std::unique_ptr<MountMonitor> m_mountMonitor;
    // Asked to stop by the destructor; every background walk and run checks it.
    std::stop_source m_stop;
    std::unique_ptr<Workers> m_workers;
};

} // namespace mirabo
