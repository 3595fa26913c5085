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
    std::vector<const Condition*> ordered;
    for (const auto& condition : rule.conditions)
        ordered.push_back(&condition);
    std::stable_partition(ordered.begin(), ordered.end(),
        [](const Condition* condition) { return condition->kind != ConditionKind::contents; });
    const auto test = [&](const Condition* condition) { return holds(*condition, path, context); };
    if (rule.conditionMatch == ConditionMatch::any)
        return std::any_of(ordered.begin(), ordered.end(), test);
    return std::all_of(ordered.begin(), ordered.end(), test);
}

// The identity the history keeps of a result, so that an undo can tell the
// file it moved from another one put there since.
void recordIdentity(HistoryEntry& row)
{
    struct stat info { };
    if (::stat(row.resultPath.c_str(), &info) != 0)
        return;
    row.resultVolumeId = static_cast<int64_t>(info.st_dev);
    row.resultFileId = static_cast<int64_t>(info.st_ino);
}

HistoryEntry makeRow(const Rule& rule, const Action& action, const std::string& path, const std::string& batchId)
{
    HistoryEntry row;
    row.id = makeIdentifier();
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
void noteArrivals(ArrivalRecord& arrivals, const std::string& before, const Applied& applied)
{
    const auto now = std::chrono::system_clock::now();
    if (applied.copiedPath)
        arrivals.noteArrival(*applied.copiedPath, std::nullopt, now);
    if (applied.newPath != before)
        arrivals.noteArrival(applied.newPath, before, now);
}

// The actions of one matched rule, executed in position order. Each
// attempted action gives one row; only a plan that says the action would run
// leads to its execution.
ActionsResult runActions(const Rule& rule, const std::string& path, const std::string& batchId, ArrivalRecord* arrivals)
{
    ActionsResult result;
    auto& rows = result.history;
    std::string current = path;
    for (const auto& action : loop::orderedActions(rule)) {
        std::string failure;
        const auto plan = capturingFailure(
            [&] { return std::optional<ActionPlan>(ActionExecutor::plan(action, current)); }, failure);
        auto row = makeRow(rule, action, current, batchId);
        if (!plan) {
            rows.push_back(withStatus(std::move(row), HistoryStatus::failed, failure));
            continue;
        }
        switch (plan->status) {
        case DryRunStatus::wouldRun: {
            const auto applied = capturingFailure(
                [&] { return std::optional<Applied>(ActionExecutor::execute(action, current)); }, failure);
            if (!applied) {
                // A failed action never ends the rule: the next one is tried
                // on the same path.
                rows.push_back(withStatus(std::move(row), HistoryStatus::failed, failure));
                continue;
            }
            if (arrivals)
                noteArrivals(*arrivals, current, *applied);
            row.resultPath = applied->copiedPath.value_or(applied->newPath);
            row.undo = applied->undo.toJSON();
            row.reversible = applied->undo.isReversible();
            recordIdentity(row);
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
    RunStrategy(const std::string& batchId, RuleRunResult& result, ArrivalRecord* arrivals)
        : m_batchId(batchId)
        , m_result(result)
        , m_arrivals(arrivals)
    {
    }

    bool matches(const Rule& rule, const std::string& path) override
    {
        EvaluationContext context;
        context.dateAddedRecord = m_arrivals;
        return conditionsHold(rule, path, context);
    }

    loop::ActionsOutcome act(const Rule& rule, const std::string& path) override
    {
        auto actions = runActions(rule, path, m_batchId, m_arrivals);
        m_result.history.insert(m_result.history.end(), std::make_move_iterator(actions.history.begin()),
            std::make_move_iterator(actions.history.end()));
        m_result.matched.push_back(rule.name);
        return std::move(actions.outcome);
    }

private:
    const std::string& m_batchId;
    RuleRunResult& m_result;
    ArrivalRecord* m_arrivals;
};

RuleRunResult run(const loop::Start& start, const std::vector<Rule>& rules, const std::string& batchId,
    const WriteActivityTracker& tracker, ArrivalRecord* arrivals)
{
    RuleRunResult result;
    RunStrategy strategy(batchId, result, arrivals);
    try {
        if (loop::run(start, rules, tracker, strategy) == loop::Outcome::deferred) {
            // Readiness is decided before any action runs, so nothing was
            // gathered that the caller would lose here.
            result = RuleRunResult {};
            result.deferred = true;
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
    const std::optional<std::string>& root, const WriteActivityTracker& tracker, ArrivalRecord* arrivals)
{
    return run(loop::Start { path, depth, root, std::nullopt }, rules, batchId, tracker, arrivals);
}

namespace {

// A file number alone is not enough: a file removed by an earlier entry
// frees its number for the next file made, an expanded archive's item for
// instance. The birth time tells them apart where the file system keeps one.
struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t bornSeconds = 0;
    uint32_t bornNanoseconds = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

Identity identityIn(const struct statx& info)
{
    Identity identity { makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino, 0, 0 };
    if (info.stx_mask & STATX_BTIME) {
        identity.bornSeconds = info.stx_btime.tv_sec;
        identity.bornNanoseconds = info.stx_btime.tv_nsec;
    }
    return identity;
}

std::optional<Identity> identityOf(const std::string& path)
{
    struct statx info { };
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &info) != 0)
        return std::nullopt;
    return identityIn(info);
}

// The listed items are looked at relative to their folder, opened once for
// all its items, so that the kernel resolves one name per item rather than
// the whole path again.
std::vector<std::optional<Identity>> identitiesOf(const std::vector<ScopedPath>& entries)
{
    std::vector<std::optional<Identity>> identities;
    identities.reserve(entries.size());
    std::string folderPath;
    int folder = -1;
    for (const auto& entry : entries) {
        const auto slash = entry.path.rfind('/');
        if (slash == std::string::npos) {
            identities.push_back(identityOf(entry.path));
            continue;
        }
        const std::string_view parent(entry.path.data(), slash == 0 ? 1 : slash);
        if (folder < 0 || parent != folderPath) {
            if (folder >= 0)
                ::close(folder);
            folderPath = parent;
            folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        struct statx info { };
        if (folder < 0)
            identities.push_back(identityOf(entry.path));
        else if (::statx(folder, entry.path.c_str() + slash + 1, AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &info) == 0)
            identities.push_back(identityIn(info));
        else
            identities.push_back(std::nullopt);
    }
    if (folder >= 0)
        ::close(folder);
    return identities;
}

} // namespace

void runFolder(const std::string& root, const std::vector<Rule>& rules, const std::string& batchId,
    const EntryRunVisitor& visit, const WriteActivityTracker& tracker, std::stop_token stop, ArrivalRecord* arrivals)
{
    // The whole list is taken before the first item runs, so that what the
    // run itself adds to the tree is not run again.
    const auto entries = walkEntries(root, maxRuleDepth(rules), stop);
    const auto walked = identitiesOf(entries);
    // Also when `visit` ends the walk by throwing: the arrivals noted so far
    // belong to moves that are done.
    struct FlushAtEnd {
        ArrivalRecord* record;
        ~FlushAtEnd()
        {
            if (record)
                record->flush();
        }
    } flushAtEnd { arrivals };
    for (std::size_t index = 0; index < entries.size() && !stop.stop_requested(); ++index) {
        const auto& entry = entries[index];
        // One look tells whether the entry is still the item listed and
        // whether it is marked as still arriving.
        struct statx now { };
        if (::statx(AT_FDCWD, entry.path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | FileReadiness::lookMask, &now) != 0
            || identityIn(now) != walked[index])
            continue;
        const loop::Start start { entry.path, entry.depth, root, FileReadiness::isMarkedBusy(entry.path, now, tracker) };
        visit(entry, run(start, rules, batchId, tracker, arrivals));
    }
}

} // namespace mirabo::RuleEngine
