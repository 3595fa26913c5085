#pragma once

#include "platform/LibraryBackend.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mirabo {

class MiraboTheme;

// The Settings window's categories, in the order of its category column.
enum class SettingsCategory { general, permissions, updates, about };

inline constexpr std::array<SettingsCategory, 4> allSettingsCategories {
    SettingsCategory::general,
    SettingsCategory::permissions,
    SettingsCategory::updates,
    SettingsCategory::about,
};

QString settingsCategoryTitle(SettingsCategory category);
// The symbol name of the category's icon tile.
QString settingsCategorySymbol(SettingsCategory category);
// The tile's own colour, the same in light and dark.
QColor settingsCategoryTint(SettingsCategory category);
// A stable word for object names: "general", "permissions", …
QString settingsCategoryKey(SettingsCategory category);

// Which category the Settings window shows. The application owns one for
// the whole process, so a closed and reopened window shows the category
// chosen last, while every launch starts on General.
class SettingsNavigation : public QObject {
    Q_OBJECT

public:
    explicit SettingsNavigation(QObject* parent = nullptr);

    SettingsCategory selectedCategory() const { return m_selected; }
    // Announces every assignment, also of the category already shown.
    void setSelectedCategory(SettingsCategory category);

signals:
    void selectedCategoryChanged();

private:
    SettingsCategory m_selected = SettingsCategory::general;
};

// "1 day", "7 days", "30 days".
QString historyDaysText(int64_t days);

// The history retention slider. Every value applied purges history at once,
// so a value passed over while the thumb is dragged must never be applied:
// the day count follows the thumb, and the value is applied once, on
// release, or per step when the slider moves without a drag (keyboard,
// wheel, a click on the groove).
class HistoryDaysSliderLogic {
public:
    explicit HistoryDaysSliderLogic(std::function<void(int64_t)> apply, int64_t storedDays = 30);

    int64_t displayedDays() const { return m_displayed; }
    bool isDragging() const { return m_dragging; }

    // The stored value changed; while the user drags, the thumb wins.
    void setStoredDays(int64_t days);
    void pressed();
    void valueChanged(int value, bool dragging);
    void released(int value);

private:
    std::function<void(int64_t)> m_apply;
    int64_t m_displayed;
    bool m_dragging = false;
};

// The permission rows' badges and buttons.
QString permissionStatusLabel(PermissionStatus status);
QColor permissionStatusColor(PermissionStatus status, const MiraboTheme& theme);

enum class PermissionButton { requestAccess, openFolder };

QString permissionButtonTitle(PermissionButton button);
// What a library's row (Photos, Music, TV) offers for a status, in order.
std::vector<PermissionButton> libraryRowButtons(PermissionStatus status);

// The folder "Open Folder" shows: the library folder itself when it is one,
// else the nearest existing folder above it (a library folder not made yet,
// or one whose parent is a file). Empty when not even "/" qualifies.
std::string nearestExistingFolder(const std::string& path);
// A file URL of a path in raw bytes.
QUrl folderUrl(const std::string& path);

} // namespace mirabo
