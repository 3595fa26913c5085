#pragma once

#include "model/Time.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace mirabo {

class ContentsSearch;
struct DocumentReaders;

// When items arrived in their folders, as Mirabo recorded it (the watcher
// sees every arrival; Mirabo's own moves and copies know theirs). Kept by
// Mirabo rather than written to the user's files.
class DateAddedRecord {
public:
    virtual ~DateAddedRecord() = default;
    // None when the item's arrival was not recorded.
    virtual std::optional<SystemTime> dateAdded(const std::string& path) const = 0;
};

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
    // Null, or no entry for the item: the date added is its birth time, else
    // its change time.
    const DateAddedRecord* dateAddedRecord = nullptr;
    // Set: the item is judged as if it already stood at the evaluated path
    // while it still lies here. Its name, extension and kind word come from
    // the evaluated path; its size, dates, tags, download origin and text
    // from this one. The undo check uses it to ask what the rules will make
    // of a file once it is put back where nothing stands yet.
    std::optional<std::string> attributesFrom;
    // Set: the item's tag strings (its colour label among them) as earlier
    // planned actions leave them, read in place of the stored ones. Dry Run
    // sets it so that a rule sees the tags an earlier rule would give.
    std::optional<std::vector<std::string>> tags;
    // Set: the item's modification date as earlier planned actions leave it
    // (a folder they put items into), read in place of the stored one.
    std::optional<SystemTime> modified;
    // Set for a symbolic link whose target earlier planned actions move,
    // rename or take away: where the item it will then lead to lies, or
    // empty when it will lead nowhere. What is read through the link (date
    // added, download origin, text) is read there.
    std::optional<std::string> linkLeadsTo;
};

} // namespace mirabo
