#pragma once

#include "actions/ActionTypes.h"
#include "model/ModelValues.h"
#include "platform/WriteActivityTracker.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The one loop that carries an item, and the copies its actions make,
// through a folder's rules. The rule run executes actions and the Dry Run
// preview only plans them; both walk the rules through this loop so that a
// preview never disagrees with the run about which rules are tried, on which
// path and at which depth. What differs lives in the strategy.
namespace mirabo::RuleEngine::loop {

// What the actions of one matched rule did (or would do) to the item.
struct ActionsOutcome {
    // New items the actions made, in order: each is run through the rules
    // after the rule that made it.
    std::vector<std::string> copiedPaths;
    // Where the item is after the rule's last attempted action.
    std::string finalPath;
    // A terminal plan ended the rule: the item has left the rules' reach.
    bool isTerminal = false;
    // Items the actions put in the Trash to make way for another. A copy
    // among them, made earlier for the same item, is gone: it is run
    // through no further rule.
    std::vector<std::string> replacedPaths;
};

// Records that an action replaced the item at `path`: a copy made there (or
// inside it) by an earlier action of the rule is dropped from `outcome`.
void noteReplaced(ActionsOutcome& outcome, const std::string& path);

class Strategy {
public:
    virtual ~Strategy() = default;
    // Whether the rule's conditions hold for the item at `path`. Called only
    // for a rule that is runnable at the item's depth.
    virtual bool matches(const Rule& rule, const std::string& path) = 0;
    // Carries out (or plans) the actions of a rule that just matched `path`.
    virtual ActionsOutcome act(const Rule& rule, const std::string& path) = 0;
};

enum class Outcome {
    // Every work item went through the rules (whether or not any matched).
    finished,
    // The name is a system file's: nothing was looked at.
    ignored,
    // The item is being written or still arriving: nothing was done, and
    // the caller should look at it again once it has settled.
    deferred,
    // The item is no longer the one its caller listed: nothing was done.
    passedOver,
};

// A look at a listed item that its caller puts off until something depends
// on it, so that a folder of items no rule wants costs no look at any of
// them. The loop takes it before it evaluates the first condition that reads
// more than the item's path, and else when the first rule matches, before
// anything acts. Taken at most once.
class ItemLook {
public:
    enum class Verdict {
        ready,
        // Marked busy (FileReadiness::isMarkedBusy).
        busy,
        // Gone, or another item took its place.
        passedOver,
    };
    virtual ~ItemLook() = default;
    virtual Verdict take() = 0;
    // What take() saw (statx, not following a link, with at least
    // FileReadiness::lookMask); only meaningful after a verdict of ready.
    virtual const struct ::statx& info() const = 0;
};

// Held by reference: the caller keeps what it names alive for the run.
struct Start {
    const std::string& path;
    int64_t depth = 0;
    // The watched folder: with it, the depths of moved items and copies are
    // measured again below it, and copies that land outside it are not run.
    // Without it every work item keeps the depth of the item that made it.
    const std::optional<std::string>& root;
    // The caller's look at the item, taken when it is needed. Without it,
    // whether the item is marked busy is asked before any rule; with it,
    // that question waits for the look, which answers it. For a plain file
    // the look answers the readiness test at the first match too: its birth
    // time cannot change, and the rest is asked again from it.
    ItemLook* look = nullptr;
    // The item was listed by a walk, which keeps system names out already.
    bool nameChecked = false;
};

Outcome run(
    const Start& start, const std::vector<Rule>& rules, const WriteActivityTracker& tracker, Strategy& strategy);

// Whether a rule's conditions read nothing but the item's path (its name
// and extension), so that judging them needs no look at the item.
bool readsOnlyPath(const Rule& rule);

// None admits every depth, n admits 0 to n, and a negative limit (only
// possible in a rule that did not come from the store) admits depth 0.
bool admitsDepth(const std::optional<int64_t>& recursionDepth, int64_t depth);

// The rule's actions by position, equal positions in stored order.
std::vector<Action> orderedActions(const Rule& rule);

// Whether a plan that went through without an error ends the rule's
// actions. A move that ran carries the rest of the rule to the new place.
bool endsRule(const Action& action, const ActionPlan& plan);

// The text of the exception being handled, as a row or preview shows it:
// the error's own message, or a fixed sentence for anything that is not a
// standard exception. Only meaningful inside a catch block.
std::string currentFailureText();

} // namespace mirabo::RuleEngine::loop
