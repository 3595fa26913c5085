// The rules page under load, in the real main window (offscreen unless a
// display is chosen), with a 5 ms heartbeat timer that records how late the
// event loop is: every lateness is a stall the user would feel.
//
//   mirabo_rule_list_driver dryrun [--files 100000]
//       Dry Run over the generated tree (half PDF) with "extension is pdf:
//       move to X" and "name contains 7: add tag": from pressing "Preview
//       (Dry Run)" to the sheet's first paint, and the stalls while the scan
//       runs, while the sheet opens and while it scrolls through every card.
//   mirabo_rule_list_driver rules [--rules 500]
//       A folder of rules with 3 conditions and 3 actions each, half of them
//       expanded: the page's first paint, the stalls while the list scrolls
//       from end to end, and the time to rebuild after one switch is flipped.
//
// Build in Release. Stall figures are the heartbeat's lateness beyond 5 ms.

#include "BenchSupport.h"
#include "model/AppModel.h"
#include "model/DataFolder.h"
#include "screens/PreviewSheet.h"
#include "screens/RuleCard.h"
#include "screens/RuleCardList.h"
#include "screens/RuleListView.h"
#include "shell/AppDelegate.h"
#include "shell/MainWindow.h"
#include "storage/Database.h"
#include "components/Switch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace mirabo;

namespace {

double milliseconds(int64_t nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

// Fires every 5 ms and keeps, per phase, how much later than that each tick
// came.
class Heartbeat : public QObject {
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const int64_t now = m_clock.nsecsElapsed();
            if (!m_phase.empty())
                m_samples[m_phase].push_back(std::max<int64_t>(0, now - m_last - 5'000'000));
            m_last = now;
        });
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }

    // The time since the last tick counts to the phase that ends, so that
    // work done in one piece between two phases (opening the sheet) is seen.
    void setPhase(const std::string& phase)
    {
        const int64_t now = m_clock.nsecsElapsed();
        if (!m_phase.empty())
            m_samples[m_phase].push_back(std::max<int64_t>(0, now - m_last - 5'000'000));
        m_phase = phase;
        m_last = now;
    }

    void report() const
    {
        for (const auto& [phase, samples] : m_samples) {
            std::vector<int64_t> sorted = samples;
            std::sort(sorted.begin(), sorted.end());
            const auto at = [&](double q) { return sorted[std::min(sorted.size() - 1, size_t(q * sorted.size()))]; };
            std::printf("stall %-8s ticks %6zu  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", phase.c_str(),
                sorted.size(), milliseconds(at(0.5)), milliseconds(at(0.99)), milliseconds(sorted.back()));
        }
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    int64_t m_last;
    std::string m_phase;
    std::map<std::string, std::vector<int64_t>> m_samples;
};

// Calls `painted` once, at the first paint of `widget`.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* widget, std::function<void()> painted)
        : m_painted(std::move(painted))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_painted) {
            auto painted = std::move(m_painted);
            m_painted = nullptr;
            // After the paint itself has run.
            QTimer::singleShot(0, painted);
        }
        return false;
    }

private:
    std::function<void()> m_painted;
};

// Turns `bar` from its start to its end, `step` pixels every 10 ms, then
// calls `done`. A bar that grows while it turns (cards made as they come
// into view) is followed to its new end.
void scrollThrough(QScrollBar* bar, int step, std::function<bool()> finished, std::function<void()> done)
{
    auto* timer = new QTimer(bar);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, bar, [bar, step, timer, finished, done] {
        if (bar->value() >= bar->maximum() && finished()) {
            timer->deleteLater();
            done();
            return;
        }
        bar->setValue(std::min(bar->maximum(), bar->value() + step));
    });
    bar->setValue(0);
    timer->start();
}

std::string dataFolder()
{
    return DataFolder::defaultHome() + "/" + AppModel::dataFolderName;
}

// The application's store with one watched folder and its rules; watching
// stays paused so that nothing but the measured work runs.
void prepareStore(const std::string& folderPath, const std::vector<Rule>& rules,
    const std::vector<std::string>& collapsed = {})
{
    DataFolder::create(dataFolder());
    Database db(dataFolder() + "/mirabo.db");
    db.withLock([&](Database& locked) {
        for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>> {
                 { "has_launched_before", "1" }, { "paused", "1" }, { "show_dock_icon", "1" } })
            locked.settings().set(key, value);
        WatchedFolder folder;
        folder.id = "folder";
        folder.path = folderPath;
        folder.createdAt = currentISO8601();
        locked.folders().insert(folder);
        for (Rule rule : rules) {
            rule.folderId = folder.id;
            locked.rules().insert(rule);
        }
        JSONValue::Array ids;
        for (const auto& id : collapsed)
            ids.emplace_back(id);
        locked.settings().set("collapsed_rule_ids", JSONValue(std::move(ids)).jsonString());
    });
}

Condition makeCondition(ConditionKind kind, Operator op, std::string value)
{
    Condition condition;
    condition.kind = kind;
    condition.op = op;
    condition.value = std::move(value);
    return condition;
}

Action makeAction(ActionKind kind, JSONValue::Object params, int64_t position)
{
    Action action;
    action.kind = kind;
    action.params = JSONValue(std::move(params));
    action.position = position;
    return action;
}

Rule withIds(Rule rule)
{
    rule.id = makeIdentifier();
    rule.createdAt = currentISO8601();
    for (size_t i = 0; i < rule.conditions.size(); ++i) {
        rule.conditions[i].id = rule.id + "-C" + std::to_string(i);
        rule.conditions[i].ruleId = rule.id;
    }
    for (size_t i = 0; i < rule.actions.size(); ++i) {
        rule.actions[i].id = rule.id + "-A" + std::to_string(i);
        rule.actions[i].ruleId = rule.id;
    }
    return rule;
}

struct Shell {
    AppModel::Startup startup;
    std::unique_ptr<AppDelegate> delegate;
    RuleListView* page = nullptr;

    Shell()
    {
        startup = AppModel::create();
        if (!startup.model) {
            std::fprintf(stderr, "%s\n", qPrintable(startup.error));
            std::exit(1);
        }
        AppDelegate::Options options;
        options.trayAvailable = [] { return false; };
        delegate = std::make_unique<AppDelegate>(*startup.model, std::move(options));
        page = delegate->mainWindow()->findChild<RuleListView*>();
        if (!page) {
            std::fprintf(stderr, "no rules page in the main window\n");
            std::exit(1);
        }
    }
};

int dryRun(int64_t files, int argc, char** argv)
{
    bench::ScratchDir scratch;
    std::printf("generating %lld files...\n", static_cast<long long>(files));
    bench::generateTree(scratch.path(), files);
    bench::useXdgFolders(scratch.path());
    Rule pdfs;
    pdfs.name = "PDFs to X";
    pdfs.conditions = { makeCondition(ConditionKind::extension_, Operator::is, "pdf") };
    pdfs.actions = { makeAction(ActionKind::moveToFolder, { { "destination", JSONValue(scratch.path() + "/X") } }, 0) };
    Rule sevens;
    sevens.name = "Tag sevens";
    sevens.priority = 1;
    sevens.conditions = { makeCondition(ConditionKind::name, Operator::contains, "7") };
    sevens.actions = { makeAction(ActionKind::addTag, { { "tags", JSONValue::stringArray({ "Seven" }) } }, 0) };
    prepareStore(scratch.path() + "/In", { withIds(pdfs), withIds(sevens) });

    QApplication app(argc, argv);
    Shell shell;
    shell.delegate->applicationDidFinishLaunching();
    Heartbeat heartbeat;
    QElapsedTimer pressed;
    auto* button = shell.page->dryRunButton();
    std::unique_ptr<FirstPaint> sheetPaint;

    QTimer::singleShot(300, [&] {
        heartbeat.setPhase("scan");
        pressed.start();
        button->click();
    });
    QObject::connect(shell.startup.model.get(), &AppModel::previewResultChanged, &app, [&] {
        PreviewSheet* sheet = shell.page->previewSheet();
        if (!sheet || sheetPaint)
            return;
        std::printf("scan finished %.1f ms after the press\n", milliseconds(pressed.nsecsElapsed()));
        heartbeat.setPhase("open");
        sheetPaint = std::make_unique<FirstPaint>(sheet, [&, sheet] {
            std::printf("first paint of the sheet %.1f ms after the press\n", milliseconds(pressed.nsecsElapsed()));
            heartbeat.setPhase("scroll");
            QElapsedTimer scrolling;
            scrolling.start();
            scrollThrough(
                sheet->scrollArea()->verticalScrollBar(), 120,
                [sheet] { return sheet->builtCards() == int(sheet->result().matches.size()); },
                [&, sheet, scrolling] {
                    std::printf("scrolled through %d cards in %.1f ms\n", sheet->builtCards(),
                        milliseconds(scrolling.nsecsElapsed()));
                    heartbeat.setPhase("");
                    heartbeat.report();
                    QCoreApplication::quit();
                });
        });
    });
    return QApplication::exec();
}

int ruleList(int64_t count, int argc, char** argv)
{
    bench::ScratchDir scratch;
    bench::useXdgFolders(scratch.path());
    std::filesystem::create_directories(scratch.path() + "/In");
    std::vector<Rule> rules;
    std::vector<std::string> collapsed;
    for (int64_t i = 0; i < count; ++i) {
        Rule rule;
        rule.name = "Rule " + std::to_string(i) + ": invoices from the scanner";
        rule.priority = i;
        rule.conditions = { makeCondition(ConditionKind::extension_, Operator::is, "pdf"),
            makeCondition(ConditionKind::name, Operator::contains, "invoice"),
            makeCondition(ConditionKind::sizeBytes, Operator::greaterThan, "10 KB") };
        rule.actions = { makeAction(ActionKind::rename, { { "pattern", JSONValue("{date}-{name}") } }, 0),
            makeAction(ActionKind::addTag, { { "tags", JSONValue::stringArray({ "Invoice", "2026" }) } }, 1),
            makeAction(ActionKind::moveToFolder, { { "destination", JSONValue("~/Documents/Invoices") } }, 2) };
        rule = withIds(rule);
        if (i % 2 == 1)
            collapsed.push_back(rule.id);
        rules.push_back(std::move(rule));
    }
    prepareStore(scratch.path() + "/In", rules, collapsed);

    QApplication app(argc, argv);
    QElapsedTimer sinceStart;
    sinceStart.start();
    Shell shell;
    Heartbeat heartbeat;
    FirstPaint pagePaint(shell.page, [&] {
        std::printf("first paint of the page with %lld rules %.1f ms after the window was made\n",
            static_cast<long long>(count), milliseconds(sinceStart.nsecsElapsed()));
        heartbeat.setPhase("scroll");
        QElapsedTimer scrolling;
        scrolling.start();
        scrollThrough(
            shell.page->scrollArea()->verticalScrollBar(), 120, [] { return true; },
            [&, scrolling] {
                std::printf("scrolled end to end in %.1f ms\n", milliseconds(scrolling.nsecsElapsed()));
                heartbeat.setPhase("");
                // One switch flipped: the store write, the reload and the
                // list brought up to date, then the next paint.
                RuleCard* card = shell.page->cardList()->cards().at(size_t(count / 2));
                QElapsedTimer flip;
                flip.start();
                card->enabledSwitch()->click();
                const double synchronous = milliseconds(flip.nsecsElapsed());
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                shell.page->repaint();
                std::printf("switch flipped: list rebuilt in %.1f ms, laid out and painted in %.1f ms\n", synchronous,
                    milliseconds(flip.nsecsElapsed()));
                heartbeat.report();
                QCoreApplication::quit();
            });
    });
    shell.delegate->applicationDidFinishLaunching();
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "dryrun")
        return dryRun(bench::option(argc, argv, "--files", 100'000), argc, argv);
    if (mode == "rules")
        return ruleList(bench::option(argc, argv, "--rules", 500), argc, argv);
    std::fprintf(stderr,
        "usage: mirabo_rule_list_driver dryrun [--files N]\n"
        "       mirabo_rule_list_driver rules [--rules N]\n");
    return 2;
}
