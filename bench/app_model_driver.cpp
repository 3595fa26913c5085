// Drives the view model as the application does and reports how long the
// main thread was held up: a 10 ms timer ticks on the main thread throughout,
// and the longest gap between two ticks (less the 10 ms) is the longest stall
// a user would have felt as a frozen window.
//
//   mirabo_app_model_driver startup [--folders 20000]
//   mirabo_app_model_driver history [--rows 1000000]
//   mirabo_app_model_driver runnow [--files 100000]
//   mirabo_app_model_driver resume [--folders 20000] [--rounds 5]

#include "BenchSupport.h"

#include "model/AppModel.h"
#include "model/Notifications.h"
#include "storage/Database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace mirabo::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Stands in as the model's notification sink, so a run posts nothing to the desktop and no time
// goes into delivering it.
class SilentPoster final : public NotificationPoster {
public:
    void post(const std::string&, const std::string&) override { }
};

// Ticks every 10 ms on the main thread and keeps every gap; a gap beyond the
// 10 ms is a stall.
class StallMeter {
public:
    // The slot captures this, so the meter has to stay where it was built; the QTimer member
    // already rules out copying. The connection ends with the timer, which is the sender.
    StallMeter()
    {
        // Qt's default coarse timers may fire about five percent off their interval, which would
        // blur gaps measured against exactly 10 ms.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            // A tick 35 ms after the previous one is stored as a 25 ms stall. One that comes 9 ms
            // after it would give -1, so max() stores 0.
            m_stallsMs.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(now - m_last).count() - 10.0));
            m_last = now;
        });
    }
    void start()
    {
        // The first gap runs from here. Without this the first tick would be measured from the
        // clock's epoch and swamp every other figure.
        m_last = Clock::now();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    // Pools the raw samples instead of combining finished percentiles, so a percentile over
    // several rounds gives every tick the same weight.
    void absorb(const StallMeter& other)
    {
        m_stallsMs.insert(m_stallsMs.end(), other.m_stallsMs.begin(), other.m_stallsMs.end());
    }
    double longestStallMs() const
    {
        return m_stallsMs.empty() ? 0.0 : *std::max_element(m_stallsMs.begin(), m_stallsMs.end());
    }
    // p is a fraction from 0 to 1, not a percentage. The sort works on a copy, which leaves the
    // samples in tick order and the method const.
    double stallPercentileMs(double p) const
    {
        if (m_stallsMs.empty())
            return 0;
        auto sorted = m_stallsMs;
        std::sort(sorted.begin(), sorted.end());
        // With 250 samples and p = 0.99 the product 247.5 is cut to index 247. For p = 1 it would
        // be 250, one past the end, so it is held at 249.
        return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
    }
    size_t ticks() const { return m_stallsMs.size(); }

private:
    QTimer m_timer;
    Clock::time_point m_last;
    std::vector<double> m_stallsMs;
};

// Keeps the main thread's event loop turning while it waits, which is what lets the meter tick and
// lets queued work reach the model.
void spinUntil(const std::function<bool()>& done)
{
    // The condition is read only between rounds of event handling, so a slow handler delays the
    // moment it is noticed. There is no time limit: a condition that stays false keeps the loop
    // going.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// A plain sleep would stop the ticks and show up as one long stall. The wait lasts at least the
// given duration and may overrun by the last round of events.
void spinFor(std::chrono::milliseconds duration)
{
    const auto end = Clock::now() + duration;
    spinUntil([&] { return Clock::now() >= end; });
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string dataFolderOf(const std::string& home)
{
    return home + "/" + AppModel::dataFolderName;
}

// A store that an earlier run left: watching on, one folder, its rules.
void seedStore(const std::string& home, const std::string& folderPath, const std::vector<Rule>& rules,
    const std::function<void(Database&)>& more = {})
{
    ::mkdir(dataFolderOf(home).c_str(), 0700);
    // The store is a local and closes on return, so in each benchmark it is shut before the model
    // starts on the same home.
    Database db(dataFolderOf(home) + "/mirabo.db");
    db.withLock([&](Database& locked) {
        locked.settings().set("paused", "0");
        WatchedFolder folder;
        folder.id = "folder";
        folder.path = folderPath;
        folder.createdAt = currentISO8601();
        locked.folders().insert(folder);
        // Each rule is taken by copy so that it can be given the folder's id while the caller's
        // list stays const. The folder row goes in first because the rules refer to it.
        for (auto rule : rules) {
            rule.folderId = folder.id;
            locked.rules().insert(rule);
        }
        // The default is an empty std::function, and calling that would throw. The callback runs
        // under the lock already held, so it must work on the database it is handed.
        if (more)
            more(locked);
    });
}

// The model is given a bare pointer to the poster, so callers declare the poster before the model
// and it is destroyed after it.
std::unique_ptr<AppModel> startModel(const std::string& home, SilentPoster& poster)
{
    AppModelEnvironment environment;
    environment.dataHome = home;
    environment.notifications = &poster;
    auto startup = AppModel::create(environment);
    if (!startup.model) {
        std::fprintf(stderr, "start-up failed: %s\n", startup.error.toUtf8().constData());
        std::exit(1);
    }
    // The model is a member of a local rather than a local itself, so it is not moved out
    // implicitly and the move has to be spelled out.
    return std::move(startup.model);
}

// A watched folder "In" with that many empty subfolders, and its store.
void seedFolderTree(const std::string& home, int64_t folders)
{
    const auto in = home + "/In";
    ::mkdir(in.c_str(), 0755);
    for (int64_t i = 0; i < folders; ++i)
        ::mkdir((in + "/d" + std::to_string(i)).c_str(), 0755);
    // No rules are stored, so the figures reflect watching the subfolders and not matching or
    // moving files.
    seedStore(home, in, {});
}

int startupBench(int64_t folders)
{
    ScratchDir scratch;
    seedFolderTree(scratch.path(), folders);

    SilentPoster poster;
    // The clock starts after seeding, so making the subfolders and filling the store do not count
    // as start-up.
    auto began = Clock::now();
    auto model = startModel(scratch.path(), poster);
    const double startMs = msSince(began);
    // Started only once the model exists: the start-up call itself is reported apart and does not
    // appear as a stall.
    StallMeter meter;
    meter.start();
    spinFor(std::chrono::milliseconds(1000));
    const double afterMs = meter.longestStallMs();
    // Pausing and resuming from a window re-registers every folder on the
    // main thread.
    model->togglePaused();
    // The store was seeded as not paused, so the first toggle pauses and only the second, which
    // resumes, is timed.
    began = Clock::now();
    model->togglePaused();
    const double resumeMs = msSince(began);
    std::printf("%lld watched subfolders: start-up %.1f ms (before any window); longest stall in the second "
                "after: %.1f ms; resuming watching: %.1f ms\n",
        static_cast<long long>(folders), startMs, afterMs, resumeMs);
    return 0;
}

// Resuming watching of a folder with many subfolders, as the pause switch
// does, round after round: the main thread is measured from just before the
// switch until the watches have long been placed.
int resumeBench(int64_t folders, int64_t rounds)
{
    ScratchDir scratch;
    seedFolderTree(scratch.path(), folders);

    SilentPoster poster;
    auto model = startModel(scratch.path(), poster);
    // Lets work left over from start-up finish, so that it does not leak into the first round.
    spinFor(std::chrono::milliseconds(3000));
    StallMeter all;
    for (int64_t round = 0; round < rounds; ++round) {
        // Every round toggles twice, so each begins with watching on and this call always pauses.
        model->togglePaused();
        spinFor(std::chrono::milliseconds(1000));
        // A new meter per round, started after the pause has had a second to settle, keeps the
        // pause out of the figures.
        StallMeter meter;
        meter.start();
        // Gives the timer time for about five ticks, so the gap that spans the resume call starts
        // from a recent tick.
        spinFor(std::chrono::milliseconds(50));
        const auto began = Clock::now();
        model->togglePaused();
        const double callMs = msSince(began);
        // A stall inside the call is recorded only here, when the loop runs again and the late
        // tick arrives. The wait also catches stalls from work that follows the call.
        spinFor(std::chrono::milliseconds(3000));
        meter.stop();
        std::printf("round %lld: resume call %.1f ms; %zu ticks, stall p99 %.1f ms, longest %.1f ms\n",
            static_cast<long long>(round + 1), callMs, meter.ticks(), meter.stallPercentileMs(0.99),
            meter.longestStallMs());
        all.absorb(meter);
    }
    std::printf("%lld subfolders, %lld rounds: stall p99 %.1f ms, longest %.1f ms\n", static_cast<long long>(folders),
        static_cast<long long>(rounds), all.stallPercentileMs(0.99), all.longestStallMs());
    return 0;
}

int historyBench(int64_t rows)
{
    ScratchDir scratch;
    const auto in = scratch.path() + "/In";
    const auto filtered = scratch.path() + "/Filtered";
    ::mkdir(in.c_str(), 0755);
    ::mkdir(filtered.c_str(), 0755);
    seedStore(scratch.path(), in, {}, [&](Database& db) {
        WatchedFolder other;
        other.id = "filtered";
        other.path = filtered;
        other.createdAt = currentISO8601();
        db.folders().insert(other);
        // One transaction spans all the rows, which spares a commit per insert; the chunks of
        // 10000 only bound how many entries are held in memory.
        db.connection().exec("BEGIN");
        std::vector<HistoryEntry> chunk;
        for (int64_t i = 0; i < rows; ++i) {
            HistoryEntry row;
            row.id = "row-" + std::to_string(i);
            row.batchId = "batch-" + std::to_string(i / 100);
            row.ruleName = "Move";
            // One row in a hundred lies in the filtered folder.
            const auto& root = i % 100 == 0 ? filtered : in;
            row.originalPath = root + "/f" + std::to_string(i) + ".pdf";
            row.resultPath = scratch.path() + "/X/f" + std::to_string(i) + ".pdf";
            // Row i is dated rows - i seconds before now, so later rows are newer and the last is
            // about a second old. A million rows cover about 11.6 days.
            row.createdAt = iso8601UTC(std::chrono::system_clock::now() - std::chrono::seconds(rows - i));
            chunk.push_back(std::move(row));
            if (chunk.size() == 10000) {
                db.history().insert(chunk);
                chunk.clear();
            }
        }
        // Stores what the last full chunk left over: with 25000 rows, the final 5000. For a
        // multiple of 10000 the list is empty here.
        db.history().insert(chunk);
        db.connection().exec("COMMIT");
    });

    SilentPoster poster;
    auto model = startModel(scratch.path(), poster);
    auto began = Clock::now();
    model->reloadHistory();
    std::printf("reloadHistory() at %lld rows, all folders: %.1f ms (%zu rows shown of %lld)\n",
        static_cast<long long>(rows), msSince(began), model->history().size(),
        static_cast<long long>(model->historyTotalCount()));
    began = Clock::now();
    // The model's filter takes the folder's id, whereas the store calls further down take its
    // path.
    model->setHistoryFolderFilter(std::string("filtered"));
    std::printf("reloadHistory() at %lld rows, one folder: %.1f ms (%zu rows shown of %lld)\n",
        static_cast<long long>(rows), msSince(began), model->history().size(),
        static_cast<long long>(model->historyTotalCount()));

    // Where the time goes: the store calls a reload makes.
    const auto timed = [&](const char* what, const std::function<void(Database&)>& call) {
        // Taken before the lock is requested, so any wait for another holder of the store is part
        // of the figure.
        const auto start = Clock::now();
        model->db().withLock(call);
        std::printf("  %s: %.1f ms\n", what, msSince(start));
    };
    timed("countHistory, all", [](Database& db) { db.history().count(std::nullopt); });
    timed("listHistory first page, all", [](Database& db) { db.history().list(200, 0, std::nullopt); });
    timed("countHistory, one folder", [&](Database& db) { db.history().count(filtered); });
    timed("listHistory first page, one folder", [&](Database& db) { db.history().list(200, 0, filtered); });
    timed("ruleRunStats, 30 days", [](Database& db) { db.history().ruleRunStats(AppModel::ruleRunStatsWindowDays); });
    return 0;
}

int runNowBench(int64_t files)
{
    ScratchDir scratch;
    const auto in = scratch.path() + "/In";
    const auto x = scratch.path() + "/X";
    ::mkdir(in.c_str(), 0755);
    ::mkdir(x.c_str(), 0755);
    for (int64_t i = 0; i < files; ++i) {
        // A thousand files share a subfolder: file 2500 goes into d2, and 100000 files make d0 to
        // d99. The subfolder is created when its first file comes up.
        const auto dir = in + "/d" + std::to_string(i / 1000);
        if (i % 1000 == 0)
            ::mkdir(dir.c_str(), 0755);
        // The stream is a temporary, so each file is closed at the end of the statement and no
        // descriptors pile up.
        std::ofstream(dir + "/f" + std::to_string(i) + (i % 2 == 0 ? ".pdf" : ".txt")) << "x";
    }
    Condition pdf;
    pdf.kind = ConditionKind::extension_;
    pdf.op = Operator::is;
    pdf.value = "pdf";
    // The target X lies beside the watched folder, not in it, so moved files do not come back as
    // new arrivals.
    seedStore(scratch.path(), in, { moveRule(pdf, x, "Move") });

    SilentPoster poster;
    auto model = startModel(scratch.path(), poster);
    StallMeter meter;
    meter.start();
    const auto began = Clock::now();
    model->runNow();
    // The run is over when the model says so; spinning meanwhile lets the meter record what the
    // run does to the main thread.
    spinUntil([&] { return !model->isRunningNow(); });
    // The UTF-8 bytes of the banner are a temporary that lives until printf returns, so the
    // pointer holds for the call.
    std::printf("Run Now of %lld files (half pdf, moved to X): %.1f ms; longest stall: %.1f ms; banner: %s\n",
        static_cast<long long>(files), msSince(began), meter.longestStallMs(),
        model->runNowMessage() ? model->runNowMessage()->text.toUtf8().constData() : "none");
    return 0;
}

} // namespace
} // namespace mirabo::bench

int main(int argc, char** argv)
{
    using namespace mirabo::bench;
    // Has to exist before any benchmark starts a timer, spins the event loop or creates the model.
    QCoreApplication app(argc, argv);
    // Without an argument the mode is empty, matches none of the names and ends in the usage text
    // with status 2.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "startup")
        return startupBench(option(argc, argv, "--folders", 20000));
    if (mode == "history")
        return historyBench(option(argc, argv, "--rows", 1000000));
    if (mode == "runnow")
        return runNowBench(option(argc, argv, "--files", 100000));
    if (mode == "resume")
        return resumeBench(option(argc, argv, "--folders", 20000), option(argc, argv, "--rounds", 5));
    std::fprintf(stderr,
        "usage: %s startup [--folders N] | history [--rows N] | runnow [--files N] | resume [--folders N] [--rounds "
        "N]\n",
        argv[0]);
    return 2;
}
