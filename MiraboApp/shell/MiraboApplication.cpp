#include "MiraboApplication.h"

#include "QuitSignals.h"
#include "SingleInstance.h"
#include "StartupFailure.h"
#include "StatusBarController.h"
#include "components/AppIcons.h"
#include "model/AppModel.h"
#include "model/DataFolder.h"
#include "services/AppInfo.h"
#include "services/UpdaterManager.h"

#include <QApplication>
#include <QFile>

#include <utility>

namespace mirabo {

int runMirabo(LaunchOptions options)
{
    QApplication::setApplicationName(QStringLiteral("mirabo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Mirabo"));
    QApplication::setApplicationVersion(AppInfo::version());
    QGuiApplication::setDesktopFileName(QString::fromLatin1(AppInfo::applicationId));
    QApplication::setWindowIcon(AppIcons::appIcon());
    QApplication::setQuitOnLastWindowClosed(false);

    // From the very start SIGTERM and SIGINT end Mirabo: a logout must never
    // wait on a start that cannot go on and shows why. A signal that arrives
    // before the event loop runs waits in the pipe until it does.
    QuitSignals quitSignals;

    const std::string dataHome = DataFolder::defaultHome();
    const QString dataFolder = QFile::decodeName(QByteArray::fromStdString(dataHome + '/' + AppModel::dataFolderName));

    // The data folder first: a start that refuses it makes nothing anywhere,
    // the hand-over's lock and folders included, and says only why. The
    // hand-over then goes into the data home just checked (beside a link at
    // the data folder's place, never where it leads), or into the runtime
    // folder. The data folder is made, and an earlier version's folder moved
    // in, only once this start holds the instance lock (AppModel::create):
    // a start refused there changes nothing. Two starts at once may both get
    // there: moving an earlier version's folder in never replaces, so only
    // one of them moves it.
    DataFolder::Checked prepared;
    try {
        prepared = DataFolder::check(dataHome, AppModel::dataFolderName, AppModel::legacyDataFolderName);
    } catch (const std::exception& error) {
        StartupFailure::show(QString::fromUtf8(error.what()), dataFolder, quitSignals);
        return 1;
    }

    // Before the store opens: a second start would otherwise find the store
    // taken and be refused instead of handed over. The store's own lock,
    // taken as it opens, is what keeps a second Mirabo from acting on every
    // file twice.
    SingleInstance instance(SingleInstance::defaultRuntimeFolder(), dataFolder);
    switch (instance.start()) {
    case SingleInstance::Outcome::primary:
        break;
    case SingleInstance::Outcome::answered:
        return 0;
    case SingleInstance::Outcome::noAnswer:
    case SingleInstance::Outcome::failed:
        // A refused start leaves nothing behind: neither what it made for
        // the hand-over nor the folders it made for the data.
        instance.withdraw();
        prepared.withdraw();
        // A start from the desktop's menu has no terminal to read.
        StartupFailure::show(instance.errorString(), dataFolder, quitSignals);
        return 1;
    }

    AppModel::Startup startup = AppModel::create();
    if (!startup.model) {
        // Nothing is watched while the reason shows, so the lock goes first:
        // a later start then tries for itself and shows its own reason,
        // instead of being answered by a process that only shows a message.
        // A refused start leaves nothing of the hand-over behind either.
        instance.withdraw();
        StartupFailure::show(startup.error, dataFolder, quitSignals);
        return 1;
    }
    // Runs all the same without the hand-over; the log says why, once the
    // start is sure to go on: a start that ends says only why it ends.
    if (!instance.errorString().isEmpty())
        qWarning("%s", qPrintable(instance.errorString()));

    // The delegate makes the one updater, whose quit is the delegate's.
    AppDelegate delegate(*startup.model, std::move(options.delegate));
    QObject::connect(&instance, &SingleInstance::openRequested, &delegate, &AppDelegate::openMainWindow);
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &delegate, &AppDelegate::quit);
    delegate.applicationDidFinishLaunching();

    UpdaterManager& updater = delegate.updater();
    if (StatusBarController* tray = delegate.statusBar()) {
        tray->setUpdateAvailable(updater.updateAvailable());
        QObject::connect(
            &updater, &UpdaterManager::updateAvailableChanged, tray, &StatusBarController::setUpdateAvailable);
    }
    if (options.launched)
        options.launched(delegate);

    // Leaving the loop releases the delegate with its updater and then the
    // model, which stops a run at its next item with the history of what it
    // did stored.
    return QApplication::exec();
}

} // namespace mirabo
