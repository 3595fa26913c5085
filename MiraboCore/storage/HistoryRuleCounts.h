#pragma once

#include "model/ModelValues.h"
#include "model/Time.h"
#include "storage/StoreConnection.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirabo {

// history_rule_counts holds, per day and per hour ("d2024-05-01",
// "h2024-05-01T12") and rule key, how many of the rows
// with a canonical time ("2024-05-01T12:34:56Z") there are, and how many of
// them count as successes and as failures. The rows a call stores are added
// up here and written with one statement per period and rule, in the same
// transaction: a trigger doing the same per row cost a sixth of Run Now.
class RuleCountsBatch {
public:
    // The time text is canonical when SQLite's strftime() gives it back
    // unchanged: the form above with every field within SQLite's bounds.
    static bool isCanonicalTime(std::string_view text);

    void add(const HistoryEntry& entry);
    void store(StoreConnection& connection);

private:
    struct Sums {
        std::string ruleName;
        int64_t entries = 0;
        int64_t successes = 0;
        int64_t failures = 0;
    };
    std::map<std::pair<std::string, std::string>, Sums> m_sums;
};

namespace rulecounts {

// The cut-off of a purge or of the statistics' window, and the hour and day
// it falls in as the counts table keys them: the first 13 and 10 characters
// of its time text.
struct CutOff {
    std::string text;
    std::string hour;
    std::string day;
};
CutOff cutOff(int64_t days, SystemTime now);

// After a purge deleted the rows before the cut-off: every count of an hour
// or a day before the cut-off's goes, and those of its hour and day are
// counted again from what is left.
void recountAfterPurge(StoreConnection& connection, const CutOff& cut);
// A rule's successes and failures, with the time of the newest part they
// were read from, which names the group.
struct RuleRunGroup {
    RuleRunStats stats;
    std::string newestAt;
};
// The successes and failures per rule since the cut-off, read from the
// counts wherever they cover a whole hour or day, in the order of their
// names (ignoring the case of ASCII letters).
std::vector<RuleRunGroup> statsSince(StoreConnection& connection, const CutOff& cut);
// Whether a row of this time is counted from the cut-off on.
bool countedSince(StoreConnection& connection, const std::string& createdAt, const CutOff& cut);

} // namespace rulecounts
} // namespace mirabo
