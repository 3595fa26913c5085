#pragma once

#include "model/Enums.h"
#include "model/JSONValue.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirabo {

// Plain values passed between every layer of the core. Text fields compare
// under canonical equivalence, as a user reads them.

struct WatchedFolder {
    std::string id;
    std::string path;
    bool enabled = true;
    int64_t priority = 0;
    std::string createdAt;

    friend bool operator==(const WatchedFolder&, const WatchedFolder&);
};

struct Condition {
    std::string id;
    std::string ruleId;
    ConditionKind kind = ConditionKind::name;
    Operator op = Operator::is; // `operator` is a C++ keyword
    std::string value;

    friend bool operator==(const Condition&, const Condition&);
};

struct Action {
    std::string id;
    std::string ruleId;
    ActionKind kind = ActionKind::moveToFolder;
    JSONValue params;
    int64_t position = 0;

    friend bool operator==(const Action&, const Action&);
};

struct Rule {
    std::string id;
    std::string folderId;
    std::string name;
    bool enabled = true;
    ConditionMatch conditionMatch = ConditionMatch::all;
    // Absent: every level. 0: only the folder's own items. n: n levels below.
    std::optional<int64_t> recursionDepth;
    std::vector<Condition> conditions;
    std::vector<Action> actions;
    int64_t priority = 0;
    std::string createdAt;
    // Stored kind and operator texts this version does not know. A rule with
    // any is shown but never run, edited or copied.
    std::vector<std::string> unsupportedParts;

    bool isSupported() const { return unsupportedParts.empty(); }

    friend bool operator==(const Rule&, const Rule&);
};

struct HistoryEntry {
    std::string id;
    std::string batchId;
    std::optional<std::string> ruleId;
    std::string ruleName;
    ActionKind actionKind = ActionKind::moveToFolder;
    std::string originalPath;
    std::string resultPath;
    JSONValue undo;
    bool reversible = false;
    HistoryStatus status = HistoryStatus::applied;
    std::optional<std::string> message;
    std::string createdAt;
    std::optional<int64_t> resultVolumeId;
    std::optional<int64_t> resultFileId;

    friend bool operator==(const HistoryEntry&, const HistoryEntry&);
};

struct WatchedPathState {
    std::string path;
    std::optional<int64_t> volumeId;
    std::optional<int64_t> fileId;
    std::optional<std::string> fingerprint;
    std::string updatedAt;

    friend bool operator==(const WatchedPathState&, const WatchedPathState&);
};

struct RuleRunStats {
    // The rule's id, or "~" and the rule name for entries without a rule id.
    std::string id;
    std::string ruleName;
    int64_t successCount = 0;
    int64_t failedCount = 0;

    friend bool operator==(const RuleRunStats&, const RuleRunStats&);
};

class UnsupportedRuleError : public std::runtime_error {
public:
    UnsupportedRuleError();
    static constexpr const char* message
        = "This rule was created with a newer version of Mirabo. Update Mirabo to edit, copy, or run it.";
};

} // namespace mirabo
