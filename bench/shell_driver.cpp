// The application's start as the user sees it: from the process starting to
// the main window on screen, on a store of 10 watched folders and 1,000,000
// history rows; and a second launch, from starting it to the running
// instance's window on screen.
//
//   mirabo_shell_driver prepare DIR [--rows 1000000]   make the store once
//   mirabo_shell_driver start DIR                      start, show, quit
//   mirabo_shell_driver second DIR MIRABO [--runs 10]  second launches of MIRABO
//
// `start` is a whole process for hyperfine to time, and prints its own figure
// too. Run it under xvfb-run (or a desktop session) from a Release build.

#include "BenchSupport.h"
#include "model/AppModel.h"
#include "model/DataFolder.h"
#include "shell/AppDelegate.h"
#include "shell/MainWindow.h"
#include "shell/SingleInstance.h"
#include "storage/Database.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace mirabo;

namespace {

void storeSetting(const std::string& key, const std::string& value);

// The path is worked out afresh on each call. Each mode calls bench::useXdgFolders before the
// first use, so that prepare, start and second agree on one store for the same DIR.
std::string dataFolder()
{
    return DataFolder::defaultHome() + "/" + AppModel::dataFolderName;
}

// Opens its own Database for a single write and closes it on return. In second() it runs once
// before the shell exists, so that the model starts from the new value, and once more while the
// shell is still alive.
void storeSetting(const std::string& key, const std::string& value)
{
    Database db(dataFolder() + "/mirabo.db");
    db.withLock([&](Database& locked) { locked.settings().set(key, value); });
}

int prepare(const std::string& root, int64_t rows)
{
    bench::useXdgFolders(root);
    DataFolder::create(dataFolder());
    Database db(dataFolder() + "/mirabo.db");
    db.withLock([&](Database& locked) {
        // second() turns show_dock_icon to "0" for its runs and then puts back the "1" written
        // here.
        for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>> {
                 { "has_launched_before", "1" }, { "paused", "0" }, { "show_dock_icon", "1" } })
            locked.settings().set(key, value);
        for (int i = 0; i < 10; ++i) {
            WatchedFolder folder;
            folder.id = "folder-" + std::to_string(i);
            folder.path = root + "/folders/" + std::to_string(i);
            folder.priority = i;
            folder.createdAt = currentISO8601();
            std::filesystem::create_directories(folder.path);
            locked.folders().insert(folder);
        }
        // At most one slice of entries is held in memory. With 250,000 rows the slices start at 0,
        // 100,000 and 200,000, and std::min ends the last one at 250,000.
        constexpr int64_t chunk = 100'000;
        for (int64_t first = 0; first < rows; first += chunk) {
            std::vector<HistoryEntry> entries;
            for (int64_t i = first; i < std::min(rows, first + chunk); ++i) {
                HistoryEntry e;
                e.id = makeIdentifier();
                // Integer division groups twenty rows to a batch: rows 0 to 19 share batch-0, row
                // 20 opens batch-1, and 1,000,000 rows make 50,000 batches.
                e.batchId = "batch-" + std::to_string(i / 20);
                e.ruleName = "Rule";
                // Rows go round the ten folders, so row 37 is folders/7/f37.pdf. Only the row is
                // made; no such file is written to disk.
                e.originalPath = root + "/folders/" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".pdf";
                e.resultPath = root + "/done/f" + std::to_string(i) + ".pdf";
                e.undo = JSONValue(
                    JSONValue::Object { { "kind", "move" }, { "from", e.originalPath }, { "to", e.resultPath } });
                e.reversible = true;
                e.createdAt = currentISO8601();
                entries.push_back(std::move(e));
            }
            // One transaction per slice, so the store commits once for up to 100,000 rows. Slices
            // already committed stay if a later one throws.
            locked.connection().exec("BEGIN");
            locked.history().insert(entries);
            locked.connection().exec("COMMIT");
        }
    });
    std::printf("prepared %s: 10 folders, %lld history rows\n", root.c_str(), static_cast<long long>(rows));
    return 0;
}

// Calls `shown` once, the first time `window` is on screen.
class ShownWatch : public QObject {
public:
    ShownWatch(QWidget* window, std::function<void()> shown)
        : m_shown(std::move(shown))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if ((event->type() == QEvent::Expose || event->type() == QEvent::Show) && m_shown) {
            // The callback is moved out and the member emptied before the call, so a further event
            // that arrives while it runs finds nothing to call and the showing is reported once.
            auto shown = std::move(m_shown);
            m_shown = nullptr;
            shown();
        }
        // Returning false passes the event on, so the window still handles its own showing.
        return false;
    }

private:
    std::function<void()> m_shown;
};

// What main() does, with the window's first showing reported.
struct RunningShell {
    // Members are destroyed in reverse order: the delegate, which was built on *startup.model,
    // goes before the model, and the instance goes last. Keep this order.
    SingleInstance instance;
    AppModel::Startup startup;
    std::unique_ptr<AppDelegate> delegate;

    explicit RunningShell(bool trayAvailable)
        : instance(SingleInstance::defaultRuntimeFolder(), QFile::decodeName(QByteArray::fromStdString(dataFolder())))
    {
        // The instance is claimed before AppModel::create opens the store, so a process that is
        // not the primary one stops here without touching it.
        if (instance.start() != SingleInstance::Outcome::primary) {
            std::fprintf(stderr, "another instance holds %s\n", qPrintable(instance.lockPath()));
            std::exit(1);
        }
        startup = AppModel::create();
        if (!startup.model) {
            std::fprintf(stderr, "%s\n", qPrintable(startup.error));
            std::exit(1);
        }
        AppDelegate::Options options;
        options.trayAvailable = [trayAvailable] { return trayAvailable; };
        delegate = std::make_unique<AppDelegate>(*startup.model, std::move(options));
        // This connection is what second() measures: a launch of the other binary reaches this
        // process as openRequested, and the delegate then brings the window back.
        QObject::connect(&instance, &SingleInstance::openRequested, delegate.get(), &AppDelegate::openMainWindow);
    }
};

int start(const std::string& root, int argc, char** argv)
{
    // Started ahead of QApplication, so the figure includes Qt's own start. Process loading before
    // main() is outside it, and only an outer timer sees that.
    QElapsedTimer sinceStart;
    sinceStart.start();
    bench::useXdgFolders(root);
    QApplication app(argc, argv);
    RunningShell shell(false);
    // The watch must be in place before applicationDidFinishLaunching, which may show the window
    // at once; installed later, it could miss the first showing.
    ShownWatch watch(shell.delegate->mainWindow(), [&] {
        std::printf("window shown %.1f ms after start\n", sinceStart.nsecsElapsed() / 1e6);
        // The window can appear before exec() is running, when a direct quit() would have no
        // effect. The zero timer fires only once the loop turns.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    });
    shell.delegate->applicationDidFinishLaunching();
    return QApplication::exec();
}

int second(const std::string& root, const QString& binary, int64_t runs, int argc, char** argv)
{
    bench::useXdgFolders(root);
    QApplication app(argc, argv);
    // The running instance starts in the tray, so each launch has a window
    // to bring back.
    storeSetting("show_dock_icon", "0");
    RunningShell shell(true);
    MainWindow* window = shell.delegate->mainWindow();
    shell.delegate->applicationDidFinishLaunching();

    std::vector<double> times;
    for (int64_t run = 0; run < runs; ++run) {
        window->hide();
        // Lets the hiding take effect before the clock starts: twenty passes of at most 10 ms
        // each, so no more than about 200 ms, and less when no events are waiting.
        for (int settle = 0; settle < 20; ++settle)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QElapsedTimer clock;
        QProcess launch;
        clock.start();
        launch.start(binary, {});
        // Events have to be handled while waiting, because the request to open the window is
        // delivered in this process. A plain sleep would keep the window hidden until the
        // 10-second limit.
        while (!window->isVisible() && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!window->isVisible()) {
            launch.waitForFinished(1000);
            std::fprintf(stderr, "the window did not come back (launch exit %d: %s)\n", launch.exitCode(),
                launch.readAllStandardError().constData());
            return 1;
        }
        // Taken before waiting for the launched process to end, so its exit is not counted.
        // 83,400,000 ns becomes 83.4 ms.
        times.push_back(clock.nsecsElapsed() / 1e6);
        launch.waitForFinished(5000);
        // The second activation comes 200 ms later; let it pass before hiding.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 400)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    storeSetting("show_dock_icon", "1");
    std::sort(times.begin(), times.end());
    // The median is the element at size / 2 of the sorted times, without averaging: for 10 runs
    // index 5, the sixth fastest.
    std::printf("second launch to window shown: median %.1f ms, best %.1f ms, worst %.1f ms (%zu runs)\n",
        times[times.size() / 2], times.front(), times.back(), times.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    // Made absolute because prepare writes paths under it into the store, where they must still
    // hold when a later run starts from another working directory.
    const std::string root = argc > 2 ? std::filesystem::absolute(argv[2]).string() : "";
    if (mode == "prepare" && !root.empty())
        return prepare(root, bench::option(argc, argv, "--rows", 1'000'000));
    if (mode == "start" && !root.empty())
        return start(root, argc, argv);
    if (mode == "second" && !root.empty() && argc > 3)
        return second(root, QString::fromLocal8Bit(argv[3]), bench::option(argc, argv, "--runs", 10), argc, argv);
    std::fprintf(stderr, "usage: %s prepare DIR [--rows N] | start DIR | second DIR MIRABO [--runs N]\n", argv[0]);
    // Exit code 2 means a bad command line; 1 means that the shell could not start or the window
    // did not come back.
    return 2;
}
