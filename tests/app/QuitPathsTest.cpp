#include "model/AppModel.h"
#include "model/DataFolder.h"
#include "shell/MainWindow.h"
#include "shell/SingleInstance.h"
#include "storage/Database.h"

#include "ShellTestSupport.h"
#include "TraySession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace mirabo {
namespace {

using testing::TemporaryXdg;

// The real executable on a real X server with a window manager (openbox) and
// a tray host (trayer), as a user runs it. Qt gives the tray icon a window
// of its own there, and quitting must not depend on which of the two windows
// Qt asks first.
TEST(QuitPathsSession, RunUnderXvfbWithAWindowManagerAndATray)
{
    if (testing::inTraySession())
        GTEST_SKIP() << "this is the session itself";
    testing::runInTraySession(QStringLiteral("QuitPaths.*:StartFailure.*"));
}

// Runs a desktop tool and gives its output lines; empty when it failed.
QStringList tool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(testing::desktopDeadlineMs) || process.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// Polls without running this process's event loop: a test may hold an
// instance lock that must not answer meanwhile.
bool pollFor(const std::function<bool()>& condition, int timeoutMs = testing::desktopDeadlineMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// Visible windows of a process whose title matches `name` (a regular
// expression; empty: any).
QStringList windowsOf(qint64 pid, const QString& name = {})
{
    QStringList arguments { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
        QString::number(pid) };
    // Without --all, xdotool takes a window that matches the name alone.
    if (!name.isEmpty())
        arguments << QStringLiteral("--all") << QStringLiteral("--name") << name;
    return tool(QStringLiteral("xdotool"), arguments);
}

// Starts the real executable on the current XDG folders.
void launch(QProcess& process)
{
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.start(QStringLiteral(MIRABO_EXECUTABLE), {});
    ASSERT_TRUE(process.waitForStarted());
}

void endIfRunning(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(3000);
}

// The window manager and the tray host of the session, started once: a
// window manager's marks on the root window outlive it, so a second one
// could not be told ready. They end with the X server.
struct Desktop {
    QProcess windowManager;
    QProcess tray;
};

Desktop* startDesktop()
{
    auto* desktop = new Desktop;
    desktop->windowManager.start(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
    desktop->windowManager.waitForStarted();
    const bool managed = pollFor([] {
        return tool(QStringLiteral("xprop"), { QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") })
            .value(0)
            .contains(QStringLiteral("window id"));
    });
    EXPECT_TRUE(managed) << "openbox did not start";
    desktop->tray.start(QStringLiteral("trayer"),
        { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
            QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("120"),
            QStringLiteral("--height"), QStringLiteral("24") });
    desktop->tray.waitForStarted();
    const bool shown
        = testing::waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, testing::desktopDeadlineMs);
    EXPECT_TRUE(shown) << "trayer did not start";
    return desktop;
}

class DesktopSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testing::inTraySession())
            GTEST_SKIP() << "runs inside the desktop session only";
        for (const char* program : { "openbox", "trayer", "xdotool", "xprop" }) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                << program << " is missing; scripts/install-deps.sh installs it";
        }
        static Desktop* desktop = startDesktop();
        ASSERT_NE(desktop->windowManager.state(), QProcess::NotRunning) << "openbox has ended";
        ASSERT_NE(desktop->tray.state(), QProcess::NotRunning) << "trayer has ended";
    }
};

class QuitPaths : public DesktopSession { };

std::string dataFolderOf(const TemporaryXdg& xdg)
{
    return QFile::encodeName(xdg.data()).toStdString() + "/" + AppModel::dataFolderName;
}

// A watched folder "In" with one rule that moves text files to "Done", the
// window showing at start and watching on, stored as a former run left them.
void prepareStore(const TemporaryXdg& xdg)
{
    const QString inbox = xdg.root() + QStringLiteral("/In");
    const QString done = xdg.root() + QStringLiteral("/Done");
    QDir().mkpath(inbox);
    QDir().mkpath(done);
    AppModel::Startup startup = AppModel::create();
    ASSERT_TRUE(startup.model) << startup.error.toStdString();
    AppModel& model = *startup.model;
    model.db().withLock([](Database& db) {
        db.settings().set("has_launched_before", "1");
        db.settings().set("paused", "0");
    });
    model.addFolder(QFile::encodeName(inbox).toStdString());
    ASSERT_EQ(model.folders().size(), 1u);
    ASSERT_TRUE(model.saveRule(testing::moveTextRule(model, done)));
}

// The main window; the tray icon's window is called "Mirabo" too, but is
// the size of an icon.
QString mainWindowOf(qint64 pid)
{
    for (const QString& window : windowsOf(pid, QStringLiteral("^Mirabo$"))) {
        const QStringList geometry = tool(
            QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window });
        if (geometry.contains(QStringLiteral("WIDTH=%1").arg(MainWindow::minimumWindowSize.width())))
            return window;
    }
    return {};
}

// The tray icon's window: the one shown window of Mirabo of an icon's size,
// shown once trayer has taken it in.
QString trayIconWindow(qint64 miraboPid)
{
    for (const QString& window : windowsOf(miraboPid)) {
        const QStringList geometry = tool(
            QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window });
        for (const QString& line : geometry) {
            if (line.startsWith(QStringLiteral("WIDTH=")) && line.mid(6).toInt() <= 64)
                return window;
        }
    }
    return {};
}

// One start with the window showing and the icon in the tray: files arrive,
// `quit` is done once the first has been moved, and Mirabo must end with
// status 0 within 5 s, every moved file with its history row.
void quitOnce(const std::function<void(QProcess&, const QString& window)>& quit)
{
    TemporaryXdg xdg;
    prepareStore(xdg);
    if (::testing::Test::HasFatalFailure())
        return;
    QProcess mirabo;
    launch(mirabo);
    QString window;
    ASSERT_TRUE(pollFor([&] { return !(window = mainWindowOf(mirabo.processId())).isEmpty(); }))
        << "the main window did not show";
    ASSERT_TRUE(pollFor([&] { return !trayIconWindow(mirabo.processId()).isEmpty(); }))
        << "the icon did not reach the tray";

    const QString inbox = xdg.root() + QStringLiteral("/In");
    const QString done = xdg.root() + QStringLiteral("/Done");
    // Watching starts in the background, so files keep arriving, a few at a
    // time, until the rule has moved one.
    int written = 0;
    const auto arrive = [&] {
        for (const int last = written + 4; written < last; ++written) {
            QFile file(inbox + QStringLiteral("/note-%1.txt").arg(written));
            if (file.open(QIODevice::WriteOnly))
                file.write("x");
        }
    };
    bool ran = false;
    for (int round = 0; round < 10 && !ran; ++round) {
        arrive();
        ran = pollFor([&] { return !QDir(done).isEmpty(); }, 1000);
    }
    ASSERT_TRUE(ran) << "the rule did not run";

    quit(mirabo, window);
    const bool ended = mirabo.waitForFinished(testing::desktopDeadlineMs);
    if (!ended)
        endIfRunning(mirabo);
    ASSERT_TRUE(ended) << "Mirabo kept running";
    EXPECT_EQ(mirabo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(mirabo.exitCode(), 0);

    const qint64 moved = QDir(done).entryList(QDir::Files).size();
    Database db(dataFolderOf(xdg) + "/mirabo.db");
    EXPECT_EQ(db.withLock([](Database& locked) { return locked.history().count(std::nullopt); }), moved);
}

// The box bears the application's name alone, as the main window does; a
// start that failed has no main window.
const QString failureTitle = QStringLiteral("^Mirabo$");

// SIGTERM (a logout) and SIGINT (Ctrl+C in a terminal).
TEST_F(QuitPaths, SignalsEndMiraboWithItsWindowShowing)
{
    for (const int signalNumber : { SIGTERM, SIGTERM, SIGTERM, SIGINT, SIGINT }) {
        SCOPED_TRACE(signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
        quitOnce([signalNumber](QProcess& mirabo, const QString&) { ::kill(mirabo.processId(), signalNumber); });
        if (HasFatalFailure())
            return;
    }
}

// The shortcut of the menu's "Quit Mirabo", typed into the main window.
TEST_F(QuitPaths, CtrlQEndsMirabo)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        quitOnce([](QProcess&, const QString& window) {
            tool(QStringLiteral("xdotool"), { QStringLiteral("windowactivate"), window });
            ASSERT_TRUE(pollFor([&] {
                return tool(QStringLiteral("xdotool"), { QStringLiteral("getactivewindow") }).value(0) == window;
            })) << "the main window did not become active";
            tool(QStringLiteral("xdotool"),
                { QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+q") });
        });
        if (HasFatalFailure())
            return;
    }
}

// A right click on the icon in trayer opens its menu; "Quit Mirabo" is its
// last item.
TEST_F(QuitPaths, TheTrayMenusQuitEndsMirabo)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        quitOnce([](QProcess& mirabo, const QString&) {
            const QString icon = trayIconWindow(mirabo.processId());
            const qsizetype before = windowsOf(mirabo.processId()).size();
            tool(QStringLiteral("xdotool"),
                { QStringLiteral("mousemove"), QStringLiteral("--window"), icon, QStringLiteral("4"),
                    QStringLiteral("4"), QStringLiteral("click"), QStringLiteral("3") });
            ASSERT_TRUE(pollFor([&] { return windowsOf(mirabo.processId()).size() > before; }))
                << "the tray menu did not open";
            tool(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return") });
        });
        if (HasFatalFailure())
            return;
    }
}

class StartFailure : public DesktopSession { };

TEST_F(StartFailure, TheBoxEndsOnSignalsAndALaterStartShowsItsOwn)
{
    TemporaryXdg xdg;
    // A file where the data folder belongs: the store cannot be opened.
    QDir().mkpath(xdg.data());
    QFile blocker(QFile::decodeName(QByteArray::fromStdString(dataFolderOf(xdg))));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QProcess first;
    launch(first);
    ASSERT_TRUE(pollFor([&] { return !windowsOf(first.processId(), failureTitle).isEmpty(); }));
    // A later start (a second click in the menu) must say so too, never
    // end quietly.
    QProcess later;
    launch(later);
    ASSERT_TRUE(pollFor([&] {
        return later.state() == QProcess::NotRunning || !windowsOf(later.processId(), failureTitle).isEmpty();
    }));
    EXPECT_EQ(later.state(), QProcess::Running) << "the later start ended with status " << later.exitCode();

    const std::pair<QProcess*, int> stops[] = { { &first, SIGTERM }, { &later, SIGINT } };
    for (const auto& [process, signalNumber] : stops) {
        if (process->state() == QProcess::NotRunning)
            continue;
        ::kill(process->processId(), signalNumber);
        const bool ended = process->waitForFinished(testing::desktopDeadlineMs);
        endIfRunning(*process);
        ASSERT_TRUE(ended) << "the box ignored signal " << signalNumber;
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 1);
        EXPECT_TRUE(process->readAllStandardError().contains("it is not a folder"));
    }
}

TEST_F(StartFailure, AnInstanceThatDoesNotAnswerIsNamedInTheBox)
{
    TemporaryXdg xdg;
    SingleInstance holder(
        SingleInstance::defaultRuntimeFolder(), QFile::decodeName(QByteArray::fromStdString(dataFolderOf(xdg))));
    ASSERT_EQ(holder.start(), SingleInstance::Outcome::primary) << holder.errorString().toStdString();
    // This process runs no event loop from here on, so the lock's holder
    // never answers.
    QProcess later;
    launch(later);
    const bool shown = pollFor([&] { return !windowsOf(later.processId(), failureTitle).isEmpty(); });
    ::kill(later.processId(), SIGTERM);
    const bool ended = later.waitForFinished(testing::desktopDeadlineMs);
    endIfRunning(later);
    ASSERT_TRUE(shown) << "no box";
    ASSERT_TRUE(ended) << "the box ignored SIGTERM";
    EXPECT_EQ(later.exitCode(), 1);
    EXPECT_TRUE(later.readAllStandardError().contains("did not answer"));
}

} // namespace
} // namespace mirabo
