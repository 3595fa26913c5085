// A process killed at any moment of Run Now or of the watcher's work loses
// at most the item in hand: every file is whole and in one place, every
// finished item but one has its history rows and records after the next
// start, nothing temporary is left, and every recorded move can be undone.

#include "CoordinatorFixture.h"
#include "KillHarness.h"

#include "actions/Revert.h"
#include "support/KilledChild.h"
#include "support/TempDir.h"
#include "watching/StandardCoordinator.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <thread>

using namespace mirabo;
using namespace mirabo::test;
using namespace std::chrono_literals;

namespace {

constexpr int filesPerRun = 120;
constexpr DocumentSizes documents { 7, 100 };

class CrashRecoveryTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string in = tmp / "In";
    std::string out = tmp / "Out";
    std::string store = tmp / "mirabo.db";
    std::mt19937 random { std::random_device {}() };

    void SetUp() override
    {
        std::filesystem::create_directories(out);
        Database db(store);
        db.folders().insert(WatchedFolder { "F1", in, true, 0, currentISO8601() });
        db.rules().insert(moveRule("R1", "F1", "PDFs", "pdf", out));
    }

    void writeFiles(int from, int to)
    {
        std::filesystem::create_directories(in);
        for (int index = from; index < to; ++index)
            writeFile(in + "/" + nameOf(index), documents.contentsOf(index));
    }

    // After the kill, as the next start finds it: checks every promise, then
    // undoes every recorded move and empties the folders for the next round.
    void checkAfterKill(int files)
    {
        Database db(store);
        EXPECT_EQ(std::filesystem::file_size(Database::journalPath(store)), 0u);
        const auto rows = db.history().list(std::nullopt, 0, std::nullopt);
        std::set<std::string> recorded;
        for (const auto& row : rows) {
            EXPECT_EQ(row.status, HistoryStatus::applied);
            recorded.insert(row.resultPath);
            // The undo identity is the moved file's.
            struct stat info { };
            ASSERT_EQ(::lstat(row.resultPath.c_str(), &info), 0) << row.resultPath;
            EXPECT_EQ(row.resultFileId, static_cast<int64_t>(info.st_ino));
            const auto record = db.watchedPaths().get(row.resultPath);
            ASSERT_TRUE(record.has_value()) << row.resultPath;
            EXPECT_EQ(record->fileId, static_cast<int64_t>(info.st_ino));
        }
        int withoutRow = 0;
        for (int index = 0; index < files; ++index) {
            const auto before = in + "/" + nameOf(index);
            const auto after = out + "/" + nameOf(index);
            const bool moved = std::filesystem::exists(after);
            EXPECT_NE(moved, std::filesystem::exists(before)) << nameOf(index);
            EXPECT_EQ(readFile(moved ? after : before), documents.contentsOf(index));
            if (moved && !recorded.contains(after))
                ++withoutRow;
        }
        EXPECT_LE(withoutRow, 1);
        // Nothing else: no temporary or hidden item in either folder.
        EXPECT_EQ(namesIn(in).size() + namesIn(out).size(), static_cast<std::size_t>(files));

        for (const auto& row : rows)
            ActionExecutor::revert(Undo::fromJSON(row.undo));
        for (const auto& row : rows)
            EXPECT_TRUE(std::filesystem::exists(row.originalPath)) << row.originalPath;
        db.history().clear();
        std::filesystem::remove_all(in);
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
    }
};

TEST_F(CrashRecoveryTest, RunNowKilledAtRandomMomentsLosesAtMostTheItemInHand)
{
    const auto rule = moveRule("R1", "F1", "PDFs", "pdf", out);
    for (int kill = 0; kill < 20; ++kill) {
        writeFiles(0, filesPerRun);
        const auto stopAt = std::uniform_int_distribution<std::size_t>(1, filesPerRun - 10)(random);
        const bool killed = killChildWhen(
            [&] {
                Database db(store);
                runNowRecording(db, in, rule);
                // Killed here when the run was too quick for the poll.
                std::this_thread::sleep_for(10s);
            },
            [&] { return namesIn(out).size() >= stopAt; });
        ASSERT_TRUE(killed);
        checkAfterKill(filesPerRun);
    }
}

TEST_F(CrashRecoveryTest, WatcherKilledInABurstLosesAtMostTheItemInHand)
{
    const std::string ready = tmp / "watching";
    for (int kill = 0; kill < 8; ++kill) {
        std::filesystem::create_directories(in);
        const auto stopAt = std::uniform_int_distribution<std::size_t>(1, filesPerRun - 10)(random);
        bool written = false;
        const bool killed = killChildWhen(
            [&] {
                Database db(store);
                WatcherCoordinatorOptions options;
                options.settleInterval = 100ms;
                options.watcherLatency = 10ms;
                auto coordinator = makeStandardCoordinator(db, options);
                coordinator->add(in);
                writeFile(ready, "");
                std::this_thread::sleep_for(30s);
            },
            [&] {
                if (!std::filesystem::exists(ready))
                    return false;
                if (!written) {
                    writeFiles(0, filesPerRun);
                    written = true;
                }
                return namesIn(out).size() >= stopAt;
            });
        ASSERT_TRUE(killed);
        std::filesystem::remove(ready);
        checkAfterKill(filesPerRun);
    }
}

} // namespace
