#pragma once

#include "screens/AboutDialog.h"
#include "services/LoginItem.h"
#include "services/UpdaterManager.h"
#include "components/Theme.h"
#include "screens/SettingsLogic.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace mirabo {

class AppModel;
class ContentView;
class MainWindow;
class SettingsWindow;
class StatusBarController;
class UpdaterManager;

// Runs Mirabo as a tray utility with a main window: it makes the window and
// the tray item, decides whether the window shows at start, runs the
// first-launch steps, brings the window back when asked (the tray, a second
// launch) and takes every way out (Quit, the tray, SIGTERM, SIGINT) through
// the same orderly quit.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    struct Options {
        LoginItem loginItem { LoginItem::defaultAutostartFolder(), LoginItem::launchedExecutable() };
        // Whether a tray is there to hold Mirabo while its window is hidden.
        std::function<bool()> trayAvailable;
        // The updater's; an empty quit hook means this delegate's quit().
        UpdaterOptions updater;
    };

    AppDelegate(AppModel& model, Options options, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Makes the window and the tray item, shows the window when it should,
    // and runs the first-launch steps. Called once, when the event loop is
    // about to run.
    void applicationDidFinishLaunching();

    void openMainWindow();
    void showAbout();
    void showSettings();
    // Closes what is open and ends the event loop; the caller then releases
    // the model, which stops a run at its next item with its history stored.
    void quit();

    MainWindow* mainWindow() const { return m_mainWindow.get(); }
    ContentView* contentView() const { return m_content; }
    StatusBarController* statusBar() const { return m_statusBar.get(); }
    AboutDialog* aboutDialog() const { return m_about.data(); }
    QWidget* settingsWindow() const;
    SettingsNavigation& settingsNavigation() { return m_settingsNavigation; }
    UpdaterManager& updater() { return *m_updater; }
    MiraboTheme& theme() { return m_theme; }

private:
    void setUpStatusBar();
    void showMainWindowOnFirstLaunch();
    void applyDockIconPreference(bool keepingWindowsVisible);
    void raiseWindows(const QList<QPointer<QWidget>>& windows);

    AppModel& m_model;
    Options m_options;
    // Every window draws with it; it follows the desktop's light or dark
    // palette and the model's accent.
    MiraboTheme m_theme;
    std::unique_ptr<MainWindow> m_mainWindow;
    ContentView* m_content = nullptr;
    std::unique_ptr<StatusBarController> m_statusBar;
    // One for the process: the Settings window reopens on the category the
    // user chose last.
    SettingsNavigation m_settingsNavigation;
    // Made once over the model's database; the Settings window and the tray
    // read it, so it outlives both.
    std::unique_ptr<UpdaterManager> m_updater;
    std::unique_ptr<SettingsWindow> m_settings;
    QPointer<AboutDialog> m_about;
    bool m_launched = false;
};

} // namespace mirabo
