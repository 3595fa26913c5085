#include "engine/RuleLoop.h"

#include "engine/DirectoryWalk.h"
#include "engine/FileReadiness.h"
#include "engine/SystemFileFilter.h"
#include "model/Paths.h"
#include "platform/FileOps.h"

#include <algorithm>
#include <exception>

namespace mirabo::RuleEngine::loop {
namespace {

struct PendingFile {
    std::string path;
    int64_t depth = 0;
    std::size_t startRuleIndex = 0;
    std::set<std::string> blockedRuleIds;
};

// Cheap tests first: no condition is evaluated for a rule that cannot run
// here anyway.
bool isRunnable(const Rule& rule, const PendingFile& item)
{
    return !item.blockedRuleIds.contains(rule.id) && rule.enabled && rule.isSupported()
        && admitsDepth(rule.recursionDepth, item.depth);
}

bool isSameOrInside(const std::string& path, const std::string& folder)
{
    return fileops::isSameOrInside(paths::standardize(path), paths::standardize(folder));
}

} // namespace

void noteReplaced(ActionsOutcome& outcome, const std::string& path)
{
    std::erase_if(outcome.copiedPaths, [&](const std::string& copy) { return isSameOrInside(copy, path); });
    outcome.replacedPaths.push_back(path);
}

bool admitsDepth(const std::optional<int64_t>& recursionDepth, int64_t depth)
{
    if (!recursionDepth)
        return true;
    if (*recursionDepth < 0)
        return depth == 0;
    return depth <= *recursionDepth;
}

std::vector<Action> orderedActions(const Rule& rule)
{
    auto actions = rule.actions;
    std::stable_sort(
        actions.begin(), actions.end(), [](const Action& a, const Action& b) { return a.position < b.position; });
    return actions;
}

bool endsRule(const Action& action, const ActionPlan& plan)
{
    return plan.isTerminal && !(action.kind == ActionKind::moveToFolder && plan.status == DryRunStatus::wouldRun);
}

std::string currentFailureText()
{
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

bool readsOnlyPath(const Rule& rule)
{
    return std::all_of(rule.conditions.begin(), rule.conditions.end(), [](const Condition& condition) {
        return condition.kind == ConditionKind::name || condition.kind == ConditionKind::extension_;
    });
}

Outcome run(const Start& start, const std::vector<Rule>& rules, const WriteActivityTracker& tracker, Strategy& strategy)
{
    if (!start.nameChecked && SystemFileFilter::isExcluded(paths::lastComponentView(start.path)))
        return Outcome::ignored;
    if (!start.look && FileReadiness::isMarkedBusy(start.path, tracker))
        return Outcome::deferred;

    // The caller's look, once taken: what it saw, and whether it was taken
    // at the first match (then it has just answered that match's question).
    const struct ::statx* look = nullptr;
    bool lookedAtMatch = false;
    const auto takeLook = [&]() -> std::optional<Outcome> {
        switch (start.look->take()) {
        case ItemLook::Verdict::busy:
            return Outcome::deferred;
        case ItemLook::Verdict::passedOver:
            return Outcome::passedOver;
        case ItemLook::Verdict::ready:
            break;
        }
        look = &start.look->info();
        return std::nullopt;
    };
    const auto lookPending = [&] { return start.look && !look; };

    // Items are taken from the front and copies added at the back; those
    // before `next` are done.
    std::vector<PendingFile> queue;
    queue.push_back({ start.path, start.depth, 0, {} });
    // Asked once per run, at the first match: a folder's test walks its
    // whole tree, and by the second match the first rule's actions have run.
    bool readinessChecked = false;

    for (std::size_t next = 0; next < queue.size();) {
        auto item = std::move(queue[next++]);
        for (std::size_t index = item.startRuleIndex; index < rules.size(); ++index) {
            const auto& rule = rules[index];
            if (!isRunnable(rule, item))
                continue;
            // Conditions that read the item itself must not read one that is
            // still being written, or one that took the listed item's place.
            if (lookPending() && !readsOnlyPath(rule)) {
                if (const auto outcome = takeLook())
                    return *outcome;
            }
            if (!strategy.matches(rule, item.path))
                continue;
            if (!readinessChecked) {
                if (lookPending()) {
                    if (const auto outcome = takeLook())
                        return *outcome;
                    lookedAtMatch = true;
                }
                const bool plainFile = look && S_ISREG(look->stx_mode);
                if (plainFile ? !lookedAtMatch && FileReadiness::isMarkedBusy(start.path, *look, tracker)
                              : FileReadiness::isStillArriving(start.path, tracker))
                    return Outcome::deferred;
                readinessChecked = true;
            }

            auto outcome = strategy.act(rule, item.path);
            // A copy waiting its turn that this rule replaced is gone; the
            // item now there is the rule's own copy, queued below if any.
            for (const auto& replaced : outcome.replacedPaths)
                queue.erase(std::remove_if(queue.begin() + static_cast<std::ptrdiff_t>(next), queue.end(),
                                [&](const PendingFile& waiting) { return isSameOrInside(waiting.path, replaced); }),
                    queue.end());
            for (auto& copy : outcome.copiedPaths) {
                auto depth = start.root ? pathDepth(*start.root, copy) : std::optional<int64_t>(item.depth);
                if (!depth)
                    continue;
                auto blocked = item.blockedRuleIds;
                blocked.insert(rule.id);
                queue.push_back({ std::move(copy), *depth, index + 1, std::move(blocked) });
            }
            if (outcome.isTerminal)
                break;
            if (outcome.finalPath != item.path) {
                item.blockedRuleIds.insert(rule.id);
                item.path = std::move(outcome.finalPath);
                // A move out of the watched folder keeps the depth it had.
                if (start.root)
                    item.depth = pathDepth(*start.root, item.path).value_or(item.depth);
            }
        }
    }
    return Outcome::finished;
}

} // namespace mirabo::RuleEngine::loop
