#pragma once

#include "components/Theme.h"

#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;

namespace mirabo {

class SettingsActionRow;
class ThemeLabel;
class ToggleRow;
class UpdateAvailableBanner;
class UpdaterManager;

// Settings ▸ Updates: the banner of a found release, automatic checks and
// "Check Now". Everything shown is read from the updater as it announces it.
class SettingsUpdatesPane : public QWidget {
    Q_OBJECT

public:
    SettingsUpdatesPane(UpdaterManager& updater, MiraboTheme& theme, QWidget* parent = nullptr);

    // The running version, then " — Checking…" while a check runs, or why
    // this build does not update itself.
    QString versionSubtitle() const;

    UpdateAvailableBanner* banner() const { return m_banner; }
    QLabel* installErrorLabel() const { return m_installError; }
    ToggleRow* automaticUpdatesRow() const { return m_automatic; }
    SettingsActionRow* currentVersionRow() const { return m_current; }

private:
    void refresh();

    UpdaterManager& m_updater;
    UpdateAvailableBanner* m_banner;
    QLabel* m_installError;
    ToggleRow* m_automatic;
    SettingsActionRow* m_current;
};

// What the About pane tells; current() is the running build's.
struct AboutInfo {
    QString version;
    QString build;
    // Empty: the build carries no copyright line.
    QString copyright;
    QUrl repositoryURL;

    static AboutInfo current();
};

// Settings ▸ About: name, tagline, version, build, copyright and the source
// repository.
class SettingsAboutPane : public QWidget {
    Q_OBJECT

public:
    SettingsAboutPane(const AboutInfo& info, MiraboTheme& theme, QWidget* parent = nullptr);

    // How the repository link is opened; by default the desktop's browser.
    void setUrlOpener(std::function<void(const QUrl&)> openUrl) { m_openUrl = std::move(openUrl); }

private:
    QUrl m_repositoryURL;
    std::function<void(const QUrl&)> m_openUrl;
};

} // namespace mirabo
