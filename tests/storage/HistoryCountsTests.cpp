/*
 * Checks the history store's purge and per-rule statistics against a reference computed from the
 * same database, with rows from a seeded generator. The current moment is passed in, so results
 * don't depend on the clock and a failing seed can be run again with the same standard library. A
 * purge is judged by the rows that survive it, so its expected set has to be read before it runs.
 * Further tests cover a purge with nothing to do, a database set back to schema version 11 and
 * migrated again, and the line between canonical and other time texts.
 */
#include "StoreTestSupport.h"

#include "model/Time.h"
#include "storage/HistoryRuleCounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <set>

using namespace mirabo;
using namespace mirabo::test;

// The purge and the rule counts read an index and a table of hourly counts;
// they must give what the plain statements over every row, with datetime()
// on both sides, gave. Both run here on the same file, over random histories
// whose times gather at midnights and at the cut-offs, written in every form
// SQLite reads and some it does not.
namespace {

// Rows without a rule id are grouped under '~' and the rule name, so "gone" becomes "~gone". A
// status outside the three named adds to neither sum but still gives its rule a row. The name is
// not part of the grouping, so the comparison needs each id to keep one name, as the generator's
// table does.
constexpr const char* plainStatistics = "SELECT COALESCE(rule_id, '~' || rule_name) AS rule_key, rule_name,\n"
                                        "    SUM(CASE WHEN status IN ('applied', 'undone') THEN 1 ELSE 0 END),\n"
                                        "    SUM(CASE WHEN status = 'failed' THEN 1 ELSE 0 END)\n"
                                        "FROM action_history\n"
                                        "WHERE datetime(created_at) >= datetime(?1)\n"
                                        "GROUP BY rule_key";
// For a time SQLite can't read, datetime() is NULL and the comparison isn't true, so such rows
// survive every purge. A row exactly at the cut-off stays too, matching the >= of the statistics.
constexpr const char* plainPurgeSelection = "SELECT id FROM action_history WHERE datetime(created_at) < datetime(?1)";

SystemTime at(const char* text)
{
    return *parseISO8601(text);
}

// A day is 86400 seconds of UTC, so daylight saving doesn't move the cut-off: 7 days before
// 2024-04-08T10:00:00Z is 2024-04-01T10:00:00Z.
std::string cutOffText(int64_t days, SystemTime now)
{
    return iso8601UTC(now - std::chrono::seconds(days * 86400));
}

// Takes the order of ruleRunStats() out of the comparison. Ids are unique within a result, so the
// sorted order is definite.
std::vector<RuleRunStats> byKey(std::vector<RuleRunStats> stats)
{
    std::sort(stats.begin(), stats.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return stats;
}

std::vector<RuleRunStats> plainStats(Database& db, int64_t days, SystemTime now)
{
    auto statement = db.connection().prepare(plainStatistics);
    statement.bind(1, cutOffText(days, now));
    std::vector<RuleRunStats> stats;
    // The fields are filled by position, so the columns of plainStatistics must stay in the order
    // of RuleRunStats.
    while (statement.step())
        stats.push_back(RuleRunStats { statement.text(0), statement.text(1), statement.int64(2), statement.int64(3) });
    return byKey(std::move(stats));
}

std::set<std::string> allIds(Database& db)
{
    std::set<std::string> result;
    for (const auto& e : db.history().list(std::nullopt, 0, std::nullopt))
        result.insert(e.id);
    return result;
}

// Ids are the prefix and a running number, such as S1-0 or S100-0, so generators with different
// seeds can fill one database without a clash. Two with the same seed can't.
class RandomHistory {
public:
    RandomHistory(unsigned seed, SystemTime now)
        : m_random(seed)
        , m_now(now)
        , m_prefix("S" + std::to_string(seed) + "-")
    {
    }

    // A further call goes on with the numbering and the random stream instead of starting them
    // over.
    std::vector<HistoryEntry> entries(size_t count)
    {
        // The last two rules have no id, which sends them through the grouping by name.
        static const std::pair<std::optional<std::string>, std::string> rules[] = {
            { "R1", "alpha" },
            { "R2", "Beta" },
            { "R3", "beta two" },
            { "R4", "Gamma" },
            { std::nullopt, "gone" },
            { std::nullopt, "Other" },
        };
        static const HistoryStatus statuses[] = { HistoryStatus::applied, HistoryStatus::undone, HistoryStatus::failed,
            HistoryStatus::skipped, HistoryStatus::needsConfirmation };
        std::vector<HistoryEntry> result;
        for (size_t i = 0; i < count; ++i) {
            auto e = entry(m_prefix + std::to_string(m_next++), "/in/f", "/out/f", createdAt());
            const auto& rule = rules[pick(std::size(rules))];
            e.ruleId = rule.first;
            e.ruleName = rule.second;
            e.status = statuses[pick(std::size(statuses))];
            result.push_back(std::move(e));
        }
        return result;
    }

    // Needs n of at least 1, since n - 1 wraps around for 0. The test also draws the rows to undo
    // from here, which advances the same stream.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_random); }

private:
    // Near a midnight, near a cut-off of 1, 7 or 30 days, or anywhere in the
    // last 35 days (and a little in the future).
    SystemTime moment()
    {
        // Up to 90 seconds either way puts rows on both sides of a boundary and now and then
        // exactly on it.
        const auto jitter = std::chrono::seconds(std::uniform_int_distribution<int>(-90, 90)(m_random));
        switch (pick(3)) {
        case 0: {
            const auto day = std::chrono::floor<std::chrono::days>(m_now) - std::chrono::days(pick(36));
            return day + jitter;
        }
        case 1: {
            // The same arithmetic as in cutOffText(), so a jitter of 0 lands on the cut-off
            // itself.
            const int64_t days[] = { 1, 7, 30 };
            return m_now - std::chrono::seconds(days[pick(3)] * 86400) + jitter;
        }
        default:
            // A negative draw lies in the future: -86400 gives one day after now.
            return m_now - std::chrono::seconds(std::uniform_int_distribution<int64_t>(-86400, 35 * 86400)(m_random));
        }
    }

    std::string createdAt()
    {
        const auto time = moment();
        const auto canonical = iso8601UTC(time);
        char buffer[64];
        // Draws 5 to 12 fall through to the default, so about eight rows in thirteen hold the
        // canonical form.
        switch (pick(13)) {
        case 0: { // the same moment with an offset of +05:30 or -03:00
            const bool east = pick(2) == 0;
            // The clock is shifted first and then labelled with the offset: 12:00Z becomes
            // 17:30+05:30 or 09:00-03:00. The first 19 characters are the date and time without
            // the Z.
            const auto local = iso8601UTC(time + (east ? std::chrono::minutes(330) : -std::chrono::minutes(180)));
            return local.substr(0, 19) + (east ? "+05:30" : "-03:00");
        }
        case 1:
            // datetime() drops the fraction, so 10:00:00.999Z compares as 10:00:00.
            std::snprintf(buffer, sizeof buffer, "%s.%03dZ", canonical.substr(0, 19).c_str(), int(pick(1000)));
            return buffer;
        case 2:
            // SQLite takes a time without a zone as UTC, so this is still the same moment.
            return canonical.substr(0, 10) + " " + canonical.substr(11, 8);
        case 4: {
            // The same moment as hour 24 of the day before, which SQLite
            // reads and keeps as written.
            const auto dayBefore = iso8601UTC(time - std::chrono::hours(24));
            return dayBefore.substr(0, 11) + "24" + canonical.substr(13);
        }
        case 3: {
            static const char* unreadable[] = { "", "yesterday", "2024-13-01T00:00:00Z", "0000-00-00" };
            return unreadable[pick(std::size(unreadable))];
        }
        default:
            return canonical;
        }
    }

    std::mt19937 m_random;
    SystemTime m_now;
    std::string m_prefix;
    int m_next = 0;
};

// Sets the time zone of the whole process for as long as the object lives, then puts the old one
// back. The environment is shared, so no other thread may read or change it meanwhile. After each
// change tzset() makes the C library take up the new value.
struct TimeZone {
    explicit TimeZone(const char* zone)
    {
        // The value is copied because setenv() may invalidate the pointer getenv() returned.
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone()
    {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // Empty if TZ was not set at all; the destructor then removes the variable instead of setting
    // it to an empty text.
    std::optional<std::string> m_old;
};

class HistoryCountsTest : public StoreTest {
protected:
    void expectSameCounts(SystemTime now, const std::string& when)
    {
        EXPECT_EQ(db->history().count(std::nullopt),
            db->connection().prepare("SELECT COUNT(*) FROM action_history").scalarInt64())
            << when;
        // These are the periods moment() gathers rows around, so each cut-off has rows close by on
        // both sides.
        for (const int64_t days : { 1, 7, 30 })
            EXPECT_EQ(byKey(db->history().ruleRunStats(days, now)), plainStats(*db, days, now))
                << when << ", " << days << " days";
    }

    void expectSamePurge(int64_t days, SystemTime now, const std::string& when)
    {
        // Starts from all rows and takes away those the plain statement selects, so rows with
        // unreadable times stay expected.
        std::set<std::string> expected = allIds(*db);
        auto doomed = db->connection().prepare(plainPurgeSelection);
        doomed.bind(1, cutOffText(days, now));
        // Stepping to the end finishes this read before the purge writes on the same connection.
        while (doomed.step())
            expected.erase(doomed.text(0));
        db->history().purge(days, now);
        EXPECT_EQ(allIds(*db), expected) << when << ", " << days << " days";
    }
};

} // namespace

TEST_F(HistoryCountsTest, CountsAndPurgesMatchThePlainStatementsOnRandomHistories)
{
    // Chatham is 12:45 or 13:45 ahead of UTC and St. John's 3:30 or 2:30 behind, so an hour or day
    // taken in local time would begin elsewhere and change the counts.
    for (const char* zone : { "UTC", "Pacific/Chatham", "America/St_Johns" }) {
        const TimeZone tz(zone);
        for (const unsigned seed : { 1u, 2u, 3u }) {
            // The same seed makes the same ids in each zone, so rows of the last pass must go
            // first.
            db->history().clear();
            // Just before midnight, so that the hourly steps below cross it.
            auto now = at("2024-03-31T23:17:42Z") + std::chrono::hours(seed);
            RandomHistory history(seed, now);
            db->history().insert(history.entries(2500));
            const std::string where = std::string(zone) + " seed " + std::to_string(seed);
            expectSameCounts(now, where);

            // Undone marks move a failure to the successes, or change nothing.
            const auto listed = db->history().list(std::nullopt, 0, std::nullopt);
            // A row may be drawn twice and may have any status, so marking one that is already
            // undone must leave the counts right as well.
            for (int i = 0; i < 200; ++i)
                db->history().markUndone(listed[history.pick(listed.size())].id);
            expectSameCounts(now, where + " after undo");

            // The hourly purge with short and long retention, new rows between.
            for (int hour = 0; hour < 6; ++hour) {
                // More than an hour, so each step enters a new hour, and the cut-off also moves by
                // a minute within the hour.
                now += std::chrono::minutes(61);
                // After the 1 the retention rises to 30 again, so that purge meets a history
                // already cut shorter, plus 50 new rows that may be up to 35 days old.
                const int64_t retention[] = { 30, 7, 1, 30, 2, 1 };
                expectSamePurge(retention[hour], now, where + " purge " + std::to_string(hour));
                expectSameCounts(now, where + " after purge " + std::to_string(hour));
                // Seeds from 100 to 305 keep these ids apart from those of the first 2500 rows.
                db->history().insert(RandomHistory(seed * 100 + static_cast<unsigned>(hour), now).entries(50));
            }
            expectSameCounts(now, where + " at the end");
        }
    }
}

TEST_F(HistoryCountsTest, NothingToPurgeChangesNothing)
{
    const auto now = at("2024-03-31T23:59:59Z");
    db->history().insert(RandomHistory(7, now).entries(300));
    db->history().purge(30, now);
    // Taken after the first purge, so the second, with the same cut-off, finds nothing left to
    // remove.
    const auto before = allIds(*db);
    const auto countsBefore = byKey(db->history().ruleRunStats(30, now));
    db->history().purge(30, now);
    EXPECT_EQ(allIds(*db), before);
    EXPECT_EQ(byKey(db->history().ruleRunStats(30, now)), countsBefore);
}

// A file from before the hourly counts: the migration counts the rows it
// finds, keeps every one of them, and leaves their times as they were.
TEST_F(HistoryCountsTest, TheMigrationCountsTheRowsAlreadyStored)
{
    // Half past the hour, so each cut-off falls inside an hour and a count for the whole hour
    // would be wrong.
    const auto now = at("2024-06-01T00:30:00Z");
    db->history().insert(RandomHistory(11, now).entries(1500));
    const auto times = RawFile(dbPath).rows("SELECT id, created_at FROM action_history ORDER BY id");
    // The store lets go of the file before its schema is changed from outside.
    db.reset();
    {
        RawFile raw(dbPath);
        // Takes away the trigger, table and index and sets the version back, so that reopening has
        // to create and fill them again.
        raw.exec("DROP TRIGGER history_rule_counts_update;"
                 "DROP TABLE history_rule_counts; DROP INDEX idx_action_history_odd_time; PRAGMA user_version = 11;");
    }
    reopen();
    EXPECT_EQ(RawFile(dbPath).rows("SELECT id, created_at FROM action_history ORDER BY id"), times);
    expectSameCounts(now, "after the migration");
    // Purging now shows that the counts made by the migration also follow when rows leave.
    expectSamePurge(7, now, "after the migration");
    expectSameCounts(now, "after the migration and a purge");
}

// The store adds a row to the hourly counts when its time is canonical, and
// the queries read the others through strftime(): both must draw the line in
// the same place.
TEST_F(StoreTest, CanonicalTimesAreThoseStrftimeGivesBackUnchanged)
{
    // The list tries month ends, leap years, hour 24, second 60, lower case letters, and missing
    // or extra parts. No verdict is written down, because SQLite's own answer is the expectation.
    for (const char* text : { "2024-02-29T12:00:00Z", "2023-02-29T12:00:00Z", "2024-02-30T00:00:00Z",
             "2024-04-31T00:00:00Z", "2024-12-31T23:59:59Z", "2024-12-31T24:00:00Z", "2024-06-01T23:59:60Z",
             "2024-00-10T00:00:00Z", "2024-13-01T00:00:00Z", "0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z",
             "1900-02-29T00:00:00Z", "2000-02-29T00:00:00Z", "2024-06-01t10:00:00Z", "2024-06-01T10:00:00z",
             "2024-06-01T10:00:00", "2024-06-01 10:00:00Z", "2024-6-01T10:00:00Z", "+024-06-01T10:00:00Z",
             "2024-06-01T10:00:00.000Z", "2024-06-01T10:00:00+00:00", "" }) {
        // IS gives 0 where strftime() returns NULL for unreadable text; with = the result would be
        // NULL instead of a plain no.
        auto statement = db->connection().prepare("SELECT ?1 IS strftime('%Y-%m-%dT%H:%M:%SZ', ?1)");
        statement.bind(1, std::string(text));
        ASSERT_TRUE(statement.step());
        EXPECT_EQ(RuleCountsBatch::isCanonicalTime(text), statement.int64(0) == 1) << text;
    }
}
