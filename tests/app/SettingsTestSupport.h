/*
 * Opens a real settings window for tests and lets them look at what it leaves behind: stored
 * settings, the autostart entry and the URLs it asked to open. open() makes what is missing in
 * order, model, updater, then window, and later calls reuse the first two. view() needs an open
 * window, and setting() a started model.
 */
#pragma once

#include "components/FocusedWheel.h"
#include "AppModelFixture.h"
#include "ShellTestSupport.h"
#include "components/Theme.h"
#include "model/Time.h"
#include "platform/ScopedEnvironment.h"
#include "screens/SettingsLogic.h"
#include "shell/Screenshot.h"
#include "screens/SettingsWindow.h"
#include "services/UpdaterManager.h"

#include <QCoreApplication>
#include <QDir>

#include <sys/stat.h>

namespace mirabo::test {

// The Settings window over a started model with its database in a
// temporary XDG_DATA_HOME, a temporary XDG_CONFIG_HOME for the autostart
// entry, library folders under the test's folder and a recording URL opener.
class SettingsTest : public AppModelTest {
protected:
    SettingsTest()
        : m_config("XDG_CONFIG_HOME", tmp / "config")
    {
        ::mkdir((tmp / "config").c_str(), 0700);
        // As the application does before it makes any window.
        FocusedWheel::install();
    }

    // The window was given references to the updater and the model, and the updater was built on
    // the model's database, so they go in this order while the model still exists.
    ~SettingsTest() override
    {
        window.reset();
        updater.reset();
    }

    SettingsOptions options()
    {
        SettingsOptions result;
        result.loginItem = LoginItem(LoginItem::defaultAutostartFolder(), QStringLiteral("/opt/mirabo/bin/mirabo"));
        result.libraryFolders = { tmp / "Music", tmp / "Videos", tmp / "Pictures" };
        // Records the URL in opened, so a test can see what was asked for without a browser
        // starting.
        result.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        return result;
    }

    SettingsWindow& open(SettingsOptions settingsOptions)
    {
        if (!model)
            start();
        if (!updater)
            updater = std::make_unique<UpdaterManager>(model->db());
        // On a second call the new window is built before the old one is destroyed, as the
        // assignment comes last.
        window = std::make_unique<SettingsWindow>(*model, *updater, navigation, theme, std::move(settingsOptions));
        theme.applyTo(window.get());
        window->show();
        return *window;
    }
    SettingsWindow& open() { return open(options()); }

    SettingsView& view() { return *window->view(); }

    std::optional<std::string> setting(const std::string& key)
    {
        return model->db().withLock([&](Database& db) { return db.settings().get(key); });
    }

    QString autostartEntry() const
    {
        return QString::fromStdString(tmp / "config/autostart/com.velquin.mirabo.desktop");
    }

    static QString screenshotPath(const QString& name)
    {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        return folder + u'/' + name + QStringLiteral(".png");
    }

    // Declared before the other members, so the variable is set before they are constructed and
    // this object outlives them.
    ScopedEnvironment m_config;
    MiraboTheme theme;
    SettingsNavigation navigation;
    std::unique_ptr<UpdaterManager> updater;
    std::unique_ptr<SettingsWindow> window;
    std::vector<QUrl> opened;
};

} // namespace mirabo::test
