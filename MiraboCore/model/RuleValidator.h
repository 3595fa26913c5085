#pragma once

#include "model/ModelValues.h"

#include <string>
#include <vector>

namespace mirabo::RuleValidator {

// One reason a rule cannot be saved yet, worded for the user.
struct Issue {
    std::string message;

    friend bool operator==(const Issue&, const Issue&) = default;
};

// At most one issue per condition, in order. Reads values only.
std::vector<Issue> validate(const std::vector<Condition>& conditions);

// At most one issue per action, in order. Reads values only; the compress
// check expands the archive-name pattern at the current time.
std::vector<Issue> validate(const std::vector<Action>& actions);

} // namespace mirabo::RuleValidator
