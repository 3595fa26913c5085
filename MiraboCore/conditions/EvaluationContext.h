#pragma once

#include "model/Time.h"

#include <chrono>
#include <string>

namespace mirabo {

class ContentsSearch;
struct DocumentReaders;

// What a condition evaluation depends on besides the file: the moment and
// time zone that relative and absolute dates are measured in, and the
// services of contents conditions. Tests fix the clock and zone here instead
// of waiting for a date to pass.
struct EvaluationContext {
    SystemTime now = std::chrono::system_clock::now();
    // An ICU time zone id such as "Europe/Berlin"; empty means the system's.
    std::string timeZoneId;
    // Null: the search this build ships (LocalContentsSearch).
    const ContentsSearch* contentsSearch = nullptr;
    // Null: the readers this build ships (standardDocumentReaders()).
    const DocumentReaders* documentReaders = nullptr;
};

} // namespace mirabo
