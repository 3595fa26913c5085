/*
 * Draws pseudo-random history items from a seed, feeds each one to two databases and compares what
 * their reads return. The fixture's fill() makes the only difference between them: one database
 * commits after every item, the other stops committing partway. The test then goes through counts,
 * pages, single entries, batches, rule statistics and watched paths, with the fully committed
 * database giving the expected answer. It notes the waiting count and the content version before
 * the reads and compares them afterwards, so a read that stored something would show. Each round
 * ends by clearing both histories, because entry ids start again with the next seed.
 */
#include "StoreTestSupport.h"

#include "model/Time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>

using namespace mirabo;
using namespace mirabo::test;

// Items a run has finished wait in the journal for their group. Every read
// of the history and of the watcher's records must answer as if they were
// stored, and none may store them to do so. Two stores hold the same random
// history here: in one the last items still wait, in the other they are
// stored; every read must agree between them.
namespace {

// Fixed, so that the rows' ages and the statistics' cut-off do not depend on the day the test
// runs.
const SystemTime now = *parseISO8601("2024-06-01T12:00:00Z");

class RandomItems {
public:
    explicit RandomItems(unsigned seed)
        : m_random(seed)
    {
    }

    RecordedItem item()
    {
        // "/srv0" and "/srvx" start with the text "/srv" but do not lie inside it, so a folder
        // filter that compared bare prefixes would count too much. '0' is also the character right
        // after '/', which puts "/srv0" just past everything below "/srv/".
        static const char* const folders[] = { "/", "/srv", "/srv/a", "/srv/a/b", "/srv0", "/home/u", "/srvx" };
        // "Beta" and "beta" belong to different rules but are equal once case is folded, which
        // gives the name order a tie.
        static const std::pair<std::optional<std::string>, std::string> rules[] = { { "R1", "alpha" }, { "R2", "Beta" },
            { "R3", "beta" }, { std::nullopt, "gone" }, { std::nullopt, "Other" } };
        static const HistoryStatus statuses[]
            = { HistoryStatus::applied, HistoryStatus::undone, HistoryStatus::failed, HistoryStatus::skipped };
        RecordedItem item;
        const auto rows = pick(3);
        // An item may have no rows, no states, or neither.
        for (size_t i = 0; i < rows; ++i) {
            const auto from = std::string(folders[pick(std::size(folders))]);
            const auto to = std::string(folders[pick(std::size(folders))]);
            // Some rows name a folder itself, as a folder's own move does.
            auto e = entry("H" + std::to_string(m_next++), pick(4) ? (from == "/" ? "" : from) + "/f" : from,
                (to == "/" ? "" : to) + "/g" + std::to_string(pick(50)), createdAt());
            // Drawn per row, so one item's rows can fall into different batches.
            e.batchId = "B" + std::to_string(pick(4));
            const auto& rule = rules[pick(std::size(rules))];
            e.ruleId = rule.first;
            e.ruleName = rule.second;
            e.status = statuses[pick(std::size(statuses))];
            e.reversible = pick(2) == 0;
            item.entries.push_back(std::move(e));
        }
        for (size_t i = pick(3); i > 0; --i) {
            // Only 24 paths are possible, so the same path comes back with another file number, or
            // with its fingerprint gained or lost, and a waiting record can differ from an earlier
            // one.
            const auto path = "/srv/" + std::string(pick(2) ? "a/" : "") + "p" + std::to_string(pick(12));
            item.states.push_back(WatchedPathState { path, 66306, static_cast<int64_t>(pick(3)),
                pick(2) ? std::optional<std::string>("1-2-3") : std::nullopt, iso8601UTC(now) });
        }
        return item;
    }

private:
    // Gives 0 to n - 1 inclusive; n must be at least 1, since 0 - 1 wraps round to the largest
    // size_t.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_random); }

    // Ties in time are common (a run's rows share a second), and a few rows
    // fall before the statistics' cut-off.
    std::string createdAt()
    {
        // One row in five is 3455970 to 3456029 seconds old, within half a minute of 40 days; the
        // others are 0 to 7 seconds old.
        const auto secondsAgo = pick(5) == 0 ? 40 * 86400 - 30 + pick(60) : pick(8);
        return iso8601UTC(now - std::chrono::seconds(secondsAgo));
    }

    std::mt19937 m_random;
    size_t m_next = 0;
};

// Rules whose names tie may come in either order, so the two results are compared by id, and the
// name order is checked apart by inNameOrder().
std::vector<RuleRunStats> byKey(std::vector<RuleRunStats> stats)
{
    std::sort(stats.begin(), stats.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return stats;
}

bool inNameOrder(const std::vector<RuleRunStats>& stats)
{
    const auto folded = [](std::string name) {
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    };
    return std::is_sorted(stats.begin(), stats.end(),
        [&](const auto& a, const auto& b) { return folded(a.ruleName) < folded(b.ruleName); });
}

class WaitingReadsTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string waitingPath = dir / "waiting.db";
    std::string storedPath = dir / "stored.db";
    // The waiting items must still wait when the reads come, however long
    // the test takes to get there.
    ManualExecutor groupClock;
    // Declared after the executor and the folder, so both databases are destroyed before the
    // things they use.
    Database waiting { waitingPath, Database::FileLayers {}, &groupClock };
    Database stored { storedPath, Database::FileLayers {}, &groupClock };
    std::vector<std::string> entryIds;

    void fill(unsigned seed, size_t storedItems, size_t waitingItems)
    {
        RandomItems random(seed);
        for (size_t i = 0; i < storedItems + waitingItems; ++i) {
            // Drawn once and given to both databases, so their contents cannot drift apart.
            const auto item = random.item();
            for (const auto& e : item.entries)
                entryIds.push_back(e.id);
            for (auto* db : { &waiting, &stored }) {
                db->waitingItems().record(item.entries, item.states);
                // With 40 and 30, `stored` commits after all 70 items and `waiting` only after
                // items 0 to 39, which leaves the last 30 uncommitted.
                if (db == &stored || i < storedItems)
                    db->waitingItems().commit();
            }
        }
    }
};

TEST_F(WaitingReadsTest, EveryReadSeesWaitingItemsAsStoredAndNoneStoresThem)
{
    for (const unsigned seed : { 1u, 2u, 3u }) {
        SCOPED_TRACE(seed);
        fill(seed, 40, 30);
        const auto itemsWaiting = waiting.waitingItems().waiting();
        // With nothing waiting, the comparisons below would prove nothing.
        ASSERT_GT(itemsWaiting, 0u);
        const auto before = waiting.connection().contentVersion();

        for (const auto& folder : { std::optional<std::string>(), std::optional<std::string>("/"),
                 std::optional<std::string>("/srv"), std::optional<std::string>("/srv/a/") }) {
            SCOPED_TRACE(folder.value_or("(all)"));
            const auto count = stored.history().count(folder);
            ASSERT_EQ(waiting.history().count(folder), count);
            EXPECT_EQ(ids(waiting.history().list(std::nullopt, 0, folder)),
                ids(stored.history().list(std::nullopt, 0, folder)));
            for (const int64_t pageSize : { 1, 3, 7, 50 }) {
                // The end is included: with 14 rows and pages of 7 the offsets are 0, 7 and 14,
                // the last asking for a page beyond the final row.
                for (int64_t offset = 0; offset <= count; offset += pageSize)
                    ASSERT_EQ(waiting.history().list(pageSize, offset, folder),
                        stored.history().list(pageSize, offset, folder))
                        << "page of " << pageSize << " at " << offset;
            }
        }
        for (const auto& id : entryIds)
            ASSERT_EQ(waiting.history().get(id), stored.history().get(id)) << id;
        EXPECT_FALSE(waiting.history().get("none").has_value());
        const std::vector<std::string> batches { "B0", "B1", "B2", "B3", "none" };
        for (const auto& batch : batches) {
            // In the order recorded, as the stored rows are.
            EXPECT_EQ(ids(waiting.history().batch(batch)), ids(stored.history().batch(batch))) << batch;
        }
        EXPECT_EQ(waiting.history().countUndoable(batches), stored.history().countUndoable(batches));
        const auto stats = waiting.history().ruleRunStats(30, now);
        EXPECT_TRUE(inNameOrder(stats));
        EXPECT_EQ(byKey(stats), byKey(stored.history().ruleRunStats(30, now)));
        // "/srv/a/p1" is both a possible path and the beginning of "/srv/a/p10" and "/srv/a/p11";
        // no recorded state lies under "/home".
        for (const auto& root : { "/srv", "/srv/a", "/srv/a/p1", "/home" })
            EXPECT_EQ(waiting.watchedPaths().withoutFingerprint(root), stored.watchedPaths().withoutFingerprint(root))
                << root;
        // The same device number and the file numbers 0 to 2 that item() hands out. Both sides are
        // sorted, so the order of the paths is not compared.
        for (int64_t fileId = 0; fileId < 3; ++fileId) {
            auto found = waiting.watchedPaths().paths(66306, fileId);
            auto expected = stored.watchedPaths().paths(66306, fileId);
            std::sort(found.begin(), found.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(found, expected);
        }

        EXPECT_EQ(waiting.waitingItems().waiting(), itemsWaiting);
        EXPECT_EQ(waiting.connection().contentVersion(), before);
        waiting.history().clear();
        stored.history().clear();
        entryIds.clear();
    }
}

} // namespace
