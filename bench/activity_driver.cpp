// The Activity page and the tray panel over a large history, as the user
// meets them: the main window runs (offscreen, or under xvfb-run) with a
// 5 ms heartbeat timer whose late ticks are the stalls the user would feel.
//
//   mirabo_activity_driver prepare DIR [--rows 1000000]   make the store once
//   mirabo_activity_driver run DIR [--tray-only]          measure; --tray-only opens
//                                                         only the tray panel, after
//                                                         the same scrolling
//
// The rows are made as bench_history makes them (runs of 20 moves, 100
// folders, 40 rules), but 1 s apart up to now, with the 100 folders as watched folders
// under DIR. Watching stays paused: the folders are empty. Use a Release
// build.

#include "BenchSupport.h"
#include "components/LazyColumn.h"
#include "model/AppModel.h"
#include "model/DataFolder.h"
#include "screens/HistoryView.h"
#include "screens/RuleListView.h"
#include "screens/SidebarView.h"
#include "shell/AppDelegate.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "shell/StatusBarController.h"
#include "storage/Database.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

using namespace mirabo;
using mirabo::bench::useXdgFolders;

namespace {

constexpr int64_t folderCount = 100;

int64_t option(int argc, char** argv, const char* name, int64_t fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return std::atoll(argv[i + 1]);
    }
    return fallback;
}

std::string folderPath(const std::string& root, int64_t n)
{
    return root + "/home/me/folder" + std::to_string(n);
}

HistoryEntry benchEntry(const std::string& root, int64_t i, SystemTime now)
{
    HistoryEntry e;
    e.id = makeIdentifier();
    e.batchId = "batch-" + std::to_string(i / 20);
    e.ruleId = "rule-" + std::to_string(i % 40);
    e.ruleName = "Rule " + std::to_string(i % 40);
    e.actionKind = ActionKind::moveToFolder;
    e.originalPath = folderPath(root, i % folderCount) + "/file" + std::to_string(i) + ".pdf";
    e.resultPath = root + "/home/me/archive/file" + std::to_string(i) + ".pdf";
    e.undo = JSONValue(JSONValue::Object { { "kind", "move" }, { "from", e.originalPath }, { "to", e.resultPath } });
    e.reversible = true;
    // A second apart and ending now: the application's 30-day clean-up
    // at start would otherwise remove them.
    e.createdAt = iso8601UTC(now - std::chrono::seconds(i));
    e.resultVolumeId = 2049;
    e.resultFileId = i;
    return e;
}

int prepare(const std::string& root, int64_t rows)
{
    useXdgFolders(root);
    const std::string data = DataFolder::defaultHome() + "/" + AppModel::dataFolderName;
    DataFolder::create(data);
    Database db(data + "/mirabo.db");
    db.withLock([&](Database& locked) {
        for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>> {
                 { "has_launched_before", "1" }, { "paused", "1" }, { "show_dock_icon", "1" } })
            locked.settings().set(key, value);
        for (int64_t n = 0; n < folderCount; ++n) {
            WatchedFolder folder;
            folder.id = "folder-" + std::to_string(n);
            folder.path = folderPath(root, n);
            folder.enabled = true;
            folder.priority = n;
            folder.createdAt = currentISO8601();
            std::filesystem::create_directories(folder.path);
            locked.folders().insert(folder);
        }
        constexpr int64_t chunk = 100'000;
        const SystemTime now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        for (int64_t first = 0; first < rows; first += chunk) {
            std::vector<HistoryEntry> entries;
            for (int64_t i = first; i < std::min(rows, first + chunk); ++i)
                entries.push_back(benchEntry(root, i, now));
            locked.connection().exec("BEGIN");
            locked.history().insert(entries);
            locked.connection().exec("COMMIT");
        }
    });
    std::printf("prepared %s: %lld folders, %lld history rows\n", root.c_str(), static_cast<long long>(folderCount),
        static_cast<long long>(rows));
    return 0;
}

// Records every tick of a 5 ms timer; a late tick is a stall of the main
// thread.
class Heartbeat {
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_recording && m_last >= 0)
                m_gaps.push_back((now - m_last) / 1e6);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    void record(bool on)
    {
        m_recording = on;
        m_last = -1;
        if (on)
            m_gaps.clear();
    }
    double percentile(double p) const
    {
        if (m_gaps.empty())
            return 0;
        std::vector<double> sorted = m_gaps;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
    }
    size_t ticks() const { return m_gaps.size(); }
    double longest() const { return m_gaps.empty() ? 0 : *std::max_element(m_gaps.begin(), m_gaps.end()); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    bool m_recording = false;
    std::vector<double> m_gaps;
};

// Notes the next paint of any of the widgets after arm().
class PaintWatch : public QObject {
public:
    explicit PaintWatch(std::initializer_list<QWidget*> widgets)
    {
        for (QWidget* widget : widgets) {
            if (widget)
                widget->installEventFilter(this);
        }
    }
    void arm() { m_painted = false; }
    bool painted() const { return m_painted; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            m_painted = true;
        return false;
    }

private:
    bool m_painted = true;
};

void spinUntil(const std::function<bool()>& done, int limitMs = 120000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Starts recording and lets a few ticks pass, so that a stall that begins
// at once is measured from the tick before it.
void recordFromNow(Heartbeat& heartbeat)
{
    heartbeat.record(true);
    QElapsedTimer clock;
    clock.start();
    spinUntil([&] { return clock.elapsed() > 20; });
}

int run(const std::string& root, int argc, char** argv)
{
    useXdgFolders(root);
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto startup = AppModel::create();
    if (!startup.model) {
        std::fprintf(stderr, "%s\n", qPrintable(startup.error));
        return 1;
    }
    AppModel& model = *startup.model;
    AppDelegate::Options options;
    options.trayAvailable = [] { return false; };
    AppDelegate delegate(model, std::move(options));
    delegate.applicationDidFinishLaunching();
    MainWindow* window = delegate.mainWindow();
    spinUntil([&] { return window->isVisible(); });
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    auto* sidebar = delegate.contentView()->findChild<SidebarView*>();
    auto* history = delegate.contentView()->findChild<HistoryView*>();
    auto* activity = sidebar->findChild<QAbstractButton*>(QStringLiteral("activityLink"));
    // An empty history shows its empty state instead of the list.
    PaintWatch listPaint({ history->list()->viewport(), history->findChild<QWidget*>(QStringLiteral("historyEmpty")) });
    Heartbeat heartbeat;
    const bool trayOnly
        = std::any_of(argv + 1, argv + argc, [](const char* arg) { return std::strcmp(arg, "--tray-only") == 0; });

    const auto openActivity = [&](const char* what) {
        model.setDetailRoute(AppModel::DetailRoute::rules);
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QElapsedTimer clock;
        recordFromNow(heartbeat);
        listPaint.arm();
        clock.start();
        activity->click();
        spinUntil([&] { return listPaint.painted(); });
        const double painted = clock.nsecsElapsed() / 1e6;
        // The statistics arrive later; the window must stay live meanwhile.
        spinUntil([&] { return clock.elapsed() > 2000; });
        heartbeat.record(false);
        std::printf("Activity link to first page painted, %s: %.1f ms (%zu rows loaded, %lld counted); "
                    "longest stall in the 2 s after the click %.1f ms\n",
            what, painted, model.history().size(), static_cast<long long>(model.historyTotalCount()),
            heartbeat.longest());
    };
    if (!trayOnly) {
        QElapsedTimer clock;
        clock.start();
        model.loadHistoryPage(true);
        const double page = clock.nsecsElapsed() / 1e6;
        clock.restart();
        model.db().withLock([](Database& db) { db.history().ruleRunStats(AppModel::ruleRunStatsWindowDays); });
        const double stats = clock.nsecsElapsed() / 1e6;
        // A reading asked for while one runs follows it: the last result
        // in the next few seconds is the one this request gave.
        double arrived = -1;
        const auto connection
            = QObject::connect(&model, &AppModel::ruleRunStatsChanged, [&] { arrived = clock.nsecsElapsed() / 1e6; });
        clock.restart();
        model.reloadRuleRunStats();
        const double request = clock.nsecsElapsed() / 1e6;
        spinUntil([&] { return clock.elapsed() > 4000; });
        QObject::disconnect(connection);
        std::printf("of which: first page with its count %.1f ms; 30-day rule statistics read on this thread %.1f ms, "
                    "asked for %.2f ms, last result from the worker after %.1f ms\n",
            page, stats, request, arrived);
    }
    if (!trayOnly) {
        openActivity("unfiltered");
        openActivity("unfiltered, again");
        model.setHistoryFolderFilter("folder-7");
        openActivity("filter on one of 100 folders");
        model.setHistoryFolderFilter(std::nullopt);

        // Selecting another folder in the sidebar, from the Activity page: the
        // rules page shows that folder's rules and their run counts.
        auto* rulesPage = delegate.contentView()->findChild<RuleListView*>();
        PaintWatch rulesPaint({ rulesPage });
        // Cards are made only for the rows in view: two near the top.
        for (const char* id : { "folder-3", "folder-1" }) {
            model.setDetailRoute(AppModel::DetailRoute::history);
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QWidget* card = nullptr;
            for (auto* each : sidebar->findChildren<QWidget*>(QStringLiteral("folderCard"))) {
                if (each->property("folderId").toString() == QLatin1String(id))
                    card = each;
            }
            if (!card) {
                std::fprintf(stderr, "no card for %s\n", id);
                return 1;
            }
            QElapsedTimer clock;
            recordFromNow(heartbeat);
            rulesPaint.arm();
            clock.start();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
            QCoreApplication::sendEvent(card, &press);
            spinUntil([&] { return rulesPaint.painted(); });
            const double painted = clock.nsecsElapsed() / 1e6;
            spinUntil([&] { return clock.elapsed() > 2000; });
            heartbeat.record(false);
            std::printf("folder selected to its rules page painted: %.1f ms; longest stall in the 2 s after %.1f ms\n",
                painted, heartbeat.longest());
        }
    }
    model.setDetailRoute(AppModel::DetailRoute::history);

    // Pages one after another, as scrolling to the end asks for them.
    model.loadHistoryPage(true);
    for (int page = 2; page <= (trayOnly ? 1 : 100); ++page) {
        QElapsedTimer clock;
        clock.start();
        model.loadHistoryPage(false);
        const double ms = clock.nsecsElapsed() / 1e6;
        if (page == 2 || page == 10 || page == 100)
            std::printf("page %d (offset %lld): %.1f ms, list rebuilt with %d items\n", page,
                static_cast<long long>((page - 1) * AppModel::historyPageSize), ms, history->list()->count());
    }

    // Scrolling through ten pages from the top, a wheel notch a frame.
    model.loadHistoryPage(true);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QScrollBar* bar = history->list()->verticalScrollBar();
    bar->setValue(0);
    QTimer scroller;
    scroller.setInterval(16);
    QObject::connect(&scroller, &QTimer::timeout, [&] { bar->setValue(bar->value() + 240); });
    heartbeat.record(true);
    QElapsedTimer scrolling;
    scrolling.start();
    scroller.start();
    const auto tenPages = std::min<size_t>(
        10 * AppModel::historyPageSize, static_cast<size_t>(std::max<int64_t>(0, model.historyTotalCount())));
    spinUntil([&] { return model.history().size() >= tenPages; });
    scroller.stop();
    heartbeat.record(false);
    std::printf("scrolling through 10 pages: %.1f s, %zu ticks, stall p99 %.1f ms, longest %.1f ms\n",
        scrolling.elapsed() / 1e3, heartbeat.ticks(), heartbeat.percentile(0.99), heartbeat.longest());

    // The tray panel, built afresh each time it opens.
    for (int attempt = 0; attempt < 3; ++attempt) {
        StatusBarController* tray = delegate.statusBar();
        QElapsedTimer clock;
        recordFromNow(heartbeat);
        clock.start();
        tray->togglePopover();
        QWidget* panel = tray->panel();
        PaintWatch panelPaint({ panel });
        panelPaint.arm();
        spinUntil([&] { return panelPaint.painted(); });
        const double painted = clock.nsecsElapsed() / 1e6;
        spinUntil([&] { return clock.elapsed() > 2000; });
        heartbeat.record(false);
        std::printf("tray panel open to painted: %.1f ms; longest stall in the 2 s after %.1f ms\n", painted,
            heartbeat.longest());
        tray->togglePopover();
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    delegate.quit();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Each figure shows as soon as it is measured, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 3 && std::strcmp(argv[1], "prepare") == 0)
        return prepare(argv[2], option(argc, argv, "--rows", 1'000'000));
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0)
        return run(argv[2], argc, argv);
    std::fprintf(stderr, "usage: %s prepare DIR [--rows N] | run DIR\n", argv[0]);
    return 2;
}
