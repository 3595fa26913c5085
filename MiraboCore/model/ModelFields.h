#pragma once

#include "model/ModelValues.h"

#include <type_traits>

// The one list of each model value's fields. Every coding of a value (the
// keyed JSON form, the item journal's binary records) walks this list, so a
// field added here reaches every form, and one left out of it is missing
// from all of them alike rather than dropped by one form in silence.
namespace mirabo::modelfields {

// Each structure lists its keys in declaration order; a writer and its
// reader both walk the list, so the two directions cannot drift apart. `V`
// is the structure, const when writing. `c(key, member)` is called once per
// field.

template <typename Coder, typename V>
inline void fields(Coder& c, V& v) requires std::is_same_v<std::remove_const_t<V>, WatchedFolder>
{
    c("id", v.id);
    c("path", v.path);
    c("enabled", v.enabled);
    c("priority", v.priority);
    c("createdAt", v.createdAt);
}

template <typename Coder, typename V>
inline void fields(Coder& c, V& v) requires std::is_same_v<std::remove_const_t<V>, Condition>
{
    c("id", v.id);
    c("ruleId", v.ruleId);
    c("kind", v.kind);
    c("operator", v.op);
    c("value", v.value);
}

template <typename Coder, typename V>
inline void fields(Coder& c, V& v) requires std::is_same_v<std::remove_const_t<V>, Action>
{
    c("id", v.id);
    c("ruleId", v.ruleId);
    c("kind", v.kind);
    c("params", v.params);
    c("position", v.position);
}

template <typename Coder, typename V> inline void fields(Coder& c, V& v) requires std::is_same_v<std::remove_const_t<V>, Rule>
{
    c("id", v.id);
    c("folderId", v.folderId);
    c("name", v.name);
    c("enabled", v.enabled);
    c("conditionMatch", v.conditionMatch);
    c("recursionDepth", v.recursionDepth);
    c("conditions", v.conditions);
    c("actions", v.actions);
    c("priority", v.priority);
    c("createdAt", v.createdAt);
    c("unsupportedParts", v.unsupportedParts);
}

template <typename Coder, typename V>
inline void fields(Coder& c, V& v) requires std::is_same_v<std::remove_const_t<V>, HistoryEntry>
{
    c("id", v.id);
    c("batchId", v.batchId);
    c("ruleId", v.ruleId);
    c("ruleName", v.ruleName);
    c("actionKind", v.actionKind);
    c("originalPath", v.originalPath);
    c("resultPath", v.resultPath);
    c("undo", v.undo);
    c("reversible", v.reversible);
    c("status", v.status);
    c("message", v.message);
    c("createdAt", v.createdAt);
    c("resultVolumeId", v.resultVolumeId);
    c("resultFileId", v.resultFileId);
}

template <typename Coder, typename V>
inline void fields(Coder& c, V& v) requires std::is_same_v<std::remove_const_t<V>, WatchedPathState>
{
    c("path", v.path);
    c("volumeId", v.volumeId);
    c("fileId", v.fileId);
    c("fingerprint", v.fingerprint);
    c("updatedAt", v.updatedAt);
}

template <typename Coder, typename V>
inline void fields(Coder& c, V& v) requires std::is_same_v<std::remove_const_t<V>, RuleRunStats>
{
    c("id", v.id);
    c("ruleName", v.ruleName);
    c("successCount", v.successCount);
    c("failedCount", v.failedCount);
}

} // namespace mirabo::modelfields
