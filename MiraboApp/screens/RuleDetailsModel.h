#pragma once

#include "model/ModelValues.h"

#include <optional>
#include <string>
#include <vector>

namespace mirabo::RuleDetails {

// The short phrases an expanded rule card shows for one action: a title and
// an optional second text. Missing or mistyped parameters fall back to the
// kind's own wording, so every action reads as something.
struct ActionSummary {
    std::string title;
    std::optional<std::string> detail;

    friend bool operator==(const ActionSummary&, const ActionSummary&) = default;
};

// One read-only line of the card's "IF" or "DO" section.
struct DetailRow {
    std::string icon;
    // The kind's name; the card shows it upper-cased.
    std::string badge;
    std::string title;
    // Actions only; an empty detail is not drawn.
    std::optional<std::string> detail;

    friend bool operator==(const DetailRow&, const DetailRow&) = default;
};

ActionSummary actionSummary(const Action& action);

// The tag names of an add-tag or remove-tag action as one text: the "tags"
// array's strings, else the single "tag" of rules stored by earlier
// versions, else "tag".
std::string tagList(const Action& action);

// One row per condition in stored order.
std::vector<DetailRow> conditionRows(const Rule& rule);

// A condition's value as read out: relative dates are stored with plural
// units ("1 days"), which is what the evaluator reads; one of a unit is
// shown in the singular.
std::string shownConditionValue(Operator op, const std::string& value);
// One row per action in run order (position, ties in stored order).
std::vector<DetailRow> actionRows(const Rule& rule);

} // namespace mirabo::RuleDetails
