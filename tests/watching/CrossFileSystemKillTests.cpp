// Run Now moving documents to another file system, killed at random moments:
// after the next start, no document is in both places, and a second Run Now
// files none of them twice.

#include "CoordinatorFixture.h"
#include "KillHarness.h"

#include "platform/ScopedEnvironment.h"
#include "platform/TemporaryItems.h"
#include "support/KilledChild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <thread>

using namespace mirabo;
using namespace mirabo::test;
using namespace std::chrono_literals;

namespace {

constexpr int filesPerRun = 60;
constexpr DocumentSizes documents { 5, 4096 };

class CrossFileSystemKillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        elsewhere = memoryTempDir();
        struct stat a { };
        struct stat b { };
        if (::stat(here.path().c_str(), &a) != 0 || ::stat(elsewhere->path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
            GTEST_SKIP() << "/dev/shm is on the same file system as the temporary folder";
        std::filesystem::create_directories(out);
    }

    TempDir here;
    std::unique_ptr<TempDir> elsewhere;
    // The records of temporary items, which the next start clears by.
    ScopedEnvironment dataHome { "XDG_DATA_HOME", here / "data" };
    std::string in() const { return elsewhere->path() + "/In"; }
    std::string out = here / "Out";
    std::string store = here / "mirabo.db";
    Rule rule = moveRule("R1", "F1", "PDFs", "pdf", out);
    std::mt19937 random { std::random_device {}() };

    void runNow(Database& db) { runNowRecording(db, in(), rule, FileSystem(db.moveIntents())); }
};

TEST_F(CrossFileSystemKillTest, NoDocumentIsLeftInBothPlacesOrFiledTwice)
{
    // Kills that left a document in both places for the next start.
    int inBothPlaces = 0;
    for (int kill = 0; kill < 30; ++kill) {
        std::filesystem::create_directories(in());
        for (int index = 0; index < filesPerRun; ++index)
            writeFile(in() + "/" + nameOf(index), documents.contentsOf(index));
        const auto stopAt = std::uniform_int_distribution<int>(1, filesPerRun - 5)(random);
        const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 10000)(random));
        // Every other kill aims at the moment the document is in both places
        // (it comes at any moment otherwise, when that moment is missed);
        // the rest land a random while after a move began.
        const bool aimed = kill % 2 == 0;
        std::optional<std::chrono::steady_clock::time_point> began;
        const bool killed = killChildWhen(
            [&] {
                Database db(store);
                runNow(db);
                std::this_thread::sleep_for(10s);
            },
            [&] {
                // Partial copies count too.
                const auto seen = static_cast<int>(namesIn(out).size());
                if (aimed) {
                    return seen > stopAt
                        || (std::filesystem::exists(out + "/" + nameOf(stopAt))
                            && std::filesystem::exists(in() + "/" + nameOf(stopAt)));
                }
                if (!began && seen >= stopAt)
                    began = std::chrono::steady_clock::now();
                return began && std::chrono::steady_clock::now() - *began >= delay;
            });
        ASSERT_TRUE(killed);

        for (int index = 0; index < filesPerRun; ++index) {
            if (std::filesystem::exists(out + "/" + nameOf(index))
                && std::filesystem::exists(in() + "/" + nameOf(index)))
                ++inBothPlaces;
        }
        // The next start: the store settles the moves, the leftovers go.
        {
            Database db(store);
            EXPECT_TRUE(db.interruptedMoveNotices().empty());
            TemporaryItems::removeLeftovers();
            for (int index = 0; index < filesPerRun; ++index) {
                const bool there = std::filesystem::exists(out + "/" + nameOf(index));
                const bool left = std::filesystem::exists(in() + "/" + nameOf(index));
                EXPECT_NE(there, left) << nameOf(index) << " after kill " << kill;
                EXPECT_EQ(readFile(there ? out + "/" + nameOf(index) : in() + "/" + nameOf(index)), documents.contentsOf(index));
            }
            runNow(db);
        }
        std::set<std::string> expected;
        for (int index = 0; index < filesPerRun; ++index)
            expected.insert(nameOf(index));
        EXPECT_EQ(namesIn(out), expected) << "after kill " << kill;
        EXPECT_TRUE(namesIn(in()).empty());
        std::filesystem::remove_all(in());
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
    }
    RecordProperty("killsBetweenPlacingAndRemoving", inBothPlaces);
}

} // namespace
