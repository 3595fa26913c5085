/*
 * Supplies the values and decisions behind the settings widgets: texts, symbols and colours for
 * categories and permission states, the selected category, the history slider's state and the
 * folder to open. The enum lookups are stateless; SettingsNavigation announces its state by
 * signal, and HistoryDaysSliderLogic passes a chosen value to the callback it was given. A drag is
 * expected to run pressed, then valueChanged with dragging true, then released, and of these only
 * released calls the callback.
 */
#include "screens/SettingsLogic.h"

#include "components/Theme.h"
#include "model/Paths.h"
#include "screens/FileManagerReveal.h"


#include <algorithm>

#include <sys/stat.h>

namespace mirabo {

QString settingsCategoryTitle(SettingsCategory category)
{
    switch (category) {
    case SettingsCategory::general:
        return QStringLiteral("General");
    case SettingsCategory::permissions:
        return QStringLiteral("Permissions");
    case SettingsCategory::updates:
        return QStringLiteral("Updates");
    case SettingsCategory::about:
        return QStringLiteral("About");
    }
    return {};
}

QString settingsCategorySymbol(SettingsCategory category)
{
    switch (category) {
    case SettingsCategory::general:
        return QStringLiteral("gearshape.fill");
    case SettingsCategory::permissions:
        return QStringLiteral("lock.shield.fill");
    case SettingsCategory::updates:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case SettingsCategory::about:
        return QStringLiteral("info.circle.fill");
    }
    return {};
}

QColor settingsCategoryTint(SettingsCategory category)
{
    switch (category) {
    case SettingsCategory::general:
        return QColor::fromRgbF(0.36f, 0.34f, 0.90f);
    case SettingsCategory::permissions:
        return QColor::fromRgbF(0.95f, 0.55f, 0.13f);
    case SettingsCategory::updates:
        return QColor::fromRgbF(0.20f, 0.70f, 0.45f);
    case SettingsCategory::about:
        return QColor::fromRgbF(0.31f, 0.55f, 0.95f);
    }
    return {};
}

QString settingsCategoryKey(SettingsCategory category)
{
    // Built from the shown title, so rewording a title also changes the object names made from
    // this key, such as "generalCategoryRow".
    return settingsCategoryTitle(category).toLower();
}

SettingsNavigation::SettingsNavigation(QObject* parent)
    : QObject(parent)
{
}

void SettingsNavigation::setSelectedCategory(SettingsCategory category)
{
    m_selected = category;
    emit selectedCategoryChanged();
}

QString historyDaysText(int64_t days)
{
    return QString::number(days) + (days < 2 ? QStringLiteral(" day") : QStringLiteral(" days"));
}

// The callback is invoked without a check, so it must not be empty. Construction itself applies
// nothing.
HistoryDaysSliderLogic::HistoryDaysSliderLogic(std::function<void(int64_t)> apply, int64_t storedDays)
    : m_apply(std::move(apply))
    , m_displayed(storedDays)
{
}

void HistoryDaysSliderLogic::setStoredDays(int64_t days)
{
    // A stored value arriving during a drag is dropped, not queued: with the thumb at 12, a stored
    // 30 leaves 12 displayed.
    if (!m_dragging)
        m_displayed = days;
}

void HistoryDaysSliderLogic::pressed()
{
    m_dragging = true;
}

void HistoryDaysSliderLogic::valueChanged(int value, bool dragging)
{
    m_displayed = value;
    m_dragging = dragging;
    // A step without a drag has no release to follow it, so it is applied here; dragging from 30
    // to 7 applies nothing until released(7).
    if (!dragging)
        m_apply(value);
}

void HistoryDaysSliderLogic::released(int value)
{
    // Cleared before the callback, so that a setStoredDays call made from inside it would be
    // accepted.
    m_dragging = false;
    m_displayed = value;
    m_apply(value);
}

QString permissionStatusLabel(PermissionStatus status)
{
    switch (status) {
    case PermissionStatus::granted:
        return QStringLiteral("Granted");
    case PermissionStatus::denied:
        return QStringLiteral("Denied");
    case PermissionStatus::restricted:
        return QStringLiteral("Restricted");
    case PermissionStatus::unknown:
        return QStringLiteral("Not checked");
    }
    return {};
}

QColor permissionStatusColor(PermissionStatus status, const MiraboTheme& theme)
{
    switch (status) {
    case PermissionStatus::granted:
        return theme.success();
    case PermissionStatus::denied:
    case PermissionStatus::restricted:
        return theme.danger();
    case PermissionStatus::unknown:
        break;
    }
    return theme.standard(StandardColor::orange);
}

QString permissionButtonTitle(PermissionButton button)
{
    switch (button) {
    case PermissionButton::requestAccess:
        return QStringLiteral("Request Access");
    case PermissionButton::openFolder:
        return QStringLiteral("Open Folder");
    }
    return {};
}

std::vector<PermissionButton> libraryRowButtons(PermissionStatus status)
{
    switch (status) {
    case PermissionStatus::granted:
        return {};
    case PermissionStatus::unknown:
        return { PermissionButton::requestAccess };
    case PermissionStatus::denied:
    case PermissionStatus::restricted:
        break;
    }
    return { PermissionButton::openFolder };
}

// Climbs one component at a time until stat finds a directory: for "/home/u/Music/Lib" with only
// "/home/u" present, it tries three paths and returns the third. Relative and empty paths give an
// empty result at once.
std::string nearestExistingFolder(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return {};
    std::string candidate = path;
    for (;;) {
        struct stat info {};
        // stat follows symbolic links, so a link to a directory counts, while a file or a failed
        // stat moves on to the parent.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return candidate;
        const std::string parent = paths::deletingLastComponent(candidate);
        // Without this stop a path whose parent is itself would loop forever.
        if (parent == candidate || parent.empty())
            return {};
        candidate = parent;
    }
}

QUrl folderUrl(const std::string& path)
{
    // Through the bytes: a name that is not UTF-8 must open that very folder.
    return QUrl(FileManagerReveal::fileUri(path));
}

} // namespace mirabo
