#include "engine/DryRun.h"

#include "actions/ActionPlanner.h"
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
// plan's final path where the run follows the executed result.
PlannedActions previewActions(const Rule& rule, const std::string& path)
{
    PlannedActions result;
    std::string current = path;
    for (const auto& action : loop::orderedActions(rule)) {
        std::optional<ActionPlan> plan;
        std::string failure;
        try {
            plan = ActionExecutor::plan(action, current);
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

class PreviewStrategy final : public loop::Strategy {
public:
    // `attributesFrom`, when given, maps the item's first path onto the place
    // where the item really lies (see previewFileAt).
    PreviewStrategy(std::string firstPath, std::optional<std::string> attributesFrom)
        : m_firstPath(std::move(firstPath))
        , m_attributesFrom(std::move(attributesFrom))
    {
    }

    bool matches(const Rule& rule, const std::string& path) override
    {
        EvaluationContext context;
        if (path == m_firstPath)
            context.attributesFrom = m_attributesFrom;
        m_conditions.clear();
        // Unlike the run, every condition is evaluated in stored order: the
        // preview shows each one's outcome.
        for (const auto& condition : rule.conditions)
            m_conditions.push_back(previewCondition(condition, path, context));
        return ruleMatches(rule, m_conditions);
    }

    loop::ActionsOutcome act(const Rule& rule, const std::string& path) override
    {
        auto planned = previewActions(rule, path);
        m_rules.push_back({ rule.id, rule.name, std::move(m_conditions), std::move(planned.actions) });
        m_conditions.clear();
        return std::move(planned.outcome);
    }

    std::vector<RulePreview> takeRules() { return std::move(m_rules); }

private:
    std::string m_firstPath;
    std::optional<std::string> m_attributesFrom;
    std::vector<ConditionPreview> m_conditions;
    std::vector<RulePreview> m_rules;
};

std::optional<FilePreview> preview(const std::string& path, std::optional<std::string> attributesFrom, int64_t depth,
    const std::vector<Rule>& rules, const std::optional<std::string>& root)
{
    PreviewStrategy strategy(path, std::move(attributesFrom));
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

std::optional<FilePreview> previewFile(
    const std::string& path, int64_t depth, const std::vector<Rule>& rules, const std::optional<std::string>& root)
{
    return preview(path, std::nullopt, depth, rules, root);
}

std::optional<FilePreview> previewFileAt(const std::string& path, const std::string& currentPath, int64_t depth,
    const std::vector<Rule>& rules, const std::optional<std::string>& root)
{
    return preview(path, currentPath, depth, rules, root);
}

PreviewResult previewFolder(
    const std::string& root, const std::vector<Rule>& rules, std::optional<int64_t> matchLimit, std::stop_token stop)
{
    PreviewResult result;
    result.matchLimit = matchLimit;
    const EntryVisitor visit = [&](const ScopedPath& entry) {
        ++result.filesScanned;
        auto file = previewFile(entry.path, entry.depth, rules, root);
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
