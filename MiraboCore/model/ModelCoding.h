#pragma once

#include "model/JSONValue.h"
#include "model/ModelValues.h"

#include <stdexcept>

namespace mirabo {

// A keyed object that does not describe a model value: a required key is
// missing, a member has the wrong type, or an enumeration text is no raw
// value. Unlike stored rows, this form has no fallback for unknown texts.
class ModelCodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The keyed coding form of the model values: an object whose keys are the
// field names ("folderId", "conditionMatch", "operator" ...), enumerations as
// raw values, optional fields left out when absent. Integers are JSON
// numbers; one a double cannot hold exactly is refused with
// ModelCodingError rather than silently rounded.
JSONValue toJSON(const WatchedFolder& folder);
JSONValue toJSON(const Rule& rule);
JSONValue toJSON(const Condition& condition);
JSONValue toJSON(const Action& action);
JSONValue toJSON(const HistoryEntry& entry);
JSONValue toJSON(const WatchedPathState& state);
JSONValue toJSON(const RuleRunStats& stats);

// Optional fields may be missing or null; every other key is required.
// Throws ModelCodingError.
template <typename T> T fromJSON(const JSONValue& value);

template <> WatchedFolder fromJSON<WatchedFolder>(const JSONValue& value);
template <> Rule fromJSON<Rule>(const JSONValue& value);
template <> Condition fromJSON<Condition>(const JSONValue& value);
template <> Action fromJSON<Action>(const JSONValue& value);
template <> HistoryEntry fromJSON<HistoryEntry>(const JSONValue& value);
template <> WatchedPathState fromJSON<WatchedPathState>(const JSONValue& value);
template <> RuleRunStats fromJSON<RuleRunStats>(const JSONValue& value);

} // namespace mirabo
