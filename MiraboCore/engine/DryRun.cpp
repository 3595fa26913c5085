#include "engine/DryRun.h"

#include "actions/ActionPlanner.h"
#include "actions/PlannedFiles.h"
#include "conditions/ConditionEvaluator.h"
#include "engine/DirectoryWalk.h"
#include "engine/RuleLoop.h"
#include "model/Paths.h"

#include <algorithm>

namespace mirabo::RuleEngine {
namespace {

constexpr std::string_view unavailablePrefix = "Preview unavailable: ";

ConditionPreview previewCondition(const Condition& condition, const std::string& path, const EvaluationContext& context)
{
    ConditionPreview preview { condition.kind, condition.op, condition.value, false, std::nullopt };
    try {
        if (condition.kind == ConditionKind::contents) {
            const auto result = ConditionEvaluator::evaluateContents(condition, path, context);
            preview.matched = result.matched;
            auto detail = std::string(label(result.strategy));
            if (result.message)
                detail += " — " + *result.message;
            preview.detail = std::move(detail);
        } else {
            preview.matched = ConditionEvaluator::evaluate(condition, path, context);
        }
    } catch (...) {
        // Shown as not holding, as the evaluator shows whatever it cannot read.
        preview.matched = false;
    }
    return preview;
}

bool ruleMatches(const Rule& rule, const std::vector<ConditionPreview>& conditions)
{
    if (conditions.empty())
        return true;
    const auto holds = [](const ConditionPreview& c) { return c.matched; };
    if (rule.conditionMatch == ConditionMatch::any)
        return std::any_of(conditions.begin(), conditions.end(), holds);
    return std::all_of(conditions.begin(), conditions.end(), holds);
}

ActionPreview fromPlan(const ActionPlan& plan)
{
    return { plan.kind, plan.description, plan.sourcePath, plan.targetPath, plan.status, plan.warning };
}

struct PlannedActions {
    std::vector<ActionPreview> actions;
    loop::ActionsOutcome outcome;
};

// The twin of the run's actions: planned only, so the path follows each
// plan's final path where the run follows the executed result, and each plan
// sees the files as the plans before it leave them.
PlannedActions previewActions(const Rule& rule, const std::string& path, PlannedFiles& files)
{
    PlannedActions result;
    std::string current = path;
    for (const auto& action : loop::orderedActions(rule)) {
        std::optional<ActionPlan> plan;
        std::string failure;
        try {
            plan = ActionExecutor::plan(action, current, files);
        } catch (...) {
            failure = loop::currentFailureText();
        }
        if (!plan) {
            result.actions.push_back({ action.kind, std::string(unavailablePrefix) + failure, current, std::nullopt,
                DryRunStatus::wouldSkip, std::nullopt });
            continue;
        }
        result.actions.push_back(fromPlan(*plan));
        if (plan->status == DryRunStatus::wouldRun) {
            ActionExecutor::recordPlanned(action, *plan, files);
            if (plan->replacedPath)
                loop::noteReplaced(result.outcome, *plan->replacedPath);
            if (plan->copiedPath)
                result.outcome.copiedPaths.push_back(*plan->copiedPath);
            current = plan->finalPath;
        }
        if (loop::endsRule(action, *plan)) {
            result.outcome.isTerminal = true;
            break;
        }
    }
    result.outcome.finalPath = current;
    return result;
}

// The date added the run's record would give an item by the time the rules
// look at it: a planned copy, or an item planned to move into another
// folder, arrives now, while a rename within its folder keeps what is
// recorded where it lies.
class PlannedArrival final : public DateAddedRecord {
public:
    PlannedArrival(const DateAddedRecord* record, std::optional<SystemTime> arrival)
        : m_record(record)
        , m_arrival(arrival)
    {
    }

    std::optional<SystemTime> dateAdded(const std::string& path) const override
    {
        if (m_arrival)
            return m_arrival;
        return m_record ? m_record->dateAdded(path) : std::nullopt;
    }

private:
    const DateAddedRecord* m_record;
    std::optional<SystemTime> m_arrival;
};

class PreviewStrategy final : public loop::Strategy {
public:
    PreviewStrategy(PlannedFiles& files, const DateAddedRecord* arrivals)
        : m_files(files)
        , m_arrivals(arrivals)
    {
    }

    bool matches(const Rule& rule, const std::string& path) override
    {
        // Name, extension and place come from the planned path; what is
        // stored with the item from where it really lies, and its tags and
        // modification date as the plans so far leave them.
        EvaluationContext context;
        const auto content = m_files.contentPath(path);
        if (content != path)
            context.attributesFrom = content;
        context.modified = m_files.plannedModification(path);
        // What is read through a link (its date added among it) is read
        // from the item it will lead to, which plans may have moved,
        // replaced or taken away.
        std::string arriving = path;
        std::string arrivingContent = content;
        const auto holder = m_files.labelHolder(path);
        context.tags = m_files.plannedTags(holder);
        if (holder != path) {
            arriving = holder;
            arrivingContent = m_files.exists(holder) ? m_files.contentPath(holder) : std::string();
            if (holder != PlanningView::disk().labelHolder(content) || !m_files.holdsDiskItem(holder)) {
                context.linkLeadsTo = arrivingContent;
                context.tags = m_files.tags(holder);
            }
        }
        std::optional<SystemTime> plannedArrival;
        if (m_arrivals && !arrivingContent.empty() && arrivingContent != arriving) {
            // A copy, or an item moved in from another folder, arrives now;
            // an item renamed within its folder keeps its date.
            const bool isCopy = m_files.exists(arrivingContent);
            if (isCopy || paths::deletingLastComponent(arrivingContent) != paths::deletingLastComponent(arriving))
                plannedArrival = context.now;
        }
        const PlannedArrival arrival(m_arrivals, plannedArrival);
        if (m_arrivals)
            context.dateAddedRecord = &arrival;
        m_conditions.clear();
        // Unlike the run, every condition is evaluated in stored order: the
        // preview shows each one's outcome.
        for (const auto& condition : rule.conditions)
            m_conditions.push_back(previewCondition(condition, path, context));
        return ruleMatches(rule, m_conditions);
    }

    loop::ActionsOutcome act(const Rule& rule, const std::string& path) override
    {
        auto planned = previewActions(rule, path, m_files);
        m_rules.push_back({ rule.id, rule.name, std::move(m_conditions), std::move(planned.actions) });
        m_conditions.clear();
        return std::move(planned.outcome);
    }

    std::vector<RulePreview> takeRules() { return std::move(m_rules); }

private:
    PlannedFiles& m_files;
    const DateAddedRecord* m_arrivals;
    std::vector<ConditionPreview> m_conditions;
    std::vector<RulePreview> m_rules;
};

std::optional<FilePreview> preview(const std::string& path, int64_t depth, const std::vector<Rule>& rules,
    const std::optional<std::string>& root, PlannedFiles& files, const DateAddedRecord* arrivals)
{
    PreviewStrategy strategy(files, arrivals);
    try {
        if (loop::run({ path, depth, root }, rules, NullWriteActivityTracker {}, strategy) != loop::Outcome::finished)
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    auto matchedRules = strategy.takeRules();
    if (matchedRules.empty())
        return std::nullopt;
    return FilePreview { path, paths::lastComponent(path), std::move(matchedRules) };
}

} // namespace

std::optional<FilePreview> previewFile(const std::string& path, int64_t depth, const std::vector<Rule>& rules,
    const std::optional<std::string>& root, const DateAddedRecord* arrivals)
{
    PlannedFiles files;
    return preview(path, depth, rules, root, files, arrivals);
}

std::optional<FilePreview> previewFileAt(const std::string& path, const std::string& currentPath, int64_t depth,
    const std::vector<Rule>& rules, const std::optional<std::string>& root, const DateAddedRecord* arrivals)
{
    PlannedFiles files;
    files.move(currentPath, path);
    return preview(path, depth, rules, root, files, arrivals);
}

PreviewResult previewFolder(const std::string& root, const std::vector<Rule>& rules,
    std::optional<int64_t> matchLimit, std::stop_token stop, const DateAddedRecord* arrivals)
{
    PreviewResult result;
    result.matchLimit = matchLimit;
    // One record of planned arrivals and departures across the whole walk,
    // as the run's actions on one entry change what the next entries meet.
    PlannedFiles files;
    const EntryVisitor visit = [&](const ScopedPath& entry) {
        ++result.filesScanned;
        // The run passes over an entry that an earlier one took away or
        // put something else in place of.
        if (!files.holdsDiskItem(entry.path))
            return;
        auto file = preview(entry.path, entry.depth, rules, root, files, arrivals);
        if (!file)
            return;
        if (matchLimit && static_cast<int64_t>(result.matches.size()) >= *matchLimit)
            result.reachedMatchLimit = true;
        else
            result.matches.push_back(std::move(*file));
    };
    forEachEntry(root, maxRuleDepth(rules), visit, stop);
    return result;
}

} // namespace mirabo::RuleEngine
