#include "AppDelegate.h"
#include "components/AppIcons.h"
#include "services/AppInfo.h"
#include "QuitSignals.h"
#include "SingleInstance.h"
#include "StartupFailure.h"
#include "StatusBarController.h"
#include "services/UpdaterManager.h"
#include "model/AppModel.h"
#include "model/DataFolder.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <utility>

using namespace mirabo;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("mirabo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Mirabo"));
    QApplication::setApplicationVersion(AppInfo::version());
    QGuiApplication::setDesktopFileName(QString::fromLatin1(AppInfo::applicationId));
    QApplication::setWindowIcon(AppIcons::appIcon());
    QApplication::setQuitOnLastWindowClosed(false);

    const QString dataFolder
        = QFile::decodeName(QByteArray::fromStdString(DataFolder::defaultHome() + '/' + AppModel::dataFolderName));

    // Before the store opens: a second Mirabo on the same data folder would
    // act on every file twice.
    SingleInstance instance(SingleInstance::defaultRuntimeFolder(), dataFolder);
    switch (instance.start()) {
    case SingleInstance::Outcome::primary:
        break;
    case SingleInstance::Outcome::answered:
        return 0;
    case SingleInstance::Outcome::noAnswer:
        std::fprintf(stderr, "mirabo: %s\n", qPrintable(instance.errorString()));
        return 1;
    case SingleInstance::Outcome::failed:
        StartupFailure::show(instance.errorString(), dataFolder);
        return 1;
    }

    // From here on SIGTERM and SIGINT quit like the Quit command does.
    QuitSignals quitSignals;

    AppModel::Startup startup = AppModel::create();
    if (!startup.model) {
        StartupFailure::show(startup.error, dataFolder);
        return 1;
    }

    // The delegate makes the one updater, whose quit is the delegate's.
    AppDelegate delegate(*startup.model, {});
    QObject::connect(&instance, &SingleInstance::openRequested, &delegate, &AppDelegate::openMainWindow);
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &delegate, &AppDelegate::quit);
    delegate.applicationDidFinishLaunching();

    UpdaterManager& updater = delegate.updater();
    if (StatusBarController* tray = delegate.statusBar()) {
        tray->setUpdateAvailable(updater.updateAvailable());
        QObject::connect(&updater, &UpdaterManager::updateAvailableChanged, tray,
            &StatusBarController::setUpdateAvailable);
    }

    // Leaving the loop releases the delegate with its updater and then the model, which stops
    // a run at its next item with the history of what it did stored.
    return QApplication::exec();
}
