#include "storage/HistoryRuleCounts.h"

namespace mirabo {

bool RuleCountsBatch::isCanonicalTime(std::string_view text)
{
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':'
        || text[19] != 'Z')
        return false;
    const auto number = [&](size_t at, size_t width, int& out) {
        out = 0;
        for (size_t i = at; i < at + width; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            out = out * 10 + (text[i] - '0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour)
        || !number(14, 2, minute) || !number(17, 2, second))
        return false;
    // SQLite reads each field within these bounds and gives the fields back
    // as written, whatever the month's length: 2024-02-30 stays as it is.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 24 && minute <= 59 && second <= 59;
}

void RuleCountsBatch::add(const HistoryEntry& entry)
{
    if (!isCanonicalTime(entry.createdAt))
        return;
    const auto ruleKey = entry.ruleId ? *entry.ruleId : "~" + entry.ruleName;
    for (const auto& period : { "h" + entry.createdAt.substr(0, 13), "d" + entry.createdAt.substr(0, 10) }) {
        auto& sums = m_sums[{ period, ruleKey }];
        sums.ruleName = entry.ruleName;
        ++sums.entries;
        sums.successes += entry.status == HistoryStatus::applied || entry.status == HistoryStatus::undone ? 1 : 0;
        sums.failures += entry.status == HistoryStatus::failed ? 1 : 0;
    }
}

void RuleCountsBatch::store(StoreConnection& connection)
{
    if (m_sums.empty())
        return;
    auto upsert = connection.prepare(
        "INSERT INTO history_rule_counts (period, rule_key, rule_name, entries, successes, failures)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
        "ON CONFLICT (period, rule_key) DO UPDATE SET entries = entries + excluded.entries,\n"
        "    successes = successes + excluded.successes, failures = failures + excluded.failures,\n"
        "    rule_name = excluded.rule_name");
    for (const auto& [key, sums] : m_sums) {
        upsert.reset();
        upsert.bind(1, key.first)
            .bind(2, key.second)
            .bind(3, sums.ruleName)
            .bind(4, sums.entries)
            .bind(5, sums.successes)
            .bind(6, sums.failures)
            .run();
    }
    m_sums.clear();
}

} // namespace mirabo
