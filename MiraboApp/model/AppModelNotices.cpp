#include "model/AppModel.h"

#include "model/DisplayText.h"
#include "model/Notifications.h"
#include "model/Paths.h"
#include "watching/WatcherCoordinator.h"

#include <QPointer>
#include <QStringList>

#include <algorithm>

namespace mirabo {
namespace {

// Notices gather for this long after the first report of a window, so a
// burst of automatic runs makes one notification.
constexpr auto noticeWindow = std::chrono::milliseconds(5000);
constexpr auto historyRevisionWindow = std::chrono::milliseconds(500);

} // namespace

void AppModel::queueWatcherNotification(const WatcherActivitySummary& summary)
{
    if (!m_watcherNotificationsEnabled)
        return;
    m_pendingWatcherNotification.add(summary);
    openWindow(m_watcherNotificationTask, noticeWindow, &AppModel::flushWatcherNotification);
}

void AppModel::openWindow(
    std::optional<Executor::TaskId>& task, std::chrono::milliseconds length, void (AppModel::*close)())
{
    // A window is measured from its first report: later reports join it
    // without putting its end off.
    if (task)
        return;
    QPointer<AppModel> self(this);
    task = m_delays->postAfter(length, [self, close] {
        if (self)
            (self.data()->*close)();
    });
}

void AppModel::flushWatcherNotification()
{
    m_watcherNotificationTask.reset();
    if (!m_watcherNotificationsEnabled) {
        m_pendingWatcherNotification = {};
        return;
    }
    const auto notice = m_pendingWatcherNotification.makeNotification();
    if (!notice)
        return;
    m_pendingWatcherNotification = {};
    postNotification(notice->first, notice->second);
}

void AppModel::queueVolumeNotification(const VolumeUnavailableEvent& event)
{
    if (!m_watcherNotificationsEnabled)
        return;
    if (!m_volumeNotifier.add(event))
        return;
    openWindow(m_volumeNotificationTask, noticeWindow, &AppModel::flushVolumeNotification);
}

void AppModel::flushVolumeNotification()
{
    m_volumeNotificationTask.reset();
    if (!m_watcherNotificationsEnabled)
        return;
    if (const auto notice = m_volumeNotifier.makeNotification())
        postNotification(notice->title, notice->body);
}

void AppModel::volumeMounted(const std::string& mountPoint)
{
    m_volumeNotifier.volumeConnected(paths::lastComponent(mountPoint));
    m_coordinator->volumeDidMount(mountPoint);
}

void AppModel::bumpWatcherHistoryRevision()
{
    openWindow(m_watcherHistoryRevisionTask, historyRevisionWindow, &AppModel::flushWatcherHistoryRevision);
}

void AppModel::flushWatcherHistoryRevision()
{
    m_watcherHistoryRevisionTask.reset();
    ++m_watcherHistoryRevision;
    emit watcherHistoryRevisionChanged();
    announceHistoryChange();
}

void AppModel::queueProcessingError(const std::string& message, std::optional<std::string> missingFolder)
{
    // A watch limit or a full disk tends to fail many times at once; the user
    // gets one alert naming each distinct problem.
    if (std::none_of(m_pendingProcessingErrors.begin(), m_pendingProcessingErrors.end(),
            [&](const PendingProcessingError& pending) { return pending.message == message; }))
        m_pendingProcessingErrors.push_back({ message, std::move(missingFolder) });
    openWindow(m_processingErrorTask, noticeWindow, &AppModel::flushProcessingErrors);
}

void AppModel::flushProcessingErrors()
{
    m_processingErrorTask.reset();
    // A folder that was deleted and made again within the window is back:
    // an alert saying it is missing would no longer be true.
    std::erase_if(m_pendingProcessingErrors, [&](const PendingProcessingError& pending) {
        return pending.missingFolder
            && (!m_missingWatchPaths.contains(*pending.missingFolder) || isExistingFolder(*pending.missingFolder));
    });
    if (m_pendingProcessingErrors.empty())
        return;
    QStringList lines;
    for (const auto& pending : m_pendingProcessingErrors)
        lines << displayText(pending.message);
    m_pendingProcessingErrors.clear();
    showAlert(QStringLiteral("Watching problem"), lines.join(QLatin1Char('\n')));
}

void AppModel::postNotification(const std::string& title, const std::string& body)
{
    m_notifications->post(title, body);
}

} // namespace mirabo
