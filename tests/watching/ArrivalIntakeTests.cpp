#include "CoordinatorFixture.h"

#include "engine/ArrivalRecord.h"
#include "engine/RuleEngine.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace mirabo;
using namespace mirabo::test;
using namespace std::chrono_literals;

namespace {

// The kernel's coarse clock, which the coordinator reads, may lag the
// precise one by a tick.
constexpr auto clockTick = 20ms;

// The coordinator with the record the application gives it, over the real
// rule engine.
class ArrivalIntakeTest : public CoordinatorTest {
protected:
    ArrivalRecord m_arrivals { m_db };

    ~ArrivalIntakeTest() override { m_coordinator.reset(); }

    void startWatching()
    {
        std::filesystem::create_directories(m_outbox);
        watchFolder("F-in", m_inbox, { moveRule("R-in", "F-in", "PDFs out", "pdf", m_outbox) });
        watchFolder("F-out", m_outbox, { moveRule("R-out", "F-out", "Nothing", "none", m_inbox) });
        auto options = quickOptions();
        options.arrivals = &m_arrivals;
        start(options,
            [this](const std::string& path, int64_t depth, const std::vector<Rule>& rules, const std::string& batchId,
                const std::optional<std::string>& root) {
                return RuleEngine::run(path, depth, rules, batchId, root, NullWriteActivityTracker {}, &m_arrivals);
            });
        m_coordinator->add(m_inbox);
        m_coordinator->add(m_outbox);
    }
};

TEST_F(ArrivalIntakeTest, ArrivalSeenByTheWatcherIsItsDateAddedAndARenameKeepsIt)
{
    startWatching();
    std::filesystem::create_directories(m_inbox + "/sub");
    const auto before = std::chrono::system_clock::now();
    writeFile(m_inbox + "/a.txt", "a");
    sync();
    const auto after = std::chrono::system_clock::now();

    const auto arrived = m_arrivals.dateAdded(m_inbox + "/a.txt");
    ASSERT_TRUE(arrived);
    EXPECT_GE(*arrived, before - clockTick);
    EXPECT_LE(*arrived, after);

    std::filesystem::rename(m_inbox + "/a.txt", m_inbox + "/b.txt");
    sync();
    EXPECT_EQ(m_arrivals.dateAdded(m_inbox + "/b.txt"), arrived);

    // Into another folder: it arrives there then.
    std::this_thread::sleep_for(2 * clockTick);
    const auto beforeMove = std::chrono::system_clock::now();
    std::filesystem::rename(m_inbox + "/b.txt", m_inbox + "/sub/b.txt");
    sync();
    const auto moved = m_arrivals.dateAdded(m_inbox + "/sub/b.txt");
    ASSERT_TRUE(moved);
    EXPECT_GE(*moved, beforeMove - clockTick);
    EXPECT_GT(*moved, *arrived);
}

TEST_F(ArrivalIntakeTest, ItemARuleMovesIntoAnotherWatchedFolderArrivesThereWithTheMove)
{
    startWatching();
    const auto before = std::chrono::system_clock::now();
    writeFile(m_inbox + "/invoice.pdf", "%PDF");
    ASSERT_TRUE(m_log.waitUntil([&] { return std::filesystem::exists(m_outbox + "/invoice.pdf"); }));
    sync();
    const auto after = std::chrono::system_clock::now();

    // The rule ran once the file had settled for 0.2 s: its date added is
    // the move, not its arrival in the inbox.
    const auto moved = m_arrivals.dateAdded(m_outbox + "/invoice.pdf");
    ASSERT_TRUE(moved);
    EXPECT_GE(*moved, before + 150ms);
    EXPECT_LE(*moved, after);

    // Written out, for the next start of the application.
    m_arrivals.flush();
    const auto row = m_db.withLock([&](Database& db) { return db.arrivals().get(m_outbox + "/invoice.pdf"); });
    ASSERT_TRUE(row);
    EXPECT_EQ(m_db.withLock([&](Database& db) { return db.arrivals().get(m_inbox + "/invoice.pdf"); }), std::nullopt);
}

} // namespace
