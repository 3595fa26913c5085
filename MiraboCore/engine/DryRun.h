#pragma once

#include "actions/ActionTypes.h"
#include "model/Enums.h"
#include "model/ModelValues.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace mirabo {

class DateAddedRecord;

// One evaluated condition as Dry Run shows it.
struct ConditionPreview {
    ConditionKind kind = ConditionKind::name;
    Operator operator_ = Operator::is;
    std::string value;
    bool matched = false;
    // Contents conditions only: the label of the way the text was read, then
    // " — " and the extractor's message when it gave one.
    std::optional<std::string> detail;
};

// The shown part of one action's plan.
struct ActionPreview {
    ActionKind kind = ActionKind::moveToFolder;
    std::string description;
    std::string sourcePath;
    std::optional<std::string> targetPath;
    DryRunStatus status = DryRunStatus::wouldRun;
    std::optional<std::string> warning;

    friend bool operator==(const ActionPreview&, const ActionPreview&) = default;
};

// One rule that matched one work item (the item itself or a copy it makes).
struct RulePreview {
    std::string ruleId;
    std::string ruleName;
    // Every condition, in stored order.
    std::vector<ConditionPreview> conditions;
    // The actions that were reached, in position order.
    std::vector<ActionPreview> actions;
};

// One item that at least one rule matched.
struct FilePreview {
    // The path previewed, never a place an action would move it to.
    std::string path;
    std::string name;
    std::vector<RulePreview> rules;
};

// One Dry Run of a folder.
struct PreviewResult {
    // Every entry the walk visited, matched or not.
    int64_t filesScanned = 0;
    // The matched items in walk order, at most matchLimit of them.
    std::vector<FilePreview> matches;
    std::optional<int64_t> matchLimit;
    // An item matched after `matches` was full.
    bool reachedMatchLimit = false;
};

namespace RuleEngine {

// How many matched items a Dry Run keeps: enough to read through, few
// enough that a folder of a million files cannot exhaust memory.
inline constexpr int64_t dryRunMatchLimit = 500;

// The rule run of one item without its effects: the same filters, work
// items for copies and handling of moves and terminal plans, but every
// condition is evaluated and shown, and actions are only planned. None when
// the item is excluded, marked busy, still arriving at its first match, or
// matched by no rule. Never throws; changes nothing on disk.
//
// With `root` (the watched folder) depths of moved items and copies are
// measured below it and copies outside it are left alone, exactly as the run
// does, so that a Dry Run shows what Run Now will do. Without it every work
// item keeps `depth`.
//
// With `arrivals`, "date added" reads it as the run would: an item planned
// to arrive in another folder, by a move or a copy, counts as arriving now.
std::optional<FilePreview> previewFile(const std::string& path, int64_t depth, const std::vector<Rule>& rules,
    const std::optional<std::string>& root = std::nullopt, const DateAddedRecord* arrivals = nullptr);

// The preview of an item that still lies at `currentPath` as if it stood at
// `path` already: its name and place are taken from `path`, its attributes
// and contents from `currentPath`. The undo check asks it what the rules
// would do to a file once it is put back where nothing stands yet.
std::optional<FilePreview> previewFileAt(const std::string& path, const std::string& currentPath, int64_t depth,
    const std::vector<Rule>& rules, const std::optional<std::string>& root, const DateAddedRecord* arrivals = nullptr);

// Dry Run of a watched folder: walks it as deep as its rules reach, counts
// every entry and keeps the previews of the first `matchLimit` matched items
// in walk order (no limit when none), noting when more matched. What the
// actions planned for one entry would do stays planned for the entries after
// it, as Run Now's actions stay done: later entries meet the names earlier
// ones take, and an entry that an earlier one took away (or put something
// else in place of) is counted but not previewed, as Run Now passes it over.
// Throughout a chain of actions each plan sees the item as the plans before
// it leave it. A requested `stop` ends the walk early with what was found so
// far.
PreviewResult previewFolder(const std::string& root, const std::vector<Rule>& rules,
    std::optional<int64_t> matchLimit = dryRunMatchLimit, std::stop_token stop = {},
    const DateAddedRecord* arrivals = nullptr);

} // namespace RuleEngine
} // namespace mirabo
