#pragma once

#include "AboutDialog.h"
#include "LoginItem.h"
#include "components/Theme.h"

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
    };

    AppDelegate(AppModel& model, Options options, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Makes the window and the tray item, shows the window when it should,
    // and runs the first-launch steps. Called once, when the event loop is
    // about to run.
    void applicationDidFinishLaunching();

    // The tray panel's update banner reads it; it may come after launch.
    void setUpdater(UpdaterManager* updater);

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
    std::unique_ptr<SettingsWindow> m_settings;
    QPointer<AboutDialog> m_about;
    QPointer<UpdaterManager> m_updater;
    bool m_launched = false;
};

} // namespace mirabo
