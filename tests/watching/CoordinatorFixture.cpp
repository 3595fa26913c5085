/*
 * Runs a WatcherCoordinator over a test's own folders and database, and records what it does. A
 * test stores folders and rules with watchFolder, and start then builds the coordinator around a
 * rule runner wrapped by CoordinatorLog, which also supplies the callbacks. What these report
 * reaches the log as small changes; those held in m_unfinished are applied when a task ends, and
 * that end also wakes waitUntil. The tests' threads read the log through accessors that copy under
 * its mutex.
 */
#include "CoordinatorFixture.h"

#include "actions/Destinations.h"
#include "model/Identifiers.h"
#include "model/Paths.h"
#include "model/Time.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace mirabo::test {
namespace {

std::string lowercased(std::string text)
{
    // tolower is undefined for negative values, which a plain char may hold for bytes outside
    // ASCII, hence the unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Knows only "extension is", whatever the case: "A.PDF" meets "pdf". A condition of another kind
// or operator makes the rule fail, while a rule without conditions matches every path.
bool matches(const Rule& rule, const std::string& path)
{
    return std::all_of(rule.conditions.begin(), rule.conditions.end(), [&](const Condition& condition) {
        return condition.kind == ConditionKind::extension_ && condition.op == Operator::is
            && lowercased(paths::extension(path)) == lowercased(condition.value);
    });
}

// Fills in what is known before the action runs; the caller adds the status, message and result.
// `path` is where the item lies at that moment, which after an earlier move is no longer where the
// run started.
HistoryEntry entryFor(const Rule& rule, const Action& action, const std::string& batchId, const std::string& path)
{
    HistoryEntry entry;
    entry.id = makeIdentifier();
    entry.batchId = batchId;
    entry.ruleId = rule.id;
    entry.ruleName = rule.name;
    entry.actionKind = action.kind;
    entry.originalPath = path;
    entry.createdAt = currentISO8601();
    entry.undo = JSONValue(JSONValue::Object { { "kind", "none" } });
    return entry;
}

} // namespace

RuleRunner fakeRuleEngine(const FileSystem& fs)
{
    return [&fs](const std::string& start, int64_t depth, const std::vector<Rule>& rules, const std::string& batchId,
               const std::optional<std::string>&) {
        RuleRunResult result;
        std::string path = start;
        struct stat info;
        // lstat does not follow links, so a link, like a folder or a missing item, gives an empty
        // result.
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return result;
        for (const auto& rule : rules) {
            // A rule with a recursionDepth of 1 still runs at depth 1 and is skipped at depth 2;
            // one without a limit runs at any depth.
            if ((rule.recursionDepth && depth > *rule.recursionDepth) || !matches(rule, path))
                continue;
            result.matched.push_back(rule.name);
            for (const auto& action : rule.actions) {
                auto entry = entryFor(rule, action, batchId, path);
                const auto* destination = action.params["destination"];
                const auto folder = destination ? destination->stringValue() : std::nullopt;
                if (action.kind != ActionKind::moveToFolder || !folder)
                    continue;
                const auto target = paths::appendingComponent(*folder, paths::lastComponent(path));
                std::error_code error;
                // Asked before any folder is made, since create_directories could otherwise build
                // the destination on the disk beneath the absent volume.
                if (const auto volume = fs.unmountedVolume(*folder)) {
                    entry.status = HistoryStatus::failed;
                    // The comma makes the folder first and then lets only the look at the target
                    // decide. A taken name has to end here, as rename would silently replace an
                    // existing file.
                    entry.message = ActionExecutor::disconnectedVolumeMessage(*volume);
                } else if (std::filesystem::create_directories(*folder, error), std::filesystem::exists(target)) {
                    entry.status = HistoryStatus::failed;
                    entry.message = "exists";
                } else {
                    std::filesystem::rename(path, target);
                    lstat(target.c_str(), &info);
                    entry.resultPath = target;
                    entry.resultVolumeId = static_cast<int64_t>(info.st_dev);
                    entry.resultFileId = static_cast<int64_t>(info.st_ino);
                    entry.reversible = true;
                    // Later actions and rules go on from the new place: once in/a.pdf has moved to
                    // out/a.pdf, a second matching move starts from out/a.pdf and records that as
                    // its original path.
                    path = target;
                }
                result.history.push_back(std::move(entry));
            }
        }
        return result;
    };
}

// The ids of the condition and the action derive from the rule's: "R-in" gives "R-in-C1" and
// "R-in-A1". Rules in one database therefore need different ids.
Rule moveRule(const std::string& id, const std::string& folderId, const std::string& name, const std::string& extension,
    const std::string& destination)
{
    Rule rule;
    rule.id = id;
    rule.folderId = folderId;
    rule.name = name;
    rule.createdAt = currentISO8601();
    rule.conditions = { { id + "-C1", id, ConditionKind::extension_, Operator::is, extension } };
    rule.actions = { { id + "-A1", id, ActionKind::moveToFolder,
        JSONValue(JSONValue::Object { { "destination", destination } }), 0 } };
    return rule;
}

std::size_t countWithStatus(const std::vector<HistoryEntry>& entries, HistoryStatus status)
{
    return static_cast<std::size_t>(std::count_if(
        entries.begin(), entries.end(), [&](const HistoryEntry& entry) { return entry.status == status; }));
}

// Logs a run only after the runner has returned, so one still under way, or one that threw, is not
// in the log. The result is passed on unchanged. The wrapper points to this log, which must
// outlive it.
RuleRunner CoordinatorLog::recording(RuleRunner runner)
{
    return [this, runner = std::move(runner)](const std::string& path, int64_t depth, const std::vector<Rule>& rules,
               const std::string& batchId, const std::optional<std::string>& root) {
        const auto startedAt = Executor::Clock::now();
        auto result = runner(path, depth, rules, batchId, root);
        update([this, run = Run { path, startedAt, Executor::Clock::now(), result }] { m_runs.push_back(run); });
        return result;
    };
}

// Each closure copies what it needs from the arguments, so that its change can still be applied
// after the callback has returned and the references are gone.
WatcherCoordinator::Callbacks CoordinatorLog::callbacks()
{
    WatcherCoordinator::Callbacks callbacks;
    callbacks.onActivity
        = [this](const WatcherActivitySummary& summary) { update([this, summary] { m_activity.push_back(summary); }); };
    callbacks.onVolumeUnavailable
        = [this](const VolumeUnavailableEvent& event) { update([this, event] { m_volumeEvents.push_back(event); }); };
    callbacks.onHistoryRecorded = [this] { update([this] { ++m_historyRecorded; }); };
    callbacks.onProcessingError
        = [this](const std::string& message) { update([this, message] { m_errors.push_back(message); }); };
    callbacks.onRootPresence = [this](const std::string& root, bool present) {
        update([this, root, present] { m_rootPresence.emplace_back(root, present); });
    };
    callbacks.onHistoryNotSaved = [this](const std::string& reason, const std::vector<HistoryEntry>&) {
        update([this, reason] { m_unsavedHistory.push_back(reason); });
    };
    return callbacks;
}

// Applies the held changes and raises the count under one lock, so whoever sees the new count also
// sees everything the task changed. The changes run with the mutex held and write the fields
// directly.
void CoordinatorLog::taskEnded()
{
    {
        std::lock_guard lock(m_mutex);
        for (const auto& change : m_unfinished)
            change();
        m_unfinished.clear();
        ++m_tasksEnded;
    }
    m_changed.notify_all();
}

// Asks `done` at least once, even with a timeout of zero, and then again after each task that
// ends.
bool CoordinatorLog::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    for (;;) {
        // `done` reads the log itself; a task that ends while it runs moves
        // the count on, so its wake-up is not lost.
        const auto seen = m_tasksEnded;
        // `done` may call the accessors, which take this mutex themselves.
        lock.unlock();
        if (done())
            return true;
        lock.lock();
        // If `seen` is 4 and a task ends while `done` runs, the count is already 5 and the wait
        // returns at once.
        if (!m_changed.wait_until(lock, deadline, [&] { return m_tasksEnded != seen; })) {
            lock.unlock();
            // One last look at the deadline catches a condition that came true without a task
            // ending, such as a file appearing on disk.
            return done();
        }
    }
}

bool CoordinatorLog::waitForRuns(std::size_t count, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return runCount() >= count; }, timeout);
}

std::size_t CoordinatorLog::runCount() const
{
    std::lock_guard lock(m_mutex);
    return m_runs.size();
}

// Counts by the path a run started from, not the one a rule moved the item to.
std::size_t CoordinatorLog::runCount(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_runs.begin(), m_runs.end(), [&](const Run& run) { return run.path == path; }));
}

// Leaves out runs in which no rule matched; a match whose move failed still counts.
std::size_t CoordinatorLog::matchedRunCount(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(
        m_runs.begin(), m_runs.end(), [&](const Run& run) { return run.path == path && !run.result.matched.empty(); }));
}

std::vector<CoordinatorLog::Run> CoordinatorLog::runs() const
{
    std::lock_guard lock(m_mutex);
    return m_runs;
}

std::vector<WatcherActivitySummary> CoordinatorLog::activity() const
{
    std::lock_guard lock(m_mutex);
    return m_activity;
}

std::vector<VolumeUnavailableEvent> CoordinatorLog::volumeEvents() const
{
    std::lock_guard lock(m_mutex);
    return m_volumeEvents;
}

std::vector<std::string> CoordinatorLog::errors() const
{
    std::lock_guard lock(m_mutex);
    return m_errors;
}

std::vector<std::pair<std::string, bool>> CoordinatorLog::rootPresence() const
{
    std::lock_guard lock(m_mutex);
    return m_rootPresence;
}

std::vector<std::string> CoordinatorLog::unsavedHistory() const
{
    std::lock_guard lock(m_mutex);
    return m_unsavedHistory;
}

int CoordinatorLog::historyRecorded() const
{
    std::lock_guard lock(m_mutex);
    return m_historyRecorded;
}

CoordinatorTest::CoordinatorTest(GroupClock groupClock)
    : m_inbox(m_temp / "in")
    , m_outbox(m_temp / "out")
    , m_db(m_temp / "mirabo.db", Database::FileLayers {}, groupClock == GroupClock::manual ? &m_groupClock : nullptr)
{
    // Only the inbox is made. The outbox appears with the fake engine's first move, or a test
    // makes it before watching it.
    std::filesystem::create_directories(m_inbox);
}

// The coordinator goes first, while the database, log and executor it uses still exist. Members of
// a derived fixture die before this body runs, so a fixture whose runner uses its own members must
// reset the coordinator in its own destructor, as ArrivalIntakeTest does.
CoordinatorTest::~CoordinatorTest()
{
    m_coordinator.reset();
    m_serial.stop(PendingTasks::drop);
}

// Writes to the database only: the test makes the folder on disk and adds it to the coordinator
// itself. The folder goes in before the rules that name its id.
void CoordinatorTest::watchFolder(const std::string& id, const std::string& path, const std::vector<Rule>& rules)
{
    m_db.withLock([&](Database& db) {
        db.folders().insert(WatchedFolder { id, path, true, 0, currentISO8601() });
        for (const auto& rule : rules)
            db.rules().insert(rule);
    });
}

// An empty runner means the fixture's engine(). The callbacks are set before start returns, and so
// before the test can add a folder.
void CoordinatorTest::start(WatcherCoordinatorOptions options, RuleRunner runner)
{
    m_coordinator = std::make_unique<WatcherCoordinator>(
        m_db, m_log.recording(runner ? std::move(runner) : engine()), std::move(options));
    m_coordinator->setCallbacks(m_log.callbacks());
}

WatcherCoordinatorOptions CoordinatorTest::quickOptions()
{
    WatcherCoordinatorOptions options;
    // ArrivalIntakeTest relies on this wait: it expects a moved file's date at least 150 ms after
    // the file was written.
    options.settleInterval = std::chrono::milliseconds(200);
    options.maxStalledInterval = std::chrono::seconds(1);
    options.watcherLatency = std::chrono::milliseconds(20);
    options.executor = &m_observed;
    return options;
}

std::vector<HistoryEntry> CoordinatorTest::history()
{
    return m_db.withLock([](Database& db) { return db.history().list(std::nullopt, 0, std::nullopt); });
}

std::optional<WatchedPathState> CoordinatorTest::stateOf(const std::string& path)
{
    return m_db.withLock([&](Database& db) { return db.watchedPaths().get(path); });
}

// Waits for the run of a fresh marker file, so the inbox must be watched by then. The number rises
// each time, which keeps an earlier marker's run from ending the wait. A failed ASSERT leaves only
// this function; the calling test goes on.
void CoordinatorTest::sync()
{
    const auto marker = m_inbox + "/marker-" + std::to_string(++m_markers) + ".txt";
    writeFile(marker, "");
    ASSERT_TRUE(m_log.waitUntil([&] { return m_log.runCount(marker) > 0; })) << marker;
}

} // namespace mirabo::test
