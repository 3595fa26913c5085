/*
 * Checks a feed for a newer release and, on request, replaces the installed copy with it.
 * `checkForUpdates` fetches the feed and `applyFeed` records the best newer release;
 * `installUpdate` starts from that record and runs a chain of callbacks: archive, signature,
 * verifying and unpacking on a worker, then hand-over to the installer and quit. One shared
 * Installation carries the state along the chain, and a failed step drops the private folder and
 * ends in `failInstallation`. `m_isChecking` and `m_isInstalling` keep a second run of the same
 * kind from starting.
 */
#include "services/UpdaterManager.h"

#include "services/AppInfo.h"
#include "services/ReleaseTree.h"
#include "services/SecureFetch.h"
#include "services/UpdateVersions.h"
#include "storage/BuildFlavor.h"
#include "storage/Database.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QThreadPool>

#include <unistd.h>

#include <filesystem>
#include <span>

namespace mirabo {

namespace {

bool readsAsOn(const std::optional<std::string>& stored)
{
    // An absent setting means on, and so does any stored text other than exactly "0".
    return !stored || *stored != "0";
}

} // namespace

// What one installation carries from one asynchronous step to the next.
struct UpdaterManager::Installation {
    InstallRoot root;
    ReleaseDownload download;
    std::string version;
    std::unique_ptr<PrivateFolder> folder;
    QString archivePath;
    QByteArray signature;
    // The unpacked tree's name once it sits beside the link.
    std::string newTree;

    // Undoes the unpacking and drops the private folder.
    void removeNewTree()
    {
        // The name stays empty when verifying or unpacking failed. The test matters: without it
        // the path would be the install folder itself, and `remove_all` would delete that.
        if (!newTree.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(root.folder + "/" + newTree, ignored);
        }
        folder.reset();
    }
};

UpdaterManager::UpdaterManager(Database& db, UpdaterOptions options, QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_options(std::move(options))
{
    std::optional<std::string> stored;
    try {
        stored = m_db.withLock([](Database& database) { return database.settings().get(settingKey); });
    } catch (const std::exception&) {
        // An unreadable setting counts as absent: automatic checks stay on.
    }
    m_automaticallyChecksForUpdates = readsAsOn(stored);
    if (m_automaticallyChecksForUpdates) {
        scheduleAutomaticChecks();
        // The timer first fires after a full interval, so the check at start is made here. Signals
        // sent from the constructor come before anyone can connect; readers must take the initial
        // state from the properties.
        checkForUpdates();
    }
}

UpdaterManager::~UpdaterManager() = default;

void UpdaterManager::setAutomaticallyChecksForUpdates(bool on)
{
    // Read before `publish` overwrites the field. Setting the same value again is still announced,
    // but it neither writes the setting nor restarts the timer.
    bool previous = m_automaticallyChecksForUpdates;
    publish(m_automaticallyChecksForUpdates, on, &UpdaterManager::automaticallyChecksForUpdatesChanged);
    if (on == previous)
        return;
    try {
        m_db.withLock([on](Database& database) { database.settings().set(settingKey, on ? "1" : "0"); });
    } catch (const std::exception&) {
        // The switch still takes effect for this run.
    }
    if (on) {
        scheduleAutomaticChecks();
        checkForUpdates();
    } else {
        // Stops future checks; one already under way still finishes and may announce an update.
        m_timer.reset();
    }
}

std::string UpdaterManager::currentVersion() const
{
    return (m_options.currentVersion.isEmpty() ? AppInfo::version() : m_options.currentVersion).toStdString();
}

std::optional<InstallRoot> UpdaterManager::installRoot() const
{
    // `encodeName` turns the Qt string into the bytes the file system uses, so names outside ASCII
    // still match.
    if (!m_options.installRoot.isEmpty())
        return InstallRoot::ofFolder(QFile::encodeName(m_options.installRoot).toStdString());
    return InstallRoot::ofExecutable(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
}

QString UpdaterManager::selfUpdateUnavailableReason() const
{
    // Tested first, so a development build gets its own message even where the install test would
    // fail as well. The empty text at the end is what `canUpdateItself` takes as yes.
    if (currentVersion() == AppInfo::developmentVersion)
        return QStringLiteral("Development builds don't update themselves.");
    // Only a release tree installed beside its link can replace itself.
    if (!BuildCapabilities::current().supportsSelfUpdates || !installRoot())
        return QStringLiteral("Only a copy installed from a release updates itself.");
    return {};
}

void UpdaterManager::scheduleAutomaticChecks()
{
    m_timer = std::make_unique<QTimer>();
    // Qt's default coarse timer may be off by 5 percent, which on a 12-hour interval is 36
    // minutes.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(m_options.checkInterval);
    connect(m_timer.get(), &QTimer::timeout, this, &UpdaterManager::checkForUpdates);
    m_timer->start();
}

void UpdaterManager::checkForUpdates()
{
    // A timer tick that falls into a running check is dropped, not queued.
    if (!canUpdateItself() || m_isChecking)
        return;
    publish(m_isChecking, true, &UpdaterManager::isCheckingChanged);
    FetchRequest request;
    request.url = m_options.feedUrl;
    request.headers = { { "Accept", "application/vnd.github+json" } };
    request.limit = m_options.feedLimit;
    request.extraCaCertificates = m_options.extraCaCertificates;
    SecureFetch::start(m_network, request, this, [this](FetchResult result) {
        // Every failure of a check is silent: the next one may succeed.
        if (result.ok)
            applyFeed(result.body);
        // Cleared after `applyFeed`, so whoever reacts to the end of a check already sees its
        // result. It runs on failure too; otherwise the flag would block all later checks.
        publish(m_isChecking, false, &UpdaterManager::isCheckingChanged);
    });
}

void UpdaterManager::applyFeed(const QByteArray& body)
{
    std::optional<std::vector<GitHubRelease>> releases
        = ReleaseFeed::decode(std::string_view(body.constData(), static_cast<size_t>(body.size())));
    // This and the following early returns leave an update found by an earlier check in place.
    if (!releases)
        return;
    std::optional<GitHubRelease> best = ReleaseFeed::bestRelease(*releases);
    if (!best)
        return;
    std::string latest = versionFromTag(best->tagName);
    // Equal and older releases stop here. With 1.9.3 running, the tag "v1.10.0" gives 1 and goes
    // on, since 10 and 9 are compared as numbers.
    if (compareVersions(latest, currentVersion()) != 1)
        return;
    // Looked up before anything is published, so a release without a suitable download is not
    // announced as an update.
    std::optional<ReleaseDownload> download = ReleaseFeed::preferredDownloadAsset(*best);
    if (!download)
        return;
    publish(m_updateAvailable, true, &UpdaterManager::updateAvailableChanged);
    publish(m_latestVersion, QString::fromStdString(latest), &UpdaterManager::latestVersionChanged);
    publish(m_releaseURL, best->htmlUrl, &UpdaterManager::releaseURLChanged);
    m_pendingDownload = std::move(download);
}

void UpdaterManager::openReleasePage()
{
    // The address comes from the feed: only a web page may open.
    if (!SecureFetch::isAllowedUrl(m_releaseURL))
        return;
    if (m_options.openUrl)
        m_options.openUrl(m_releaseURL);
    else
        QDesktopServices::openUrl(m_releaseURL);
}

void UpdaterManager::installUpdate()
{
    if (m_isInstalling)
        return;
    std::optional<InstallRoot> root = installRoot();
    // Without a known, writable install folder or a recorded download, the user is sent to the
    // release page instead.
    if (!root || !root->isWritable() || !m_pendingDownload) {
        openReleasePage();
        return;
    }
    publish(m_isInstalling, true, &UpdaterManager::isInstallingChanged);
    publish(m_installError, QString(), &UpdaterManager::installErrorChanged);

    auto installation = std::make_shared<Installation>();
    // The release's data is copied, so a check that finds a newer one during the download cannot
    // mix two releases in one installation.
    installation->root = *root;
    installation->download = *m_pendingDownload;
    installation->version = m_latestVersion.toStdString();
    try {
        // The version comes from the feed's tag and goes on to name a folder, so it is tested
        // before anything is created or downloaded.
        if (!ReleaseTree::isPlainVersion(installation->version))
            throw UpdateError("The release's version cannot name a folder: " + installation->version);
        QString temporary = m_options.temporaryFolder.isEmpty() ? QDir::tempPath() : m_options.temporaryFolder;
        installation->folder
            = std::make_unique<PrivateFolder>(QFile::encodeName(temporary).toStdString(), "mirabo-update-");
    } catch (const UpdateError& error) {
        failInstallation(QString::fromStdString(error.what()));
        return;
    }
    // The archive lies inside the private folder, so dropping the folder on failure removes it as
    // well. A fresh folder also meets the rule that the destination must not exist yet.
    installation->archivePath = QFile::decodeName(QByteArray::fromStdString(installation->folder->path()))
        + QStringLiteral("/release.tar.gz");

    FetchRequest request;
    request.url = installation->download.archive.browserDownloadURL;
    request.limit = m_options.archiveLimit;
    request.destinationPath = installation->archivePath;
    request.extraCaCertificates = m_options.extraCaCertificates;
    SecureFetch::start(m_network, request, this, [this, installation](FetchResult result) {
        if (!result.ok) {
            // The folder goes first, because `failInstallation` only resets the state and opens
            // the page; it knows nothing of the files.
            installation->folder.reset();
            failInstallation(result.error);
            return;
        }
        downloadSignature(installation);
    });
}

void UpdaterManager::downloadSignature(std::shared_ptr<Installation> installation)
{
    FetchRequest request;
    request.url = installation->download.signature.browserDownloadURL;
    // The cap is the exact signature size, so a longer file fails in the fetch. No destination is
    // set, which leaves the signature in `result.body`.
    request.limit = ReleaseSignature::signatureSize;
    request.extraCaCertificates = m_options.extraCaCertificates;
    SecureFetch::start(m_network, request, this, [this, installation](FetchResult result) {
        if (!result.ok) {
            installation->folder.reset();
            failInstallation(result.error);
            return;
        }
        installation->signature = result.body;
        finishInstallation(installation);
    });
}

void UpdaterManager::finishInstallation(std::shared_ptr<Installation> installation)
{
    // The fetch stops longer bodies but lets shorter ones through. The worker reads exactly
    // `signatureSize` bytes from this buffer, so a shorter one would be read past its end.
    if (static_cast<size_t>(installation->signature.size()) != ReleaseSignature::signatureSize) {
        installation->folder.reset();
        failInstallation(QStringLiteral("The release's signature is not 64 bytes long."));
        return;
    }
    // Verifying up to 256 MiB and unpacking it take seconds: they run on a
    // worker so the interface stays responsive, and only the result comes
    // back to the main thread.
    QPointer<UpdaterManager> self(this);
    QThreadPool::globalInstance()->start(
        [self, installation, key = m_options.publicKey, running = currentVersion(), limit = m_options.unpackTimeLimit] {
            std::string error;
            try {
                const std::string archive = QFile::encodeName(installation->archivePath).toStdString();
                auto signature = std::span(reinterpret_cast<const unsigned char*>(installation->signature.constData()),
                    ReleaseSignature::signatureSize);
                // Checked before anything is unpacked, so an unsigned archive
                // never reaches tar.
                if (!ReleaseSignature::verifyFile(key, archive, signature))
                    throw UpdateError("The release's signature does not match Mirabo's release key.");
                installation->newTree
                    = ReleaseTree::install(installation->root, archive, installation->version, running, limit);
            } catch (const std::exception& failure) {
                // An exception must not leave the worker, so it travels as text; an empty `error`
                // means success.
                error = failure.what();
            }
            // Queued on the application object rather than on the updater, so the call still
            // arrives, and can clean up, when the updater is gone.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, installation, error] {
                    if (self) {
                        self->launchInstaller(installation, error);
                    } else {
                        // The updater went away meanwhile: nothing may be left
                        // half done.
                        installation->removeNewTree();
                    }
                },
                Qt::QueuedConnection);
        });
}

void UpdaterManager::launchInstaller(std::shared_ptr<Installation> installation, const std::string& unpackError)
{
    try {
        // Thrown again so that failures of the worker and of the launch share the cleanup below.
        if (!unpackError.empty())
            throw UpdateError(unpackError);
        pid_t pid = m_options.awaitedProcess > 0 ? m_options.awaitedProcess : ::getpid();
        // A pid can be given to another process once its owner ends; together with the start time
        // it identifies this one.
        std::optional<std::string> startTime = ReleaseTree::processStartTime(pid);
        if (!startTime)
            throw UpdateError("The running application could not be identified.");
        ReleaseTree::launchInstaller(installation->root, installation->newTree, installation->folder->path(), pid,
            *startTime, m_options.oldProcessWait);
    } catch (const UpdateError& error) {
        installation->removeNewTree();
        failInstallation(QString::fromStdString(error.what()));
        return;
    }
    // The installer owns the private folder now and removes it when done.
    installation->folder->release();
    // `m_isInstalling` stays true from here on, so no second installation can start during the
    // quit delay. Destroying the updater first cancels the timer.
    std::function<void()> quit = m_options.quit ? m_options.quit : [] { QCoreApplication::quit(); };
    QTimer::singleShot(m_options.quitDelay, this, quit);
}

void UpdaterManager::failInstallation(const QString& reason)
{
    // The flag falls before the reason is announced, so a listener may start again at once.
    // `m_pendingDownload` is kept, which lets a retry run without a new check.
    publish(m_isInstalling, false, &UpdaterManager::isInstallingChanged);
    publish(m_installError, reason, &UpdaterManager::installErrorChanged);
    openReleasePage();
}

} // namespace mirabo
