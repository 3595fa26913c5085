// What another user left beside the store, while its folder was open to
// them, is never used once the folder is closed: nothing of theirs is read,
// played into the store, replayed or locked. A file that holds nothing of the
// user's is made anew; one that may hold data stops the start, naming it.

#include "storage/Database.h"
#include "storage/StoreTestSupport.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mirabo {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

class StoreTrust : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can give a file to another user";
    }

    TempDir dir;
    const std::string store = dir / "mirabo.db";
};

std::optional<std::string> settingIn(const std::string& store)
{
    Database db(store);
    return db.withLock([](Database& locked) { return locked.settings().get("whose"); });
}

struct Owner {
    uid_t user = 0;
    mode_t mode = 0;
};

Owner ownerOf(const std::string& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0)
        return {};
    return { status.st_uid, status.st_mode & 07777 };
}

void give(const std::string& path, uid_t user, gid_t group, mode_t mode)
{
    ASSERT_EQ(::chown(path.c_str(), user, group), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

// Their log, built from a store of theirs whose setting is theirs, and
// taken while that store was open, before anything was written back.
std::string theirLog(const TempDir& scratch)
{
    const auto theirs = scratch / "mirabo.db";
    Database db(theirs);
    db.withLock([](Database& locked) { locked.settings().set("whose", "theirs"); });
    return readFile(theirs + "-wal");
}

TEST_F(StoreTrust, EachFileAnotherUserLeftBesideTheStoreIsNeverUsed)
{
    TempDir scratch;
    const std::string log = theirLog(scratch);
    ASSERT_FALSE(log.empty());
    struct Case {
        const char* beside;
        std::string theirBytes;
        // Whether it holds nothing of the user's, and is made anew.
        bool madeAnew;
    };
    const std::vector<Case> cases {
        { "", readFile(scratch / "mirabo.db"), false },
        { "-wal", log, false },
        { "-journal", "their journal", false },
        { "-items", "their items", false },
        { "-moves", "their moves", false },
        { "-shm", std::string(32768, 'x'), true },
        { "-lock", "1\n", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("mirabo.db") + c.beside);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        if (*c.beside) {
            // The user's own store, with its setting, closed cleanly.
            Database db(store);
            db.withLock([](Database& locked) { locked.settings().set("whose", "mine"); });
        }
        const auto theirs = store + c.beside;
        writeFile(theirs, c.theirBytes);
        give(theirs, nobody, nogroup, 0666);

        if (c.madeAnew) {
            // Looked at while the store is open: SQLite removes its shared
            // memory when it closes the store.
            Database db(store);
            const auto made = ownerOf(theirs);
            EXPECT_EQ(made.user, 0u);
            EXPECT_EQ(made.mode, 0600u);
            EXPECT_NE(readFile(theirs), c.theirBytes);
            EXPECT_EQ(db.withLock([](Database& locked) { return locked.settings().get("whose"); }), "mine");
            continue;
        }
        EXPECT_EQ(test::openingSays(store),
            "Mirabo will not use \"" + theirs
                + "\": the file belongs to the user nobody, who could read or replace your rules. It is not yours: "
                  "move it aside with: mv "
                + quoted(theirs) + " " + quoted(theirs + ".not-yours"));
        EXPECT_EQ(readFile(theirs), c.theirBytes) << "their file is left as it was";
        EXPECT_EQ(ownerOf(theirs).user, nobody);

        // The advice, to the letter.
        std::filesystem::rename(theirs, theirs + ".not-yours");
        EXPECT_EQ(test::openingSays(store), "");
        EXPECT_EQ(settingIn(store), *c.beside ? std::optional<std::string>("mine") : std::nullopt)
            << "nothing of theirs reached the store";
        EXPECT_EQ(readFile(theirs + ".not-yours"), c.theirBytes);
    }
}

// Another user who keeps their own file at the lock's name locked for ever
// stops no start: their file is never locked or read, but made anew. Starts
// that meet it at the same moment let in one writer, not one each.
TEST_F(StoreTrust, AnotherUsersHeldLockStopsNoStartAndLetsInOneWriter)
{
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const test::AnotherUsersProcess theirs(
        "mirabo-store-trust-" + std::to_string(::getpid()), dir / "theirs", StoreOwnerLock::lockPath(store));
    ASSERT_TRUE(theirs.running());
    ASSERT_TRUE(theirs.holds().otherLock);
    // Closed since.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    // Every start waits at `go` until all are ready, says on `results`
    // whether it runs (its process number) or not (0), and the one that runs
    // keeps the store until `done` is closed.
    constexpr int starts = 8;
    int go[2];
    int results[2];
    int done[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(results, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    std::vector<pid_t> children;
    for (int index = 0; index < starts; ++index) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(go[1]);
            ::close(results[0]);
            ::close(done[1]);
            char ready = 0;
            if (::read(go[0], &ready, 1) != 1)
                ::_exit(1);
            pid_t ran = 0;
            std::unique_ptr<Database> db;
            try {
                db = std::make_unique<Database>(store);
                ran = ::getpid();
            } catch (const std::exception&) {
                // Refused: Mirabo is already using the store.
            }
            [[maybe_unused]] const auto written = ::write(results[1], &ran, sizeof ran);
            ::close(results[1]);
            while (ran != 0 && ::read(done[0], &ready, 1) > 0) { }
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    ::close(results[1]);
    ::close(done[0]);
    const std::string all(starts, 'g');
    ASSERT_EQ(::write(go[1], all.data(), all.size()), static_cast<ssize_t>(all.size()));
    std::vector<pid_t> ran;
    int answered = 0;
    for (pid_t each = 0; answered < starts && ::read(results[0], &each, sizeof each) == sizeof each; ++answered) {
        if (each != 0)
            ran.push_back(each);
    }
    const std::string lock = readFile(StoreOwnerLock::lockPath(store));
    const auto owner = ownerOf(StoreOwnerLock::lockPath(store));
    for (const int fd : { go[1], results[0], done[1] })
        ::close(fd);
    for (const pid_t child : children)
        ::waitpid(child, nullptr, 0);
    EXPECT_EQ(answered, starts);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(owner.user, 0u);
    EXPECT_EQ(lock, std::to_string(ran.front()) + "\n");
}

// A file of the user's own that another user may write is refused as ssh
// refuses such an authorized_keys, with the command that closes it; closed,
// it is used. The lock, which holds nothing of the user's, is made anew,
// the user's alone: whoever else may open it may hold it locked.
TEST_F(StoreTrust, TheUsersOwnFileThatOthersMayWriteIsRefusedUntilClosed)
{
    {
        const auto lock = StoreOwnerLock::lockPath(store);
        writeFile(lock, "");
        give(lock, 0, nogroup, 0660);
        EXPECT_EQ(test::openingSays(store), "");
        EXPECT_EQ(ownerOf(lock).mode, 0600u);
    }
    for (const char* beside : { "", "-wal", "-shm", "-items", "-moves" }) {
        SCOPED_TRACE(std::string("mirabo.db") + beside);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        {
            Database db(store);
            db.withLock([](Database& locked) { locked.settings().set("whose", "mine"); });
        }
        const auto open = store + beside;
        if (!std::filesystem::exists(open))
            writeFile(open, "");
        // Others (sync and _apt) have nogroup as their primary group too.
        give(open, 0, nogroup, 0660);

        EXPECT_EQ(test::openingSays(store),
            "Mirabo will not use \"" + open
                + "\": the file can be changed by other users (members of its group \"nogroup\" may write in it), who "
                  "could read or replace your rules. Close it with: chmod g-w "
                + quoted(open));

        ASSERT_EQ(::chmod(open.c_str(), 0640), 0);
        EXPECT_EQ(test::openingSays(store), "");
        EXPECT_EQ(settingIn(store), "mine");
    }
}

// A name where the store keeps a file that is another name (a hard link) of
// a file of the user's, here one of a team the user is in, which the team's
// other members could link there, is never written through, nor is that
// file's mode changed: a lock or shared memory is made anew, and a file
// that may hold data is refused with advice that leaves the other file as
// it is. The store itself, which a backup made of hard links may link,
// opens as it always did.
TEST_F(StoreTrust, AHardLinkAtAKeptNameIsNeverWrittenThrough)
{
    TempDir team;
    const auto report = team / "report.txt";
    const std::string reported = "the team's report";
    struct Case {
        const char* beside;
        bool madeAnew;
    };
    const Case cases[] {
        { "-lock", true },
        { "-shm", true },
        { "-wal", false },
        { "-journal", false },
        { "-items", false },
        { "-moves", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("mirabo.db") + c.beside);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directory(dir.path());
        {
            Database db(store);
            db.withLock([](Database& locked) { locked.settings().set("whose", "mine"); });
        }
        writeFile(report, reported);
        // Others (sync and _apt) have nogroup as their primary group too.
        give(report, 0, nogroup, 0660);
        const auto linked = store + c.beside;
        ::unlink(linked.c_str());
        ASSERT_EQ(::link(report.c_str(), linked.c_str()), 0);

        if (c.madeAnew) {
            Database db(store);
            struct stat status { };
            ASSERT_EQ(::lstat(linked.c_str(), &status), 0);
            EXPECT_EQ(status.st_nlink, 1u);
            EXPECT_EQ(status.st_mode & 07777, 0600u);
            EXPECT_EQ(db.withLock([](Database& locked) { return locked.settings().get("whose"); }), "mine");
        } else {
            EXPECT_EQ(test::openingSays(store),
                "Mirabo will not use \"" + linked
                    + "\": the file has 2 names (hard links), and what Mirabo writes here would change the file "
                      "behind the others. Move this name aside with: mv "
                    + quoted(linked) + " " + quoted(linked + ".linked"));
            // The advice, to the letter.
            std::filesystem::rename(linked, linked + ".linked");
            EXPECT_EQ(test::openingSays(store), "");
            EXPECT_EQ(settingIn(store), "mine");
        }
        EXPECT_EQ(readFile(report), reported);
        EXPECT_EQ(ownerOf(report).mode, 0660u);
    }

    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
    {
        Database db(store);
        db.withLock([](Database& locked) { locked.settings().set("whose", "mine"); });
    }
    ASSERT_EQ(::link(store.c_str(), (team / "mirabo.db").c_str()), 0);
    EXPECT_EQ(test::openingSays(store), "");
    EXPECT_EQ(settingIn(store), "mine");
}

// A lock file found readable by others (a backup put back as 0644) may be
// held by another user who opened it then: their shared lock stops no
// start. The lock is made anew, the user's alone.
TEST_F(StoreTrust, AnotherUsersSharedLockOnAReadableLockStopsNoStart)
{
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    {
        Database db(store);
        db.withLock([](Database& locked) { locked.settings().set("whose", "mine"); });
    }
    const auto lock = StoreOwnerLock::lockPath(store);
    writeFile(lock, "20377\n");
    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
    const test::AnotherUsersSharedLock theirs(lock);
    ASSERT_TRUE(theirs.held());

    EXPECT_EQ(test::openingSays(store), "");
    Database db(store);
    const auto made = ownerOf(lock);
    EXPECT_EQ(made.user, 0u);
    EXPECT_EQ(made.mode, 0600u);
    EXPECT_EQ(readFile(lock), std::to_string(::getpid()) + "\n");
}

} // namespace
} // namespace mirabo
