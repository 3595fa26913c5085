/*
 * Follows rule run statistics from the history store to whoever asked for them, once through a
 * loader used directly and once through the model, which announces them by a signal. The tests
 * insert history rows themselves, request a reading and spin the event loop until the result
 * arrives, then compare it with a direct query made with the same argument, 30. A store in memory
 * is the exception: its result is there when the request returns. Two tests destroy the loader or
 * the model right after a request and let the loop run on.
 */
#include "AppModelFixture.h"
#include "model/RuleRunStatsLoader.h"
#include "model/Time.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace mirabo;
using namespace mirabo::test;

namespace {

// The id joins rule and number, as in "R2-5", so a test that adds rows for a rule must go on
// counting where it stopped to keep the ids distinct.
HistoryEntry applied(const std::string& ruleId, int64_t n)
{
    HistoryEntry e;
    e.id = ruleId + "-" + std::to_string(n);
    e.batchId = "batch";
    e.ruleId = ruleId;
    e.ruleName = "Rule " + ruleId;
    e.originalPath = "/in/file" + std::to_string(n);
    e.resultPath = "/out/file" + std::to_string(n);
    e.reversible = true;
    e.createdAt = currentISO8601();
    return e;
}

std::vector<HistoryEntry> runsOf(const std::string& ruleId, int64_t count)
{
    std::vector<HistoryEntry> entries;
    for (int64_t n = 0; n < count; ++n)
        entries.push_back(applied(ruleId, n));
    return entries;
}

// A store file of its own and a loader over it that keeps every delivery.
class RuleRunStatsLoaderTest : public ::testing::Test {
protected:
    RuleRunStatsLoaderTest() { ensureApplication(); }

    void store(const std::vector<HistoryEntry>& entries)
    {
        db.withLock([&](Database& locked) { locked.history().insert(entries); });
    }
    std::vector<RuleRunStats> readNow()
    {
        return db.withLock([](Database& locked) { return locked.history().ruleRunStats(30); });
    }
    // The callback captures the fixture, so a loader must not outlive it; the tests hold theirs in
    // a local variable.
    std::unique_ptr<RuleRunStatsLoader> makeLoader(Database& over)
    {
        return std::make_unique<RuleRunStatsLoader>(
            over, 30, [this](std::vector<RuleRunStats> stats) { delivered.push_back(std::move(stats)); });
    }

    // Declared before the database, so the folder exists when the file is opened and goes only
    // after the database is closed.
    TempDir dir;
    Database db { dir / "mirabo.db" };
    std::vector<std::vector<RuleRunStats>> delivered;
};

} // namespace

TEST_F(RuleRunStatsLoaderTest, BurstOfRequestsGivesTwoReadingsAndTheLastSeesTheLastChange)
{
    store(runsOf("R1", 3));
    auto loader = makeLoader(db);
    ASSERT_TRUE(loader->readsInBackground());

    loader->request();
    for (int64_t n = 0; n < 5; ++n) {
        store({ applied("R2", n) });
        loader->request();
    }
    // Nothing arrives before the event loop runs: the caller never waits.
    EXPECT_TRUE(delivered.empty());
    // This must stay true across both readings, since the second delivery is expected as soon as
    // the wait ends.
    ASSERT_TRUE(waitUntil([&] { return !loader->isReading(); }));

    // Six requests give two readings: the first request starts one, and the five made before its
    // result is delivered share the next, which therefore sees all five R2 rows.
    EXPECT_EQ(loader->readingsStarted(), 2);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered.back(), readNow());
    ASSERT_EQ(delivered.back().size(), 2u);
    EXPECT_EQ(delivered.back()[1].successCount, 5);

    // Later requests start afresh.
    store({ applied("R2", 5) });
    loader->request();
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 3; }));
    EXPECT_EQ(loader->readingsStarted(), 3);
    EXPECT_EQ(delivered.back()[1].successCount, 6);
}

TEST_F(RuleRunStatsLoaderTest, StoreInMemoryIsReadAtOnce)
{
    // SQLite keeps such a store private to its connection. No event loop runs in this test, so the
    // delivery has to happen inside the request.
    Database memory(":memory:");
    memory.withLock([](Database& locked) { locked.history().insert(runsOf("R1", 2)); });
    auto loader = makeLoader(memory);
    EXPECT_FALSE(loader->readsInBackground());

    loader->request();
    ASSERT_EQ(delivered.size(), 1u);
    ASSERT_EQ(delivered[0].size(), 1u);
    EXPECT_EQ(delivered[0][0].successCount, 2);
    EXPECT_FALSE(loader->isReading());
}

TEST_F(RuleRunStatsLoaderTest, LoaderDestroyedWhileReadingDeliversNothing)
{
    // Enough rows that the reading is still running when the loader goes.
    for (int chunk = 0; chunk < 10; ++chunk) {
        auto entries = runsOf("R" + std::to_string(chunk), 2000);
        store(entries);
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto loader = makeLoader(db);
        loader->request();
        // Leaves a further request outstanding when the loader is destroyed.
        loader->request();
        loader.reset();
        // Gives a late delivery the chance to arrive; without it the check below would pass too
        // early to mean anything.
        spinFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(delivered.empty());
    }
}

TEST_F(AppModelTest, RuleRunStatsArriveThroughTheSignalAndMatchTheStore)
{
    start();
    watch(tmp / "In", { rule("Invoices", {}, {}) });
    ASSERT_EQ(model->rules().size(), 1u);
    const Rule invoices = model->rules()[0];
    model->db().withLock([&](Database& db) { db.history().insert(runsOf(invoices.id, 4)); });

    QSignalSpy changed(model.get(), &AppModel::ruleRunStatsChanged);
    model->reloadRuleRunStats();
    EXPECT_EQ(changed.count(), 0) << "read on the calling thread";
    // Waits for the value, as a signal alone would not prove that the reading saw the four rows.
    ASSERT_TRUE(waitUntil([&] {
        const auto stats = model->runStats(invoices);
        return stats && stats->successCount == 4;
    }));
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(model->ruleRunStats(), model->db().withLock([](Database& db) { return db.history().ruleRunStats(30); }));
}

TEST_F(AppModelTest, ModelDestroyedWhileRuleRunStatsAreReadDoesNotCrash)
{
    start();
    model->db().withLock([](Database& db) {
        for (int chunk = 0; chunk < 10; ++chunk)
            db.history().insert(runsOf("R" + std::to_string(chunk), 2000));
    });
    model->reloadRuleRunStats();
    model->reloadRuleRunStats();
    model.reset();
    // There is nothing to compare here: the test passes if the loop runs on without a crash once
    // the model is gone.
    spinFor(std::chrono::milliseconds(50));
}
