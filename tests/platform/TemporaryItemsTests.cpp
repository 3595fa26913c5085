#include "platform/TemporaryItems.h"

#include "platform/FileSystem.h"
#include "platform/ScopedEnvironment.h"
#include "support/KilledChild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

using namespace mirabo;
using namespace mirabo::test;

namespace {

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> temporaryNamesIn(const std::string& folder)
{
    auto names = namesIn(folder);
    std::erase_if(names, [](const std::string& name) { return !TemporaryItems::isTemporaryName(name); });
    return names;
}

class TemporaryItemsTest : public ::testing::Test {
protected:
    TempDir m_temp;
    ScopedEnvironment m_data { "XDG_DATA_HOME", m_temp / "data" };
    std::string records() const { return m_temp / "data/com.velquin.mirabo/temporary-items"; }
};

} // namespace

TEST_F(TemporaryItemsTest, KilledMoveAcrossFileSystemsLeavesNothingAfterTheNextStart)
{
    const std::unique_ptr<TempDir> shm = memoryTempDir();
    const TempDir& other = *shm;
    struct stat here { };
    struct stat there { };
    ASSERT_EQ(stat(m_temp.path().c_str(), &here), 0);
    ASSERT_EQ(stat(other.path().c_str(), &there), 0);
    if (here.st_dev == there.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same file system here";

    // Large enough that the copy is still running when the child is killed;
    // sparse, so that it costs no disk.
    const auto source = m_temp / "big.iso";
    constexpr off_t size = off_t(512) << 20;
    {
        const int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        ASSERT_EQ(pwrite(fd, "end", 3, size - 3), 3);
        close(fd);
    }
    const auto target = other / "big.iso";
    ASSERT_TRUE(killChildWhen([&] { FileSystem::standard().moveItem(source, target); },
        [&] { return !temporaryNamesIn(other.path()).empty(); }))
        << "the move ended before it could be interrupted";
    ASSERT_EQ(temporaryNamesIn(other.path()).size(), 1u);

    EXPECT_EQ(TemporaryItems::removeLeftovers(), 1);
    EXPECT_EQ(namesIn(other.path()), std::vector<std::string> {}) << "no partial copy and no half-moved file";
    struct stat original { };
    ASSERT_EQ(stat(source.c_str(), &original), 0) << "the original stays, once";
    EXPECT_EQ(original.st_size, size);
    EXPECT_EQ(namesIn(records()), std::vector<std::string> {});
}

TEST_F(TemporaryItemsTest, OnlyItemsOfEndedProcessesThatAreStillOursAreRemoved)
{
    const auto folder = m_temp / "target";
    std::filesystem::create_directories(folder + "/.mirabo-uncompress-1/deep");
    writeFile(folder + "/.mirabo-uncompress-1/deep/x", "expanded");
    writeFile(folder + "/.mirabo-partial-2", "half");
    writeFile(folder + "/.mirabo-3.zip.part", "half");
    writeFile(folder + "/report.pdf", "the user's");
    writeFile(folder + "/.mirabo-partial-live", "in use");

    // Records left by a process that ended without clearing them: one for
    // each temporary item, one naming a user file, one for an item that is
    // already gone.
    ASSERT_TRUE(killChildWhen(
        [&] {
            for (const auto* name : { ".mirabo-uncompress-1", ".mirabo-partial-2", ".mirabo-3.zip.part",
                     "report.pdf", ".mirabo-partial-gone" })
                new TemporaryItemRecord(folder + "/" + name);
            pause();
        },
        [&] { return namesIn(records()).size() == 5; }));
    // A record of this process, which is still running.
    const TemporaryItemRecord live(folder + "/.mirabo-partial-live");
    ASSERT_EQ(namesIn(records()).size(), 6u);

    EXPECT_EQ(TemporaryItems::removeLeftovers(), 3);
    EXPECT_EQ(namesIn(folder), (std::vector<std::string> { ".mirabo-partial-live", "report.pdf" }));
    EXPECT_EQ(readFile(folder + "/report.pdf"), "the user's");
    EXPECT_EQ(namesIn(records()).size(), 1u) << "the live record stays";
}

TEST_F(TemporaryItemsTest, ARecordLastsAsLongAsItsItemMayExist)
{
    const auto folder = m_temp / "target";
    std::filesystem::create_directories(folder);
    {
        const TemporaryItemRecord record(folder + "/.mirabo-partial-x");
        EXPECT_EQ(namesIn(records()).size(), 1u);
    }
    EXPECT_EQ(namesIn(records()), std::vector<std::string> {});

    // Copies and moves clear their records whether they succeed or fail.
    writeFile(folder + "/a.txt", "a");
    FileSystem::standard().copyItem(folder + "/a.txt", folder + "/b.txt");
    EXPECT_THROW(FileSystem::standard().copyItem(folder + "/a.txt", folder + "/missing/c.txt"), std::exception);
    EXPECT_EQ(namesIn(records()), std::vector<std::string> {});
    EXPECT_EQ(namesIn(folder), (std::vector<std::string> { "a.txt", "b.txt" }));
}
