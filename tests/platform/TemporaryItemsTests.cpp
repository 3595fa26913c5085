#include "platform/TemporaryItems.h"

#include "platform/FileSystem.h"
#include "platform/OwnedFolders.h"
#include "platform/ScopedEnvironment.h"
#include "support/KilledChild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

namespace {

constexpr uid_t nobody = 65534;

// Every name in `folder` with what it holds, to tell that nothing changed.
std::vector<std::string> contentsOf(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& name : namesIn(folder)) {
        const auto path = folder + "/" + name;
        found.push_back(name + "=" + (std::filesystem::is_regular_file(path) ? readFile(path) : "?"));
    }
    return found;
}

} // namespace

// What is at the records' name and is not a folder of the user's own is
// never gone into: a link, whoever made it, to a folder of the user's or
// to the store's own folder, or another user's folder. Nothing in it is
// removed or written; the start says why and how to mend it, and once the
// advice is followed to the letter, records work again and nothing of the
// user's is gone.
TEST_F(TemporaryItemsTest, NothingBehindALinkOrInAnotherUsersFolderIsRemovedOrWritten)
{
    const auto data = m_temp / "data/com.velquin.mirabo";
    const auto documents = m_temp / "documents";
    const auto refusal = [&](const std::string& wrong, const std::string& mend) {
        return "Mirabo will not keep its records of work in progress in \"" + records() + "\": " + wrong + ". " + mend;
    };
    struct Case {
        const char* what;
        std::string target; // of the link; none for a folder
        uid_t owner;
        std::string said;
    };
    std::vector<Case> cases {
        { "one's own link to a folder of one's own", documents, ::geteuid(),
            refusal("the link there, to \"" + documents
                    + "\", belongs to you, and a folder kept here is never reached through a link",
                "Move it aside with: mv '" + records() + "' '" + records() + ".aside'") },
    };
    if (::geteuid() == 0) {
        cases.push_back({ "another user's link to a folder of the user's", documents, nobody,
            refusal("the link there, to \"" + documents
                    + "\", belongs to the user nobody, who could have Mirabo delete your files, and a folder kept "
                      "here is never reached through a link",
                "Move it aside with: mv '" + records() + "' '" + records() + ".not-yours'") });
        cases.push_back({ "another user's link to the store's folder", ".", nobody,
            refusal("the link there, to \".\", belongs to the user nobody, who could have Mirabo delete your "
                    "files, and a folder kept here is never reached through a link",
                "Move it aside with: mv '" + records() + "' '" + records() + ".not-yours'") });
        cases.push_back({ "another user's folder", "", nobody,
            refusal("the folder belongs to the user nobody, who could have Mirabo delete your files",
                "It is not yours: move it aside with: mv '" + records() + "' '" + records() + ".not-yours'") });
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_temp / "data");
        std::filesystem::remove_all(documents);
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(documents);
        // Locked as a record would be: a record's name, and one a copy of
        // Mirabo's own would have.
        writeFile(documents + "/report.txt", "the user's report");
        writeFile(documents + "/" + std::string("6F9619FF-8B86-4011-B42D-00CF4FC964FF"), "/tmp/.mirabo-partial-x");
        for (const char* kept : { "mirabo.db", "mirabo.db-wal", "mirabo.db-shm", "mirabo.db-items", "mirabo.db-moves" })
            writeFile(data + "/" + kept, std::string("the store's ") + kept);
        if (c.target.empty()) {
            ASSERT_EQ(::mkdir(records().c_str(), 0700), 0);
            writeFile(records() + "/" + std::string("6F9619FF-8B86-4011-B42D-00CF4FC964FF"), "theirs");
            ASSERT_EQ(::chown(records().c_str(), c.owner, c.owner), 0);
            ASSERT_EQ(::chmod(records().c_str(), 0777), 0);
        } else {
            ASSERT_EQ(::symlink(c.target.c_str(), records().c_str()), 0);
            ASSERT_EQ(::lchown(records().c_str(), c.owner, c.owner), 0);
        }
        const auto documentsBefore = contentsOf(documents);
        // The store's own files, without what is at the records' name.
        const auto storesOwn = [&] {
            auto found = contentsOf(data);
            std::erase_if(found, [](const std::string& name) { return name.starts_with("temporary-items"); });
            return found;
        };
        const auto dataBefore = storesOwn();

        std::string said;
        try {
            TemporaryItems::removeLeftovers();
        } catch (const UntrustedFolderError& error) {
            said = error.what();
        }
        EXPECT_EQ(said, c.said);
        {
            const TemporaryItemRecord written(documents + "/.mirabo-partial-y");
        }
        EXPECT_EQ(contentsOf(documents), documentsBefore);
        EXPECT_EQ(storesOwn(), dataBefore);

        const auto command = said.substr(said.rfind("with: ") + 6);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(TemporaryItems::removeLeftovers(), 0);
        {
            const TemporaryItemRecord written(documents + "/.mirabo-partial-y");
            EXPECT_EQ(namesIn(records()).size(), 1u);
        }
        EXPECT_EQ(namesIn(records()), std::vector<std::string> {});
        EXPECT_EQ(contentsOf(documents), documentsBefore);
        EXPECT_EQ(storesOwn(), dataBefore);
    }
}

// Only records of the user's own with no other name are read and removed:
// a name in the folder that is another name of a file of the user's
// (a hard link), or another user's record, stays, with what it names.
TEST_F(TemporaryItemsTest, OnlyTheUsersOwnRecordsWithOneNameAreReadAndRemoved)
{
    const auto folder = m_temp / "target";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(records());
    const auto item = folder + "/.mirabo-partial-1";
    writeFile(item, "half");
    const auto report = folder + "/report.txt";
    writeFile(report, item);
    const std::string linked = "6F9619FF-8B86-4011-B42D-00CF4FC964FF";
    ASSERT_EQ(::link(report.c_str(), (records() + "/" + linked).c_str()), 0);
    std::vector<std::string> left { linked };
    if (::geteuid() == 0) {
        const std::string theirs = "0F9619FF-8B86-4011-B42D-00CF4FC964FF";
        writeFile(records() + "/" + theirs, item);
        ASSERT_EQ(::chown((records() + "/" + theirs).c_str(), nobody, nobody), 0);
        left.push_back(theirs);
    }
    std::sort(left.begin(), left.end());

    EXPECT_EQ(TemporaryItems::removeLeftovers(), 0);
    EXPECT_EQ(namesIn(records()), left);
    EXPECT_EQ(readFile(report), item);
    EXPECT_EQ(readFile(item), "half");
}
