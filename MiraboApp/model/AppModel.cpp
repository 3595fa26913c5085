#include "model/AppModel.h"

#include "engine/ArrivalRecord.h"
#include "engine/RunSummary.h"
#include "model/AppModelWorkers.h"
#include "model/DataFolder.h"
#include "model/DisplayText.h"
#include "model/Notifications.h"
#include "model/Paths.h"
#include "model/RuleRunStatsLoader.h"
#include "model/SettingsText.h"
#include "model/TimerExecutor.h"
#include "platform/FileSystem.h"
#include "storage/Database.h"
#include "watching/MountMonitor.h"
#include "watching/StandardCoordinator.h"

#include <QPointer>

#include <utility>

namespace mirabo {

AppModel::Startup AppModel::create(AppModelEnvironment environment)
{
    Startup startup;
    try {
        const auto home = environment.dataHome.empty() ? DataFolder::defaultHome() : environment.dataHome;
        const auto folder = DataFolder::prepare(home, dataFolderName, legacyDataFolderName);
        // The store comes first: a store that cannot be opened, or whose
        // schema is newer than this version, ends start-up before any
        // thread, timer or observer exists.
        auto db = std::make_unique<Database>(paths::appendingComponent(folder, "mirabo.db"));
        startup.model.reset(new AppModel(std::move(db), folder, environment));
        startup.model->start(environment);
    } catch (const std::exception& error) {
        startup.model.reset();
        startup.error = QString::fromUtf8(error.what());
    }
    return startup;
}

AppModel::AppModel(std::unique_ptr<Database> db, std::string dataFolder, AppModelEnvironment environment)
    : m_dataFolder(std::move(dataFolder))
    , m_db(std::move(db))
{
    if (environment.delays) {
        m_delays = environment.delays;
    } else {
        m_ownDelays = std::make_unique<TimerExecutor>();
        m_delays = m_ownDelays.get();
    }
    if (environment.notifications) {
        m_notifications = environment.notifications;
    } else {
        m_ownNotifications = std::make_unique<DBusNotificationPoster>();
        m_notifications = m_ownNotifications.get();
    }
}

void AppModel::start(const AppModelEnvironment& environment)
{
    m_workers = std::make_unique<Workers>();
    m_ruleRunStatsLoader = std::make_unique<RuleRunStatsLoader>(
        *m_db, ruleRunStatsWindowDays,
        [this](std::vector<RuleRunStats> stats) {
            m_runCountsFailureTold = false;
            assignRuleRunStats(std::move(stats));
        },
        [this](const std::string& reason) {
            // No count is shown rather than an old one, and the alert says
            // why: the cards alone would read as rules that never ran. The
            // counts are read again on every change of the history, so a
            // store that keeps refusing is said once, until a reading works.
            // They are counted from the history: while its own refusal is
            // told, this one would only put that alert out of sight.
            assignRuleRunStats({});
            if (m_historyReadFailureTold || std::exchange(m_runCountsFailureTold, true))
                return;
            showAlert(QStringLiteral("Error"), displayText("The run counts could not be read: " + reason + "."));
        });

    m_arrivals = std::make_unique<ArrivalRecord>(*m_db);
    m_fileSystem = std::make_unique<FileSystem>(m_db->moveIntents());
    WatcherCoordinatorOptions options;
    options.settleInterval = environment.settleInterval;
    options.arrivals = m_arrivals.get();
    options.fileSystem = m_fileSystem.get();
    m_coordinator = makeStandardCoordinator(*m_db, options);
    installCoordinatorCallbacks();

    readSettings();
    reloadFolders();
    startHistoryCleanupTimer();
    showStartNotices();

    // The monitor's thread reports; the notice batch lives on this thread.
    QPointer<AppModel> self(this);
    auto onMounted = [this, self](const std::string& mountPoint) {
        QMetaObject::invokeMethod(
            this,
            [self, mountPoint] {
                if (self)
                    self->volumeMounted(mountPoint);
            },
            Qt::QueuedConnection);
    };
    m_mountMonitor = std::make_unique<MountMonitor>(std::move(onMounted),
        environment.mountBases.empty() ? VolumePaths::mountBases() : environment.mountBases,
        environment.mountInfoPath.empty() ? std::string("/proc/self/mountinfo") : environment.mountInfoPath);
}

AppModel::~AppModel()
{
    // Background work first: a Run Now ends after the item in hand (its rows
    // are stored as each item finishes), then the threads are joined. Only
    // then go the services they use.
    m_stop.request_stop();
    m_workers.reset();
    m_ruleRunStatsLoader.reset();
    m_mountMonitor.reset();
    m_coordinator.reset();
    for (auto* task : { &m_watcherNotificationTask, &m_volumeNotificationTask, &m_watcherHistoryRevisionTask,
             &m_processingErrorTask, &m_historyCleanupTask }) {
        if (*task && m_delays)
            m_delays->cancel(**task);
    }
    m_ownDelays.reset();
    m_ownNotifications.reset();
    m_arrivals.reset();
    m_db.reset();
}

void AppModel::installCoordinatorCallbacks()
{
    // Each report crosses to this thread as a copy; a model that is gone by
    // then is simply not called.
    QPointer<AppModel> self(this);
    const auto onModel = [this, self](std::function<void(AppModel&)> work) {
        QMetaObject::invokeMethod(
            this,
            [self, work = std::move(work)] {
                if (self)
                    work(*self);
            },
            Qt::QueuedConnection);
    };
    WatcherCoordinator::Callbacks callbacks;
    callbacks.onActivity = [onModel](const WatcherActivitySummary& summary) {
        onModel([summary](AppModel& model) { model.queueWatcherNotification(summary); });
    };
    callbacks.onVolumeUnavailable = [onModel](const VolumeUnavailableEvent& event) {
        onModel([event](AppModel& model) { model.queueVolumeNotification(event); });
    };
    callbacks.onHistoryRecorded = [onModel] { onModel([](AppModel& model) { model.bumpWatcherHistoryRevision(); }); };
    callbacks.onProcessingError = [onModel](const std::string& message) {
        onModel([message](AppModel& model) { model.queueProcessingError(message); });
    };
    callbacks.onRootPresence
        = [onModel](const std::string&, bool) { onModel([](AppModel& model) { model.refreshWatchStates(); }); };
    callbacks.onHistoryNotSaved = [onModel](
                                      const std::string& reason, const std::vector<HistoryEntry>& withoutHistory) {
        onModel([reason, withoutHistory](AppModel& model) { model.pauseForUnsavedHistory(reason, withoutHistory); });
    };
    m_coordinator->setCallbacks(std::move(callbacks));
}

namespace {

std::optional<std::string> readSetting(Database& db, const std::string& key)
{
    try {
        return db.withLock([key](Database& locked) { return locked.settings().get(key); });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void writeSetting(Database& db, const std::string& key, const std::string& value)
{
    try {
        db.withLock([&](Database& locked) { locked.settings().set(key, value); });
    } catch (const std::exception&) {
        // The new value holds for this run; the next start reads the old one.
    }
}

} // namespace

std::optional<std::string> AppModel::setting(const std::string& key)
{
    return readSetting(*m_db, key);
}

void AppModel::storeSetting(const std::string& key, const std::string& value)
{
    writeSetting(*m_db, key, value);
}

void AppModel::readSettings()
{
    // A first launch has no "paused" row and starts paused.
    m_paused = SettingsText::isOn(readSetting(*m_db, "paused"), true);
    emit pausedChanged();
    const auto accent = readSetting(*m_db, "accent_color");
    m_accentPreset = accent ? accentPresetFromRawValue(*accent).value_or(AccentPreset::blue) : AccentPreset::blue;
    emit accentPresetChanged();
    m_showDockIcon = SettingsText::isOn(readSetting(*m_db, "show_dock_icon"), true);
    emit showDockIconChanged();
    m_watcherNotificationsEnabled = SettingsText::isOn(readSetting(*m_db, "watcher_notifications_enabled"), true);
    emit watcherNotificationsEnabledChanged();
    m_historyMaxDays = SettingsText::historyMaxDays(readSetting(*m_db, "history_max_days"));
    emit historyMaxDaysChanged();
    assignRuleExpansionPreferences(m_db->withLock([](Database& db) { return RuleExpansionPreferences::load(db); }));
}

// --- settings ---

void AppModel::setShowDockIcon(bool value)
{
    m_showDockIcon = value;
    emit showDockIconChanged();
    writeSetting(*m_db, "show_dock_icon", SettingsText::switchText(value));
    emit applyDockIconPreference(true);
}

void AppModel::setWatcherNotificationsEnabled(bool value)
{
    m_watcherNotificationsEnabled = value;
    emit watcherNotificationsEnabledChanged();
    writeSetting(*m_db, "watcher_notifications_enabled", SettingsText::switchText(value));
    if (value)
        return;
    if (m_watcherNotificationTask)
        m_delays->cancel(*m_watcherNotificationTask);
    m_watcherNotificationTask.reset();
    m_pendingWatcherNotification = {};
    if (m_volumeNotificationTask)
        m_delays->cancel(*m_volumeNotificationTask);
    m_volumeNotificationTask.reset();
    m_volumeNotifier.discardPending();
}

void AppModel::setAccentPreset(AccentPreset preset)
{
    m_accentPreset = preset;
    emit accentPresetChanged();
    ++m_accentVersion;
    emit accentVersionChanged();
    writeSetting(*m_db, "accent_color", std::string(rawValue(preset)));
}

void AppModel::setHistoryMaxDays(int64_t days)
{
    const auto clamped = SettingsText::clampHistoryDays(days);
    if (clamped == m_historyMaxDays)
        return;
    m_historyMaxDays = clamped;
    emit historyMaxDaysChanged();
    writeSetting(*m_db, "history_max_days", std::to_string(clamped));
    runHistoryCleanup();
}

void AppModel::togglePaused()
{
    if (const auto failure = changePaused(!m_paused))
        showAlert(QStringLiteral("Error"), displayText(*failure));
}

std::optional<std::string> AppModel::changePaused(bool paused)
{
    m_paused = paused;
    emit pausedChanged();
    std::optional<std::string> failure;
    try {
        m_db->withLock([&](Database& db) { db.settings().set("paused", SettingsText::switchText(paused)); });
    } catch (const std::exception& error) {
        // The switch holds for this run all the same: pausing is what keeps
        // the watcher from changing files it cannot record.
        failure = std::string("Mirabo could not save that watching is ") + (paused ? "paused" : "on") + ": "
            + error.what() + ". Watching stays " + (paused ? "paused" : "on")
            + " until Mirabo quits, but the next start may not remember it.";
    }
    refreshWatching();
    return failure;
}

void AppModel::pauseForUnsavedHistory(const std::string& reason, const std::vector<HistoryEntry>& withoutHistory)
{
    // The coordinator has stopped running rules already; pausing shows it,
    // and resuming, once the store can be written again, starts them again.
    const auto pauseFailure = m_paused ? std::nullopt : changePaused(true);
    auto message = "The history of an automatic run could not be saved: " + reason + ". Mirabo paused watching";
    // Changes kept nowhere are told file by file, for the user to put right,
    // since no undo can.
    if (withoutHistory.empty())
        message += " so that every change it makes can be undone.";
    else
        message += " so that no other change goes without history. " + RunSummary::withoutHistoryText(withoutHistory);
    queueProcessingError(message);
    if (pauseFailure)
        queueProcessingError(*pauseFailure);
}

// --- history clean-up ---

void AppModel::startHistoryCleanupTimer()
{
    scheduleHistoryCleanup();
    runHistoryCleanup();
}

void AppModel::scheduleHistoryCleanup()
{
    QPointer<AppModel> self(this);
    m_historyCleanupTask = m_delays->postAfter(std::chrono::hours(1), [self] {
        if (!self)
            return;
        self->scheduleHistoryCleanup();
        self->runHistoryCleanup();
    });
}

void AppModel::runHistoryCleanup()
{
    const auto days = m_historyMaxDays;
    Database* db = m_db.get();
    QPointer<AppModel> self(this);
    m_workers->purge.post([this, self, db, days] {
        bool purged = false;
        std::optional<std::string> failure;
        try {
            purged = db->withLock([days](Database& locked) {
                const auto before = locked.history().count(std::nullopt);
                locked.history().purge(days);
                return locked.history().count(std::nullopt) != before;
            });
        } catch (const std::exception& error) {
            // Told on the main thread, by finishHistoryCleanup().
            failure = error.what();
        }
        QMetaObject::invokeMethod(
            this,
            [self, days, purged, failure] {
                if (self)
                    self->finishHistoryCleanup(days, purged, failure);
            },
            Qt::QueuedConnection);
    });
}

void AppModel::finishHistoryCleanup(int64_t days, bool purged, const std::optional<std::string>& failure)
{
    if (failure) {
        // The next hourly run tries again. Said once, and again only after a
        // purge has worked in between: an alert every hour about the same
        // refusal would be noise, while a store that worked and then fails
        // again is news.
        if (!std::exchange(m_purgeFailureTold, true))
            showNotice(QStringLiteral("History not cleaned up"),
                displayText("The history older than " + std::to_string(days) + (days == 1 ? " day" : " days")
                    + " could not be deleted: " + *failure + ". Mirabo tries again every hour."));
        return;
    }
    m_purgeFailureTold = false;
    if (purged)
        announceHistoryChange();
}

// --- observable state ---

std::optional<AppModel::RunNowMessage> AppModel::runNowMessageForSelectedFolder() const
{
    if (m_runNowMessage && m_selectedFolderId && m_runNowMessage->folderId == *m_selectedFolderId)
        return m_runNowMessage;
    return std::nullopt;
}

void AppModel::setSelectedFolderId(std::optional<std::string> folderId)
{
    assignSelectedFolderId(std::move(folderId));
}

void AppModel::setDetailRoute(DetailRoute route)
{
    m_detailRoute = route;
    emit detailRouteChanged();
    if (route != DetailRoute::history && !m_markedHistoryEntryIds.empty())
        assignMarkedHistoryEntryIds({});
}

void AppModel::setAlertTitle(QString title)
{
    m_alertTitle = std::move(title);
    emit alertTitleChanged();
}

void AppModel::setErrorMessage(std::optional<QString> message)
{
    const bool startNoticesRead
        = !message && m_startNoticesShowing && m_errorMessage && m_errorMessage->contains(*m_startNoticesShowing);
    // A new message or none: the refused undo's remedies went with the old.
    m_blockedUndo.reset();
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
    if (startNoticesRead)
        startNoticesDismissed();
}

void AppModel::setRunNowMessage(std::optional<RunNowMessage> message)
{
    m_runNowMessage = std::move(message);
    emit runNowMessageChanged();
}

void AppModel::setPreviewResult(std::optional<PreviewResult> result)
{
    m_previewResult = std::move(result);
    emit previewResultChanged();
}

void AppModel::assignFolders(std::vector<WatchedFolder> folders)
{
    m_folders = std::move(folders);
    emit foldersChanged();
}

void AppModel::assignSelectedFolderId(std::optional<std::string> id)
{
    m_selectedFolderId = std::move(id);
    emit selectedFolderIdChanged();
}

void AppModel::assignRules(std::vector<Rule> rules)
{
    m_rules = std::move(rules);
    emit rulesChanged();
}

void AppModel::assignRuleRunStats(std::vector<RuleRunStats> stats)
{
    m_ruleRunStats = std::move(stats);
    emit ruleRunStatsChanged();
}

void AppModel::assignHistoryFolderFilterId(std::optional<std::string> id)
{
    m_historyFolderFilterId = std::move(id);
    emit historyFolderFilterIdChanged();
}

void AppModel::assignIsLoadingHistory(bool value)
{
    m_isLoadingHistory = value;
    emit isLoadingHistoryChanged();
}

void AppModel::assignIsRunningNow(bool value)
{
    m_isRunningNow = value;
    emit isRunningNowChanged();
}

void AppModel::assignIsPreviewing(bool value)
{
    m_isPreviewing = value;
    emit isPreviewingChanged();
}

void AppModel::assignRuleExpansionPreferences(RuleExpansionPreferences preferences)
{
    m_ruleExpansionPreferences = std::move(preferences);
    emit ruleExpansionPreferencesChanged();
}

void AppModel::assignMarkedHistoryEntryIds(std::vector<std::string> ids)
{
    m_markedHistoryEntryIds = std::move(ids);
    emit markedHistoryEntryIdsChanged();
}

void AppModel::showAlert(const QString& title, const QString& message, std::optional<BlockedUndo> blocked)
{
    setAlertTitle(title);
    m_errorMessage = message;
    m_blockedUndo = std::move(blocked);
    emit errorMessageChanged();
}

void AppModel::showStartNotices()
{
    // Notices of one kind are said under one title, as one start says them.
    std::vector<std::pair<QString, QStringList>> told;
    for (const auto& notice : m_db->startNotices()) {
        const auto title = displayText(notice.title);
        if (told.empty() || told.back().first != title)
            told.emplace_back(title, QStringList {});
        told.back().second.append(displayText(notice.message));
    }
    for (const auto& [title, messages] : told)
        showNotice(title, messages.join(QStringLiteral("\n\n")));
    if (!told.empty())
        m_startNoticesShowing = told.front().second.front();
}

void AppModel::startNoticesDismissed()
{
    m_startNoticesShowing.reset();
    try {
        m_db->withLock([](Database& db) { db.startNoticesShown(); });
    } catch (const std::exception& error) {
        showAlert(QStringLiteral("Error"),
            displayText(std::string("Mirabo could not note that these notices were read: ") + error.what()
                + ". The next start shows them again."));
    }
}

void AppModel::showNotice(const QString& title, const QString& message)
{
    // Start notices, a purge that failed and a history that cannot be read
    // are said once: an alert not yet read (a read that failed, a damaged
    // journal) is kept, and this one follows it.
    if (m_errorMessage) {
        m_errorMessage = *m_errorMessage + QStringLiteral("\n\n") + title + QStringLiteral(": ") + message;
        emit errorMessageChanged();
        return;
    }
    showAlert(title, message);
}

void AppModel::showError(const std::exception& error)
{
    showAlert(QStringLiteral("Error"), QString::fromUtf8(error.what()));
}

} // namespace mirabo
