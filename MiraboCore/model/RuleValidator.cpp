/*
 * Turns the conditions and actions of a rule into messages for the user. Each element runs through
 * its checks in a fixed order and stops at the first that fails, which is what keeps it to one
 * message. Where ActionExecutor has a function for a rule, such as the archive name or the
 * absolute destination, the code calls it and passes on its message. The calls share no state, so
 * the two validate functions can run in either order.
 */
#include "model/RuleValidator.h"

#include "model/ActionError.h"
#include "model/ArchiveNames.h"
#include "model/Regex.h"
#include "model/RuleSchema.h"
#include "model/SizeValue.h"
#include "model/Text.h"

#include <chrono>

namespace mirabo::RuleValidator {
namespace {

// A parameter counts only as a string; a number or Boolean under the key
// reads as missing, as it does for the executors.
std::string stringParam(const Action& action, std::string_view key)
{
    const auto* member = action.params[key];
    if (!member)
        return {};
    return member->stringValue().value_or(std::string());
}

// Trims for the test alone: callers that go on to use the value read it again, untrimmed.
bool hasText(const Action& action, std::string_view key)
{
    return !trimWhitespace(stringParam(action, key)).empty();
}

// Stricter than the tag actions themselves, which keep blank entries: a rule
// whose only tag is blank would run and change nothing.
std::vector<std::string> tagsIn(const Action& action)
{
    std::vector<std::string> tags;
    const auto* object = action.params.objectPayload();
    if (!object || object->empty())
        return tags;
    // A list under this key decides alone, even when nothing in it is usable: the function returns
    // before the single "tag" is looked at. The entries " a ", "" and 5 give just "a".
    if (const auto* list = action.params[ActionParam::tags]; list && list->arrayValue()) {
        for (const auto& element : *list->arrayValue()) {
            if (const auto text = element.stringValue()) {
                auto tag = trimWhitespaceAndNewlines(*text);
                if (!tag.empty())
                    tags.push_back(std::move(tag));
            }
        }
        return tags;
    }
    // Reached only when the tags key is missing or holds no array.
    if (const auto* legacy = action.params["tag"]; legacy && legacy->stringValue()) {
        auto tag = trimWhitespaceAndNewlines(*legacy->stringValue());
        if (!tag.empty())
            tags.push_back(std::move(tag));
    }
    return tags;
}

// Calls the two helpers for their exceptions and drops the results; "file" is just a sample name.
// The archive name goes first, so if both would fail, its message is the one reported. Exceptions
// other than ActionError pass through to the caller.
std::optional<std::string> compressIssue(const Action& action)
{
    try {
        ActionExecutor::archiveFileName(
            stringParam(action, ActionParam::archiveName), "file", std::chrono::system_clock::now());
        ActionExecutor::archiveDestinationPath(stringParam(action, ActionParam::destination));
    } catch (const ActionError& error) {
        return error.message();
    }
    return std::nullopt;
}

std::optional<std::string> issueOf(const Action& action)
{
    switch (action.kind) {
    case ActionKind::moveToFolder:
    case ActionKind::copyToFolder:
        if (!hasText(action, ActionParam::destination))
            return "Destination path cannot be empty";
        // Tested after emptiness, so that a blank path gets its own message and not the one about
        // relative paths.
        if (!ActionExecutor::isAbsoluteDestination(stringParam(action, ActionParam::destination)))
            return std::string(ActionExecutor::relativeDestinationMessage);
        break;
    case ActionKind::rename:
        if (!hasText(action, ActionParam::pattern))
            return "Rename pattern cannot be empty";
        break;
    case ActionKind::addTag:
    case ActionKind::removeTag:
        if (tagsIn(action).empty())
            return "At least one tag is required";
        break;
    case ActionKind::openApplication:
        if (!hasText(action, ActionParam::applicationPath))
            return "Application cannot be empty";
        break;
    case ActionKind::compress:
        return compressIssue(action);
    default:
        // An empty script, shortcut or colour is allowed: the plan skips it.
        break;
    }
    return std::nullopt;
}

} // namespace

std::vector<Issue> validate(const std::vector<Condition>& conditions)
{
    std::vector<Issue> issues;
    for (const auto& condition : conditions) {
        // Comes first for every kind, so a blank size or regex is reported as empty. The size
        // check further down asks whether a value was read, not whether it is nonzero: "0" passes,
        // "1 TB" does not.
        if (trimWhitespace(condition.value).empty())
            issues.push_back({ "Condition value cannot be empty" });
        // Compiled untrimmed: surrounding blanks are part of the pattern the
        // evaluator will run.
        else if (condition.op == Operator::matchesRegex && !Regex::isValid(condition.value))
            issues.push_back({ "Regex pattern is invalid" });
        else if (condition.kind == ConditionKind::sizeBytes && !sizeValueInBytes(condition.value))
            issues.push_back({ sizeValueInvalidMessage });
    }
    return issues;
}

// Actions without an issue leave no gap, so an issue's index does not tell which action it belongs
// to. An empty result means that every action passed.
std::vector<Issue> validate(const std::vector<Action>& actions)
{
    std::vector<Issue> issues;
    for (const auto& action : actions) {
        if (auto message = issueOf(action))
            issues.push_back({ std::move(*message) });
    }
    return issues;
}

} // namespace mirabo::RuleValidator
