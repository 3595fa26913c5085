#pragma once

#include "services/ReleaseFeed.h"
#include "services/ReleaseSignature.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

namespace mirabo {

class Database;
class PrivateFolder;
struct InstallRoot;

// Everything about the updater that differs between the released application
// and a test: where releases come from, whom to trust, limits, where Mirabo is
// installed and how the application is asked to open a page or to quit. The
// defaults are the release values.
struct UpdaterOptions {
    QUrl feedUrl { QStringLiteral("https://api.github.com/repos/velquin/mirabo/releases?per_page=20") };
    Ed25519PublicKey publicKey = ReleaseSignature::releasePublicKey();
    // Trusted on top of the system's certificate authorities.
    QList<QSslCertificate> extraCaCertificates;
    qint64 feedLimit = qint64(1) << 20;
    qint64 archiveLimit = qint64(256) << 20;
    // The folder holding the `mirabo` link; empty: found from the running
    // executable.
    QString installRoot;
    // Where the private download folder is made; empty: the system's
    // temporary folder.
    QString temporaryFolder;
    // The running version; empty: AppInfo's.
    QString currentVersion;
    // Opens a web page; empty: the desktop's browser.
    std::function<void(const QUrl&)> openUrl;
    // Ends the application in order; empty: the event loop's quit.
    std::function<void()> quit;
    // The process the installer waits for; 0: this process.
    pid_t awaitedProcess = 0;
    std::chrono::milliseconds checkInterval { std::chrono::hours(12) };
    std::chrono::milliseconds quitDelay { 400 };
    std::chrono::seconds oldProcessWait { 60 };
    std::chrono::milliseconds unpackTimeLimit { std::chrono::minutes(5) };
};

// Finds newer releases of Mirabo, and downloads, verifies and installs them.
// One object, made at start over the application's database and kept for the
// life of the process; the settings and the panel read its properties.
class UpdaterManager : public QObject {
    Q_OBJECT
    // Each property announces every assignment, also of an unchanged value.
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY latestVersionChanged)
    Q_PROPERTY(QUrl releaseURL READ releaseURL NOTIFY releaseURLChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)
    Q_PROPERTY(bool isInstalling READ isInstalling NOTIFY isInstallingChanged)
    Q_PROPERTY(QString installError READ installError NOTIFY installErrorChanged)
    Q_PROPERTY(bool automaticallyChecksForUpdates READ automaticallyChecksForUpdates WRITE
            setAutomaticallyChecksForUpdates NOTIFY automaticallyChecksForUpdatesChanged)

public:
    static constexpr const char* settingKey = "auto_update_checks";

    explicit UpdaterManager(Database& db, UpdaterOptions options = {}, QObject* parent = nullptr);
    ~UpdaterManager() override;

    bool updateAvailable() const { return m_updateAvailable; }
    // Empty while no update was found.
    QString latestVersion() const { return m_latestVersion; }
    QUrl releaseURL() const { return m_releaseURL; }
    bool isChecking() const { return m_isChecking; }
    bool isInstalling() const { return m_isInstalling; }
    // The reason the last installation failed, as plain text; empty when none.
    QString installError() const { return m_installError; }
    bool automaticallyChecksForUpdates() const { return m_automaticallyChecksForUpdates; }
    void setAutomaticallyChecksForUpdates(bool on);

    // Whether the timer of automatic checks runs.
    bool hasAutomaticCheckTimer() const { return m_timer != nullptr; }

    // Why this build never checks for or installs updates, as the Updates
    // row says it; empty for a release installed as a release tree, the only
    // build that can replace itself.
    QString selfUpdateUnavailableReason() const;
    bool canUpdateItself() const { return selfUpdateUnavailableReason().isEmpty(); }

    void checkForUpdates();
    void installUpdate();
    void openReleasePage();

signals:
    void updateAvailableChanged(bool value);
    void latestVersionChanged(const QString& value);
    void releaseURLChanged(const QUrl& value);
    void isCheckingChanged(bool value);
    void isInstallingChanged(bool value);
    void installErrorChanged(const QString& value);
    void automaticallyChecksForUpdatesChanged(bool value);

private:
    struct Installation;

    std::optional<InstallRoot> installRoot() const;
    std::string currentVersion() const;
    void scheduleAutomaticChecks();
    void applyFeed(const QByteArray& body);

    void downloadSignature(std::shared_ptr<Installation> installation);
    void finishInstallation(std::shared_ptr<Installation> installation);
    void launchInstaller(std::shared_ptr<Installation> installation, const std::string& unpackError);
    void failInstallation(const QString& reason);

    // Assigns and announces, also when the value is unchanged: the screens
    // redraw on every assignment.
    template <typename Value, typename Signal> void publish(Value& field, const Value& value, Signal signal)
    {
        field = value;
        emit(this->*signal)(value);
    }

    Database& m_db;
    UpdaterOptions m_options;
    QNetworkAccessManager m_network;
    std::unique_ptr<QTimer> m_timer;
    bool m_updateAvailable = false;
    QString m_latestVersion;
    QUrl m_releaseURL;
    bool m_isChecking = false;
    bool m_isInstalling = false;
    QString m_installError;
    bool m_automaticallyChecksForUpdates = true;
    std::optional<ReleaseDownload> m_pendingDownload;
};

} // namespace mirabo
