// Mirabo as an installed release of it runs, with the updater pointed at a
// test's loopback release server, certificate and key, and with the Download
// button pressed as soon as an update is found. Only the tests build it: the
// released application has none of these ways in.

#include "services/UpdaterManager.h"
#include "shell/MiraboApplication.h"

#include <QApplication>
#include <QSslCertificate>

#include <algorithm>
#include <cstdio>

using namespace mirabo;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    LaunchOptions options;
    UpdaterOptions& updater = options.delegate.updater;
    updater.feedUrl = QUrl(qEnvironmentVariable("MIRABO_HARNESS_FEED_URL"));
    const QByteArray key = QByteArray::fromHex(qgetenv("MIRABO_HARNESS_PUBLIC_KEY"));
    if (key.size() != static_cast<qsizetype>(updater.publicKey.size()) || !updater.feedUrl.isValid()) {
        std::fprintf(stderr, "harness: MIRABO_HARNESS_FEED_URL and MIRABO_HARNESS_PUBLIC_KEY are needed\n");
        return 2;
    }
    std::copy(key.begin(), key.end(), updater.publicKey.begin());
    updater.extraCaCertificates = QSslCertificate::fromPath(qEnvironmentVariable("MIRABO_HARNESS_CA_FILE"));
    updater.currentVersion = qEnvironmentVariable("MIRABO_HARNESS_VERSION");
    // No browser here: a failed installation says so on stderr instead.
    updater.openUrl = [](const QUrl&) {};
    options.launched = [](AppDelegate& delegate) {
        UpdaterManager* manager = &delegate.updater();
        // Queued: the manager announces the update before it has stored the
        // release's other facts.
        QObject::connect(
            manager, &UpdaterManager::updateAvailableChanged, manager,
            [manager](bool available) {
                if (available)
                    manager->installUpdate();
            },
            Qt::QueuedConnection);
        QObject::connect(manager, &UpdaterManager::installErrorChanged, manager, [](const QString& error) {
            if (!error.isEmpty())
                std::fprintf(stderr, "harness: the installation failed: %s\n", qPrintable(error));
        });
    };
    return runMirabo(std::move(options));
}
