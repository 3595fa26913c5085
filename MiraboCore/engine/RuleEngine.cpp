#include "engine/RuleEngine.h"

#include "actions/ActionPlanner.h"
#include "conditions/ConditionEvaluator.h"
#include "engine/ArrivalRecord.h"
#include "engine/FileReadiness.h"
#include "engine/RuleLoop.h"
#include "model/Identifiers.h"
#include "model/Time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string_view>

namespace mirabo::RuleEngine {
namespace {

constexpr std::string_view conflictMessage = "A file already exists at the destination.";
constexpr std::string_view unchangedMessage = "Skipped because the action would not change this file.";

// What a run does to the item: one history row per attempted action.
struct ActionsResult {
    std::vector<HistoryEntry> history;
    loop::ActionsOutcome outcome;
};

// Every failure of an action, typed or not, becomes the text of its row:
// one action going wrong must not end the run of the others.
template <typename Body> auto capturingFailure(Body&& body, std::string& failure) -> decltype(body())
{
    try {
        return body();
    } catch (...) {
        failure = loop::currentFailureText();
    }
    return {};
}

// A condition that cannot be judged does not hold, as in the evaluator itself.
bool holds(const Condition& condition, const std::string& path, const EvaluationContext& context)
{
    try {
        return ConditionEvaluator::evaluate(condition, path, context);
    } catch (...) {
        return false;
    }
}

// Contents conditions go last: extracting a document's text, or recognising
// it in an image, can take seconds, and a cheaper condition often decides
// the rule first.
bool conditionsHold(const Rule& rule, const std::string& path, const EvaluationContext& context)
{
    if (rule.conditions.empty())
        return true;
    // All: the first that fails decides; any: the first that holds.
    const bool decisive = rule.conditionMatch != ConditionMatch::any;
    for (const bool contents : { false, true }) {
        for (const auto& condition : rule.conditions) {
            if ((condition.kind == ConditionKind::contents) == contents && holds(condition, path, context) != decisive)
                return !decisive;
        }
    }
    return decisive;
}

// The item the run carries through the rules, as the caller's look found
// it. The look holds while only renames within its file system moved the
// item and only tags changed on it: its identity, size, modification and
// birth times are then still those of the look (a rename changes only the
// change time, which nothing here reads).
struct KnownItem {
    std::string path;
    struct statx look;
};

std::optional<KnownItem> knownItem(const std::string& path, const struct statx& look)
{
    // A link or a folder is left to a look of its own: the identity follows
    // links, and a folder's dates change with what moves in and out of it.
    constexpr unsigned int needed = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME;
    if ((look.stx_mask & needed) != needed || !S_ISREG(look.stx_mode))
        return std::nullopt;
    return KnownItem { path, look };
}

// Where the look still holds after an action on the item at `before`.
void follow(std::optional<KnownItem>& known, const Action& action, const std::string& before, const Applied* applied)
{
    if (!known || known->path != before)
        return;
    switch (action.kind) {
    case ActionKind::moveToFolder:
    case ActionKind::moveToTrash:
    case ActionKind::rename:
        if (applied && applied->sameItem) {
            known->path = applied->newPath;
            return;
        }
        break;
    case ActionKind::addTag:
    case ActionKind::removeTag:
    case ActionKind::setColorLabel:
    case ActionKind::copyToFolder:
        // Tags are extended attributes, and a copy leaves its source alone.
        if (applied && applied->newPath == before)
            return;
        break;
    default:
        break;
    }
    known.reset();
}

const struct statx* lookAt(const std::optional<KnownItem>& known, const std::string& path)
{
    return known && known->path == path ? &known->look : nullptr;
}

int64_t volumeIdOf(const struct statx& look)
{
    return static_cast<int64_t>(makedev(look.stx_dev_major, look.stx_dev_minor));
}

// The identity the history keeps of a result, so that an undo can tell the
// file it moved from another one put there since.
void recordIdentity(HistoryEntry& row, const std::optional<KnownItem>& known)
{
    if (const auto* look = lookAt(known, row.resultPath)) {
        row.resultVolumeId = volumeIdOf(*look);
        row.resultFileId = static_cast<int64_t>(look->stx_ino);
        return;
    }
    struct stat info { };
    if (::stat(row.resultPath.c_str(), &info) != 0)
        return;
    row.resultVolumeId = static_cast<int64_t>(info.st_dev);
    row.resultFileId = static_cast<int64_t>(info.st_ino);
}

HistoryEntry makeRow(const Rule& rule, const Action& action, const std::string& path, const std::string& batchId)
{
    HistoryEntry row;
    row.id = makeTimeOrderedIdentifier();
    row.batchId = batchId;
    row.ruleId = rule.id;
    row.ruleName = rule.name;
    row.actionKind = action.kind;
    row.originalPath = path;
    row.resultPath = path;
    row.undo = Undo::none().toJSON();
    row.reversible = false;
    row.createdAt = currentISO8601();
    return row;
}

HistoryEntry withStatus(HistoryEntry row, HistoryStatus status, std::optional<std::string> message)
{
    row.status = status;
    row.message = std::move(message);
    return row;
}

std::string skippedMessage(const ActionPlan& plan)
{
    if (plan.description == "Already in destination" || plan.description.starts_with("Skip —"))
        return plan.description;
    return std::string(unchangedMessage);
}

// What an action put in place arrived there now: a copy at its path, and a
// moved item where it went (a rename within its folder keeps its date).
void noteArrivals(
    ArrivalRecord& arrivals, const std::string& before, const Applied& applied, const std::optional<KnownItem>& known)
{
    const auto now = std::chrono::system_clock::now();
    if (applied.copiedPath)
        arrivals.noteArrival(*applied.copiedPath, std::nullopt, now);
    if (applied.newPath == before)
        return;
    if (const auto* look = lookAt(known, applied.newPath))
        arrivals.noteArrival(applied.newPath, before, now, *look);
    else
        arrivals.noteArrival(applied.newPath, before, now);
}

// The actions of one matched rule, executed in position order. Each
// attempted action gives one row; only a plan that says the action would run
// leads to its execution.
ActionsResult runActions(const Rule& rule, const std::string& path, const std::string& batchId, ArrivalRecord* arrivals,
    std::optional<KnownItem>& known, const FileSystem& fs)
{
    ActionsResult result;
    auto& rows = result.history;
    std::string current = path;
    for (const auto& action : loop::orderedActions(rule)) {
        std::string failure;
        const auto plan = capturingFailure(
            [&] {
                return std::optional<ActionPlan>(
                    ActionExecutor::planToExecute(action, current, lookAt(known, current)));
            },
            failure);
        auto row = makeRow(rule, action, current, batchId);
        if (!plan) {
            rows.push_back(withStatus(std::move(row), HistoryStatus::failed, failure));
            continue;
        }
        switch (plan->status) {
        case DryRunStatus::wouldRun: {
            const auto applied = capturingFailure(
                [&] { return std::optional<Applied>(ActionExecutor::execute(action, current, fs)); }, failure);
            follow(known, action, current, applied ? &*applied : nullptr);
            if (!applied) {
                // A failed action never ends the rule: the next one is tried
                // on the same path. Its row keeps where the item was going.
                row.resultPath = plan->targetPath.value_or(current);
                rows.push_back(withStatus(std::move(row), HistoryStatus::failed, failure));
                continue;
            }
            if (arrivals)
                noteArrivals(*arrivals, current, *applied, known);
            row.resultPath = applied->copiedPath.value_or(applied->newPath);
            row.undo = applied->undo.toJSON();
            row.reversible = applied->undo.isReversible();
            recordIdentity(row, known);
            rows.push_back(withStatus(std::move(row), HistoryStatus::applied, std::nullopt));
            if (plan->replacedPath)
                loop::noteReplaced(result.outcome, *plan->replacedPath);
            if (applied->copiedPath)
                result.outcome.copiedPaths.push_back(*applied->copiedPath);
            current = applied->newPath;
            break;
        }
        case DryRunStatus::wouldSkip:
            rows.push_back(withStatus(std::move(row), HistoryStatus::skipped, skippedMessage(*plan)));
            break;
        case DryRunStatus::blockedByConflict:
            row.resultPath = plan->targetPath.value_or(current);
            rows.push_back(withStatus(std::move(row), HistoryStatus::failed, std::string(conflictMessage)));
            break;
        case DryRunStatus::needsConfirmation:
            rows.push_back(withStatus(std::move(row), HistoryStatus::needsConfirmation, std::nullopt));
            break;
        }
        if (loop::endsRule(action, *plan)) {
            result.outcome.finalPath = current;
            result.outcome.isTerminal = true;
            return result;
        }
    }
    result.outcome.finalPath = current;
    return result;
}

class RunStrategy final : public loop::Strategy {
public:
    RunStrategy(const std::string& batchId, RuleRunResult& result, ArrivalRecord* arrivals, const loop::Start& start,
        const FileSystem& fs)
        : m_batchId(batchId)
        , m_result(result)
        , m_arrivals(arrivals)
        , m_start(start)
        , m_fs(fs)
    {
        m_context.dateAddedRecord = arrivals;
    }

    const std::optional<KnownItem>& known() const { return m_known; }

    bool matches(const Rule& rule, const std::string& path) override
    {
        m_context.now = std::chrono::system_clock::now();
        return conditionsHold(rule, path, m_context);
    }

    loop::ActionsOutcome act(const Rule& rule, const std::string& path) override
    {
        if (m_start.look && !m_lookRead) {
            // The loop has taken the look, with a verdict of ready, before
            // anything acts.
            m_known = knownItem(m_start.path, m_start.look->info());
            m_lookRead = true;
        }
        auto actions = runActions(rule, path, m_batchId, m_arrivals, m_known, m_fs);
        m_result.history.insert(m_result.history.end(), std::make_move_iterator(actions.history.begin()),
            std::make_move_iterator(actions.history.end()));
        m_result.matched.push_back(rule.name);
        return std::move(actions.outcome);
    }

private:
    const std::string& m_batchId;
    RuleRunResult& m_result;
    ArrivalRecord* m_arrivals;
    const loop::Start& m_start;
    const FileSystem& m_fs;
    bool m_lookRead = false;
    std::optional<KnownItem> m_known;
    EvaluationContext m_context;
};

// None when the item was passed over: it is no longer the one listed.
std::optional<RuleRunResult> run(const loop::Start& start, const std::vector<Rule>& rules, const std::string& batchId,
    const WriteActivityTracker& tracker, ArrivalRecord* arrivals, const FileSystem& fs)
{
    RuleRunResult result;
    RunStrategy strategy(batchId, result, arrivals, start, fs);
    try {
        switch (loop::run(start, rules, tracker, strategy)) {
        case loop::Outcome::deferred:
            // Readiness is decided before any action runs, so nothing was
            // gathered that the caller would lose here.
            result = RuleRunResult {};
            result.deferred = true;
            break;
        case loop::Outcome::passedOver:
            return std::nullopt;
        case loop::Outcome::finished:
        case loop::Outcome::ignored:
            if (const auto& known = strategy.known(); known && !result.history.empty())
                result.finalState = FileFingerprint::recordOf(known->path, known->look, true);
            break;
        }
    } catch (...) {
        // Only exhaustion of memory or the like reaches here. The rows of
        // what has already been done are returned, so that the history
        // still tells the user about it.
    }
    return result;
}

} // namespace

RuleRunResult run(const std::string& path, int64_t depth, const std::vector<Rule>& rules, const std::string& batchId,
    const std::optional<std::string>& root, const WriteActivityTracker& tracker, ArrivalRecord* arrivals,
    const FileSystem& fs)
{
    // Without a look of the caller's nothing is passed over.
    return run(loop::Start { path, depth, root }, rules, batchId, tracker, arrivals, fs).value_or(RuleRunResult {});
}

namespace {

// The walk's folders, opened one at a time as the entries come, so that the
// kernel resolves one name per entry rather than its whole path.
class FolderLook {
public:
    FolderLook() = default;
    ~FolderLook() { forget(); }
    FolderLook(const FolderLook&) = delete;
    FolderLook& operator=(const FolderLook&) = delete;

    // statx of the entry, not following a link. False when it is gone.
    bool look(const std::string& path, unsigned int mask, struct statx& info)
    {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos)
            return ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, mask, &info) == 0;
        const std::string_view parent(path.data(), slash == 0 ? 1 : slash);
        if (m_folder < 0 || parent != m_path) {
            forget();
            m_path = parent;
            m_folder = ::open(m_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        if (m_folder < 0)
            return false;
        return ::statx(m_folder, path.c_str() + slash + 1, AT_SYMLINK_NOFOLLOW, mask, &info) == 0;
    }

    // The folder held open may have been moved: the next look opens it by
    // its path again.
    void forget()
    {
        if (m_folder >= 0)
            ::close(m_folder);
        m_folder = -1;
        m_path.clear();
    }

private:
    std::string m_path;
    int m_folder = -1;
};

// Whether a folder listing's file numbers are the ones a look at the items
// gives. They are on the usual file systems; on some stacked ones they are
// not, and there every entry of the folder is looked at when listed.
struct ListedFolder {
    bool numbersHold = true;
};

// What the walk found at each entry: its file number, from the listing where
// that can be trusted, else from a look made as it is listed.
std::vector<std::optional<uint64_t>> listedFileIds(const std::vector<ScopedPath>& entries)
{
    std::vector<std::optional<uint64_t>> ids;
    ids.reserve(entries.size());
    std::map<std::string, ListedFolder, std::less<>> folders;
    // Entries of one folder mostly come one after another: the folder of the
    // last entry is asked first.
    std::string_view lastParent;
    const ListedFolder* lastFolder = nullptr;
    FolderLook looks;
    for (const auto& entry : entries) {
        const auto slash = entry.path.rfind('/');
        const std::string_view parent(entry.path.data(), slash == std::string::npos ? 0 : slash);
        const ListedFolder* folder = lastFolder && parent == lastParent ? lastFolder : nullptr;
        if (!folder) {
            const auto found = folders.find(parent);
            folder = found == folders.end() ? nullptr : &found->second;
        }
        if (folder && folder->numbersHold) {
            lastParent = parent;
            lastFolder = folder;
            ids.push_back(entry.listedFileId);
            continue;
        }
        struct statx info { };
        if (!looks.look(entry.path, STATX_INO, info)) {
            ids.push_back(std::nullopt);
            continue;
        }
        if (!folder) {
            lastParent = parent;
            lastFolder = &folders.emplace(std::string(parent), ListedFolder { info.stx_ino == entry.listedFileId })
                              .first->second;
        }
        ids.push_back(info.stx_ino);
    }
    return ids;
}

// A file number alone is not enough: a file removed by an earlier entry frees
// its number for the next file made, an expanded archive's item for
// instance. Every listed item was born before the listing ended, so an item
// born after it, and not in the future of the look, was made by the run.
bool bornDuringRun(const struct statx& info, const struct timespec& listedAt, const struct timespec& now)
{
    if (!(info.stx_mask & STATX_BTIME))
        return false;
    const auto time = [](int64_t seconds, int64_t nanoseconds) { return std::pair(seconds, nanoseconds); };
    const auto born = time(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
    return born > time(listedAt.tv_sec, listedAt.tv_nsec) && born <= time(now.tv_sec, now.tv_nsec);
}

// One look at a listed entry tells whether it is still the item listed and
// whether it is marked as still arriving.
class ListedItemLook final : public loop::ItemLook {
public:
    ListedItemLook(FolderLook& looks, const std::string& path, std::optional<uint64_t> listedId,
        const struct timespec& listedAt, const WriteActivityTracker& tracker)
        : m_looks(looks)
        , m_path(path)
        , m_listedId(listedId)
        , m_listedAt(listedAt)
        , m_tracker(tracker)
    {
    }

    Verdict take() override
    {
        if (!m_listedId || !m_looks.look(m_path, STATX_INO | FileReadiness::lookMask, m_info)
            || m_info.stx_ino != *m_listedId)
            return Verdict::passedOver;
        struct timespec lookedAt { };
        ::clock_gettime(CLOCK_REALTIME, &lookedAt);
        if (bornDuringRun(m_info, m_listedAt, lookedAt))
            return Verdict::passedOver;
        return FileReadiness::isMarkedBusy(m_path, m_info, m_tracker) ? Verdict::busy : Verdict::ready;
    }

    const struct statx& info() const override { return m_info; }

private:
    FolderLook& m_looks;
    const std::string& m_path;
    std::optional<uint64_t> m_listedId;
    const struct timespec& m_listedAt;
    const WriteActivityTracker& m_tracker;
    struct statx m_info { };
};

// Actions that run other programs may move any folder, the one held open too.
bool mayHaveMovedFolders(const std::vector<HistoryEntry>& rows)
{
    return std::any_of(rows.begin(), rows.end(), [](const HistoryEntry& row) {
        return row.actionKind == ActionKind::runScript || row.actionKind == ActionKind::runShortcut
            || row.actionKind == ActionKind::openApplication;
    });
}

} // namespace

void runFolder(const std::string& root, const std::vector<Rule>& rules, const std::string& batchId,
    const EntryRunVisitor& visit, const WriteActivityTracker& tracker, std::stop_token stop, ArrivalRecord* arrivals,
    const FileSystem& fs)
{
    // The whole list is taken before the first item runs, so that what the
    // run itself adds to the tree is not run again.
    const auto entries = walkEntries(root, maxRuleDepth(rules), stop);
    const auto walked = listedFileIds(entries);
    struct timespec listedAt { };
    ::clock_gettime(CLOCK_REALTIME, &listedAt);
    const std::optional<std::string> watchedRoot(root);
    FolderLook looks;
    for (std::size_t index = 0; index < entries.size() && !stop.stop_requested(); ++index) {
        const auto& entry = entries[index];
        ListedItemLook look(looks, entry.path, walked[index], listedAt, tracker);
        auto result = run(
            loop::Start { entry.path, entry.depth, watchedRoot, &look, true }, rules, batchId, tracker, arrivals, fs);
        if (!result)
            continue;
        if (mayHaveMovedFolders(result->history))
            looks.forget();
        visit(entry, std::move(*result));
    }
    if (arrivals)
        arrivals->flush();
}

} // namespace mirabo::RuleEngine
