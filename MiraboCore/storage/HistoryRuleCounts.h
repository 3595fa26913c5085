#pragma once

#include "model/ModelValues.h"
#include "storage/StoreConnection.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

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

} // namespace mirabo
