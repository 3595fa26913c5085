/*
 * Defines equality for the model values, field by field, with text sent through unicodeEquals by
 * the textEq helpers and everything else compared with its own ==. The operators cover each field
 * named in ModelFields.h but do not walk that list, so a field added there is ignored by equality
 * until it is added here by hand. Identifiers and timestamps count too, so two values with the
 * same settings but different ids are unequal.
 */
#include "model/ModelValues.h"

#include "model/Text.h"

namespace mirabo {
namespace {

bool textEq(const std::string& a, const std::string& b)
{
    return unicodeEquals(a, b);
}

// Absent and empty text differ: the first test separates them. Past it both sides are present or
// both absent, so testing a alone is enough before reading b.
bool textEq(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || unicodeEquals(*a, *b);
}

// Compares by position, so order and repeats count; two empty lists are equal.
bool textEq(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!unicodeEquals(a[i], b[i]))
            return false;
    }
    return true;
}

} // namespace

bool operator==(const WatchedFolder& a, const WatchedFolder& b)
{
    return textEq(a.id, b.id) && textEq(a.path, b.path) && a.enabled == b.enabled && a.priority == b.priority
        && textEq(a.createdAt, b.createdAt);
}

bool operator==(const Condition& a, const Condition& b)
{
    return textEq(a.id, b.id) && textEq(a.ruleId, b.ruleId) && a.kind == b.kind && a.op == b.op
        && textEq(a.value, b.value);
}

// The params follow JSONValue equality: member order is ignored, and a NaN inside makes an action
// unequal even to itself.
bool operator==(const Action& a, const Action& b)
{
    return textEq(a.id, b.id) && textEq(a.ruleId, b.ruleId) && a.kind == b.kind && a.params == b.params
        && a.position == b.position;
}

bool operator==(const Rule& a, const Rule& b)
{
    return textEq(a.id, b.id) && textEq(a.folderId, b.folderId) && textEq(a.name, b.name) && a.enabled == b.enabled
        && a.conditionMatch == b.conditionMatch && a.recursionDepth == b.recursionDepth && a.conditions == b.conditions
        && a.actions == b.actions && a.priority == b.priority && textEq(a.createdAt, b.createdAt)
        && textEq(a.unsupportedParts, b.unsupportedParts);
}

bool operator==(const HistoryEntry& a, const HistoryEntry& b)
{
    return textEq(a.id, b.id) && textEq(a.batchId, b.batchId) && textEq(a.ruleId, b.ruleId)
        && textEq(a.ruleName, b.ruleName) && a.actionKind == b.actionKind && textEq(a.originalPath, b.originalPath)
        && textEq(a.resultPath, b.resultPath) && a.undo == b.undo && a.reversible == b.reversible
        && a.status == b.status && textEq(a.message, b.message) && textEq(a.createdAt, b.createdAt)
        && a.resultVolumeId == b.resultVolumeId && a.resultFileId == b.resultFileId;
}

bool operator==(const WatchedPathState& a, const WatchedPathState& b)
{
    return textEq(a.path, b.path) && a.volumeId == b.volumeId && a.fileId == b.fileId
        && textEq(a.fingerprint, b.fingerprint) && textEq(a.updatedAt, b.updatedAt);
}

bool operator==(const RuleRunStats& a, const RuleRunStats& b)
{
    return textEq(a.id, b.id) && textEq(a.ruleName, b.ruleName) && a.successCount == b.successCount
        && a.failedCount == b.failedCount;
}

// The base is constructed before this class's own members, so message must already exist by then,
// as a static constant does.
UnsupportedRuleError::UnsupportedRuleError()
    : std::runtime_error(message)
{
}

} // namespace mirabo
