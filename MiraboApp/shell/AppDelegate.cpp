#include "AppDelegate.h"

#include "screens/AboutDialog.h"
#include "ContentView.h"
#include "services/LaunchAtLogin.h"
#include "MainWindow.h"
#include "screens/QuickPanelView.h"
#include "screens/SettingsWindow.h"
#include "StatusBarController.h"
#include "services/UpdaterManager.h"
#include "WindowActivation.h"
#include "model/AppModel.h"
#include "storage/Database.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

namespace mirabo {

namespace {

// The second raise after a change of the taskbar preference: the window
// manager may still be busy with the first.
constexpr int dockIconRepeatMs = 150;

std::optional<std::string> readSetting(AppModel& model, const std::string& key)
{
    try {
        return model.db().withLock([&](Database& db) { return db.getSetting(key); });
    } catch (const std::exception&) {
        // A failed read counts as an absent key.
        return std::nullopt;
    }
}

void writeSetting(AppModel& model, const std::string& key, const std::string& value)
{
    try {
        model.db().withLock([&](Database& db) { db.setSetting(key, value); });
    } catch (const std::exception&) {
        // Best effort: the next start reads the old value.
    }
}

} // namespace

AppDelegate::AppDelegate(AppModel& model, Options options, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_options(std::move(options))
{
    if (!m_options.trayAvailable)
        m_options.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // Closing the last window hides it; Mirabo keeps watching.
    QApplication::setQuitOnLastWindowClosed(false);

    // An accent change only re-applies the windows' palettes from the theme:
    // nothing is rebuilt, so no page loses what the user was doing.
    m_theme.setAccent(m_model.accentPreset());
    connect(&m_model, &AppModel::accentPresetChanged, this, [this] { m_theme.setAccent(m_model.accentPreset()); });

    m_content = new ContentView(m_model, m_theme);
    m_mainWindow = std::make_unique<MainWindow>(m_content);
    m_theme.applyTo(m_mainWindow.get());
    connect(m_mainWindow.get(), &MainWindow::aboutRequested, this, &AppDelegate::showAbout);
    connect(m_mainWindow.get(), &MainWindow::settingsRequested, this, &AppDelegate::showSettings);
    connect(m_mainWindow.get(), &MainWindow::quitRequested, this, &AppDelegate::quit);
    connect(m_content, &ContentView::settingsRequested, this, &AppDelegate::showSettings);
    connect(&m_model, &AppModel::applyDockIconPreference, this, &AppDelegate::applyDockIconPreference);

    // An update installs only after the same orderly quit as the Quit command.
    UpdaterOptions updaterOptions = m_options.updater;
    if (!updaterOptions.quit)
        updaterOptions.quit = [this] { quit(); };
    m_updater = std::make_unique<UpdaterManager>(m_model.db(), std::move(updaterOptions));
}

AppDelegate::~AppDelegate()
{
    // The tray's panel and the dialogs go before the window they may point at.
    m_statusBar.reset();
    if (m_about)
        delete m_about.data();
    m_settings.reset();
    m_mainWindow.reset();
    m_updater.reset();
}

QWidget* AppDelegate::settingsWindow() const
{
    return m_settings.get();
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (m_launched)
        return;
    m_launched = true;
    setUpStatusBar();
    // With the taskbar preference on, the window shows at start. With it off
    // Mirabo starts in the tray, but only where a tray can hold it: otherwise
    // nothing would be on screen at all.
    if (m_model.showDockIcon() || !m_options.trayAvailable())
        WindowActivation::activate(m_mainWindow.get());
    showMainWindowOnFirstLaunch();
}

void AppDelegate::setUpStatusBar()
{
    if (m_statusBar)
        return;
    const QPointer<AppDelegate> self(this);
    m_statusBar = std::make_unique<StatusBarController>(
        m_model.paused(),
        [this](std::function<void()> onOpen, std::function<void()> onQuit) {
            QWidget* panel = new QuickPanelView(m_model, m_updater.get(), m_theme, std::move(onOpen), std::move(onQuit));
            m_theme.applyTo(panel);
            return panel;
        },
        [self] {
            if (self)
                self->openMainWindow();
        },
        [self] {
            if (self)
                self->quit();
        });
    connect(
        &m_model, &AppModel::pausedChanged, m_statusBar.get(), [this] { m_statusBar->refreshGlyph(m_model.paused()); });
}

void AppDelegate::showMainWindowOnFirstLaunch()
{
    // Any stored value, even "0", means Mirabo has been started before.
    if (readSetting(m_model, "has_launched_before"))
        return;
    writeSetting(m_model, "has_launched_before", "1");
    m_model.setDetailRoute(AppModel::DetailRoute::rules);
    openMainWindow();
    // Only an installed release starts at login by itself, as only it updates
    // itself: a build tried once from its folder would leave an entry naming
    // a folder that goes when the clone does.
    if (!m_updater->canUpdateItself())
        return;
    // A failure here is shown by Settings, which reads the real state.
    LaunchAtLoginSetting(m_model.db(), m_options.loginItem).change(true);
}

void AppDelegate::openMainWindow()
{
    WindowActivation::activateSoon(m_mainWindow.get());
}

void AppDelegate::showAbout()
{
    if (!m_about) {
        m_about = new AboutDialog(m_theme, m_mainWindow->isVisible() ? m_mainWindow.get() : nullptr);
        m_about->setAttribute(Qt::WA_DeleteOnClose);
        m_theme.applyTo(m_about.data());
    }
    WindowActivation::activate(m_about.data());
}

void AppDelegate::showSettings()
{
    if (!m_settings) {
        SettingsOptions options;
        options.loginItem = m_options.loginItem;
        m_settings = std::make_unique<SettingsWindow>(m_model, *m_updater, m_settingsNavigation, m_theme, std::move(options));
        m_theme.applyTo(m_settings.get());
    }
    m_settings->placeOver(m_mainWindow.get());
    WindowActivation::activateSoon(m_settings.get());
}

void AppDelegate::quit()
{
    if (m_statusBar && m_statusBar->panel())
        m_statusBar->panel()->close();
    if (m_about)
        m_about->close();
    // Not quit(): Qt 6 turns that into a request to close every top-level
    // window and gives up when one refuses. The main window refuses (closing
    // it only hides it), and whether it is asked before or after the tray's
    // own window changes from start to start, so Quit and SIGTERM would
    // sometimes only hide the window. exit() ends the event loop, nested
    // dialogs' included, without asking.
    QCoreApplication::exit(0);
}

void AppDelegate::applyDockIconPreference(bool keepingWindowsVisible)
{
    // Linux has no application-wide taskbar switch: the preference decides
    // whether the window shows at start. Keeping windows visible means
    // bringing them forward, as the change may have hidden them elsewhere.
    if (!keepingWindowsVisible)
        return;
    QList<QPointer<QWidget>> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && !widget->windowFlags().testFlag(Qt::Popup))
            windows.append(widget);
    }
    if (windows.isEmpty())
        windows.append(m_mainWindow.get());
    raiseWindows(windows);
    QTimer::singleShot(dockIconRepeatMs, this, [this, windows] { raiseWindows(windows); });
}

void AppDelegate::raiseWindows(const QList<QPointer<QWidget>>& windows)
{
    QWidget* active = QApplication::activeWindow();
    for (const QPointer<QWidget>& window : windows) {
        if (window)
            WindowActivation::activate(window.data());
    }
    // The window that had focus keeps it.
    if (active != nullptr && windows.contains(active))
        WindowActivation::activate(active);
}

} // namespace mirabo
