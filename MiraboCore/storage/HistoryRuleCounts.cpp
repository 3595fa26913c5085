#include "storage/HistoryRuleCounts.h"

#include "storage/HistoryIndexes.h"

#include <chrono>
#include <utility>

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

namespace rulecounts {
namespace {

// The canonical rows from the cut-off (?1) to the end of its hour (?2): all
// minutes are below ":9".
std::string cutOffHourRows(const char* columns)
{
    return std::string("SELECT ") + columns
        + " FROM action_history WHERE created_at >= ?1 AND created_at < ?2 || ':9' AND created_at = "
        + historytime::canonicalOfCreatedAt;
}

// Stores as the counts of `period` the sums per rule that `sums` selects:
// its rule key, name, entries, successes and failures, and last the newest
// part's time, so that the name is that of the newest part.
std::string countsOfPeriod(const std::string& period, const std::string& sums)
{
    return "INSERT INTO history_rule_counts (period, rule_key, rule_name, entries, successes, failures)\n"
           "SELECT "
        + period + ", rule_key, rule_name, entries, successes, failures FROM (\n    " + sums + ")";
}

} // namespace

CutOff cutOff(int64_t days, SystemTime now)
{
    const auto offset = std::chrono::duration<double>(static_cast<double>(days) * -86400.0);
    auto text = iso8601UTC(now + std::chrono::duration_cast<SystemTime::duration>(offset));
    auto hour = text.substr(0, 13);
    auto day = text.substr(0, 10);
    return { std::move(text), std::move(hour), std::move(day) };
}

void recountAfterPurge(StoreConnection& connection, const CutOff& cut)
{
    // Every row of an hour or a day before the cut-off's is gone; the
    // cut-off's own hour lost some and is counted again from its rows,
    // and its day from its hours.
    connection
        .prepare("DELETE FROM history_rule_counts WHERE period > 'h' AND period <= 'h' || ?1\n"
                 "    OR period > 'd' AND period <= 'd' || ?2")
        .bind(1, cut.hour)
        .bind(2, cut.day)
        .run();
    connection
        .prepare(countsOfPeriod("'h' || ?2",
            "SELECT rule_key, rule_name, COUNT(*) AS entries, SUM(success) AS successes,\n"
            "        SUM(failure) AS failures, MAX(created_at) FROM (\n"
                + cutOffHourRows("COALESCE(rule_id, '~' || rule_name) AS rule_key, rule_name, "
                                 "status IN ('applied', 'undone') AS success, status = 'failed' AS failure, "
                                 "created_at")
                + ")\n    GROUP BY rule_key"))
        .bind(1, cut.text)
        .bind(2, cut.hour)
        .run();
    connection
        .prepare(countsOfPeriod("'d' || ?1",
            "SELECT rule_key, rule_name, SUM(entries) AS entries, SUM(successes) AS successes,\n"
            "        SUM(failures) AS failures, MAX(period)\n"
            "    FROM history_rule_counts WHERE period > 'h' || ?1 AND period < 'h' || ?1 || 'U'\n"
            "    GROUP BY rule_key HAVING SUM(entries) > 0"))
        .bind(1, cut.day)
        .run();
}

std::vector<RuleRunGroup> statsSince(StoreConnection& connection, const CutOff& cut)
{
    // Four disjoint parts: the kept counts of the whole days after the
    // cut-off's, and of the whole hours after the cut-off's within its day;
    // the canonical rows from the cut-off to the end of its hour; and the
    // rows of any other form. A group takes the name of its newest part.
    auto statement = connection.prepare(
        std::string("SELECT rule_key, rule_name, SUM(successes), SUM(failures), MAX(at) FROM (\n"
                    "    SELECT rule_key, rule_name, successes, failures, substr(period, 2) AS at\n"
                    "    FROM history_rule_counts\n"
                    "    WHERE period > 'd' || ?3 AND period < 'e' AND entries > 0\n"
                    "    UNION ALL\n"
                    "    SELECT rule_key, rule_name, successes, failures, substr(period, 2)\n"
                    "    FROM history_rule_counts\n"
                    "    WHERE period > 'h' || ?2 AND period < 'h' || ?3 || 'U' AND entries > 0\n"
                    "    UNION ALL\n    ")
        + cutOffHourRows("COALESCE(rule_id, '~' || rule_name), rule_name, status IN ('applied', 'undone'), "
                         "status = 'failed', created_at")
        + "\n"
          "    UNION ALL\n"
          "    SELECT COALESCE(rule_id, '~' || rule_name), rule_name,\n"
          "        status IN ('applied', 'undone'), status = 'failed', created_at\n"
          "    FROM action_history WHERE "
        + historytime::oddCreatedAt
        + " AND datetime(created_at) >= datetime(?1))\n"
          "GROUP BY rule_key\n"
          "ORDER BY rule_name COLLATE NOCASE");
    statement.bind(1, cut.text).bind(2, cut.hour).bind(3, cut.day);
    std::vector<RuleRunGroup> groups;
    while (statement.step()) {
        groups.push_back(RuleRunGroup {
            RuleRunStats { statement.text(0), statement.text(1), statement.int64(2), statement.int64(3) },
            statement.text(4) });
    }
    return groups;
}

bool countedSince(StoreConnection& connection, const std::string& createdAt, const CutOff& cut)
{
    // A canonical time is counted by the hours and days after the cut-off,
    // which its text orders; any other form as the statement above reads it.
    if (RuleCountsBatch::isCanonicalTime(createdAt))
        return createdAt >= cut.text;
    return connection.prepare("SELECT IFNULL(datetime(?1) >= datetime(?2), 0)")
               .bind(1, createdAt)
               .bind(2, cut.text)
               .scalarInt64()
        != 0;
}

} // namespace rulecounts
} // namespace mirabo
