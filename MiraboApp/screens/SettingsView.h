#pragma once

#include "services/LoginItem.h"
#include "screens/SettingsPanes.h"
#include "components/Theme.h"
#include "platform/FolderLibraryBackend.h"
#include "screens/SettingsLogic.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace mirabo {

class AppModel;
class PermissionsSection;
class SettingsGeneralPane;
class ThemeLabel;
class UpdaterManager;

// One row of the category column: the category's tinted icon tile and its
// title, on the accent while selected.
class SettingsSidebarRow : public QAbstractButton {
    Q_OBJECT

public:
    SettingsSidebarRow(SettingsCategory category, MiraboTheme& theme, QWidget* parent = nullptr);

    SettingsCategory category() const { return m_category; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QColor backgroundColor() const;
    QColor titleColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    SettingsCategory m_category;
    MiraboTheme& m_theme;
    ThemeLabel* m_title;
    bool m_selected = false;
    bool m_keyboardFocus = false;
};

// What the Settings window needs besides the model, the updater and the
// navigation; the defaults are the running application's.
struct SettingsOptions {
    LoginItem loginItem { LoginItem::defaultAutostartFolder(), LoginItem::launchedExecutable() };
    // Null: the user's library folders.
    std::shared_ptr<LibraryBackend> libraryBackend;
    LibraryFolders libraryFolders = LibraryFolders::fromEnvironment();
    AboutInfo about = AboutInfo::current();
    // Opens folders and web pages; empty: the desktop's handlers.
    std::function<void(const QUrl&)> openUrl;
};

// The Settings window's content: the category column and the selected
// category's pane, which follows the shared navigation.
class SettingsView : public QWidget {
    Q_OBJECT

public:
    SettingsView(AppModel& model, UpdaterManager& updater, SettingsNavigation& navigation, MiraboTheme& theme,
        SettingsOptions options, QWidget* parent = nullptr);

    SettingsSidebarRow* row(SettingsCategory category) const { return m_rows.at(category); }
    QWidget* currentPane() const;
    SettingsGeneralPane* generalPane() const { return m_general; }
    PermissionsSection* permissionsSection() const { return m_permissions; }
    SettingsUpdatesPane* updatesPane() const { return m_updates; }
    SettingsAboutPane* aboutPane() const { return m_about; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showSelectedCategory();

    SettingsNavigation& m_navigation;
    std::map<SettingsCategory, SettingsSidebarRow*> m_rows;
    QWidget* m_panes;
    // The panes in their margins, in the order of the categories.
    std::vector<QWidget*> m_pages;
    SettingsGeneralPane* m_general;
    PermissionsSection* m_permissions;
    SettingsUpdatesPane* m_updates;
    SettingsAboutPane* m_about;
};

} // namespace mirabo
