#pragma once

#include "conditions/ContentExtraction.h"
#include "conditions/EvaluationContext.h"
#include "model/ModelValues.h"
#include "model/Time.h"

#include <cstdint>
#include <optional>
#include <string>

namespace mirabo {

struct ContentsResult {
    bool matched = false;
    ContentStrategy strategy = ContentStrategy::none;
    std::optional<std::string> message;

    friend bool operator==(const ContentsResult&, const ContentsResult&) = default;
};

} // namespace mirabo

namespace mirabo::ConditionEvaluator {

// Whether one condition holds for the item at `path`, read from the file
// system at this moment. Never throws and never writes: whatever cannot be
// read, parsed or compiled makes the condition false (see each kind). A
// combination of kind and operator that has no meaning is false.
bool evaluate(
    const Condition& condition, const std::string& path, const EvaluationContext& context = EvaluationContext {});

// The contents test alone (the condition's kind is ignored), with how the
// text was obtained so that a preview can explain the answer.
ContentsResult evaluateContents(
    const Condition& condition, const std::string& path, const EvaluationContext& context = EvaluationContext {});

// The kind word of an item: "folder" or "application" for a directory, else
// by extension ("image", "movie", "music", "pdf", "text", "presentation",
// "archive", "disk_image", "document").
std::string detectKind(const std::string& path, bool isDirectory);

// A size value such as "1.5 MB" in bytes; none when it cannot be read in
// full (sizeValueInBytes), and then the condition holds for no file.
std::optional<uint64_t> parseSize(const std::string& value);

// The start of the day "yyyy-MM-dd" in the context's time zone.
std::optional<WideTime> parseDate(const std::string& value, const EvaluationContext& context);

// The context's moment minus a span such as "7 days" or "1 month", by the
// calendar of the context's time zone.
std::optional<WideTime> cutoffDate(const std::string& value, const EvaluationContext& context);

bool matchDate(Operator op, WideTime date, const std::string& value, const EvaluationContext& context);

} // namespace mirabo::ConditionEvaluator
