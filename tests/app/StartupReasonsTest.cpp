// A start that cannot go on says why: the file it could not make or open,
// and the system's own reason, on real file systems that are full, out of
// inodes or read-only. It never speaks of an earlier version's data folder
// that is not there.

#include "AppModelFixture.h"

#include "model/DataFolder.h"
#include "support/OwnThread.h"
#include "support/PrivateMounts.h"
#include "support/Unprivileged.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace mirabo::test {
namespace {

// A fresh memory file system is open to all with the sticky bit, as /tmp
// is, and a data home there would be refused before the store is tried.
constexpr const char* dataHomeMount = "size=4m,nr_inodes=64,mode=0700";

class StartupReasonsTest : public AppModelTest {
protected:
    std::string dataHome() const { return tmp / "home/.local/share"; }
    std::string legacyFolder() const { return dataHome() + "/com.velquin.mirabo-mac"; }

    // The start's error, on a data home that `prepare` mounted and filled,
    // in a mount namespace of its own.
    std::string startupErrorWith(const std::function<void()>& prepare)
    {
        AppModel::Startup startup;
        const auto refused = inPrivateMounts([&] {
            prepare();
            startup = AppModel::create(environment());
        });
        if (refused)
            return "skipped: " + *refused;
        EXPECT_FALSE(startup.model);
        startup.model.reset();
        return startup.error.toStdString();
    }
};

enum class Exhausted { inodes, space, writing };

TEST_F(StartupReasonsTest, AStoreOnAFileSystemThatRefusesNamesTheFileAndTheSystemsReason)
{
    enum class Before { nothing, emptyDataFolder, earlierStore };
    struct Case {
        const char* name;
        Exhausted exhausted;
        Before before;
        // The whole message, or empty where only its path and reason are
        // this test's business (the data folder's own making).
        std::string message;
        int error;
    };
    const std::string folder = dataFolder();
    const std::string store = databasePath();
    const auto reason = [](int error) { return std::string(std::strerror(error)); };
    const Case cases[] {
        { "no inode left, the store of an earlier run", Exhausted::inodes, Before::earlierStore,
            "cannot open the database in " + folder + ": " + reason(ENOSPC), ENOSPC },
        { "no inode left, an empty data folder", Exhausted::inodes, Before::emptyDataFolder,
            "cannot open the database in " + folder + ": " + reason(ENOSPC), ENOSPC },
        { "no inode left, no data folder", Exhausted::inodes, Before::nothing, "", ENOSPC },
        { "no space left, the store of an earlier run", Exhausted::space, Before::earlierStore,
            "cannot open the database at " + store + ": " + reason(ENOSPC), ENOSPC },
        { "no space left, an empty data folder", Exhausted::space, Before::emptyDataFolder,
            "cannot open the database at " + store + ": " + reason(ENOSPC), ENOSPC },
        { "no space left, no data folder", Exhausted::space, Before::nothing,
            "cannot open the database at " + store + ": " + reason(ENOSPC), ENOSPC },
        { "read-only, the store of an earlier run", Exhausted::writing, Before::earlierStore,
            "cannot write to the database at " + store + ": " + reason(EROFS), EROFS },
        { "read-only, an empty data folder", Exhausted::writing, Before::emptyDataFolder,
            "cannot open the database in " + folder + ": " + reason(EROFS), EROFS },
        { "read-only, no data folder", Exhausted::writing, Before::nothing, "", EROFS },
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto error = startupErrorWith([&] {
            mounts::tmpfs(dataHome(), dataHomeMount);
            if (each.before == Before::earlierStore) {
                seed([](Database& db) { db.settings().set("paused", "0"); });
            } else if (each.before == Before::emptyDataFolder) {
                ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            }
            switch (each.exhausted) {
            case Exhausted::inodes:
                mounts::useUpInodes(dataHome());
                break;
            case Exhausted::space:
                mounts::useUpSpace(dataHome());
                break;
            case Exhausted::writing:
                mounts::remountReadOnly(dataHome());
                break;
            }
        });
        if (error.starts_with("skipped: ")) {
            GTEST_SKIP() << error;
        }
        if (!each.message.empty()) {
            EXPECT_EQ(error, each.message);
        }
        EXPECT_NE(error.find(dataHome()), std::string::npos) << error;
        EXPECT_NE(error.find(reason(each.error)), std::string::npos) << error;
        EXPECT_EQ(error.find("earlier version"), std::string::npos) << error;
    }
}

// The folder of an earlier version is spoken of only where it is: moved
// when it can be, named with the system's reason when it cannot be, or
// cannot even be looked at.
TEST_F(StartupReasonsTest, AnEarlierVersionsFolderIsSpokenOfOnlyWhereItIs)
{
    const auto moveRefused = [&](int error) {
        return "Couldn't move the data folder of an earlier version from \"" + legacyFolder() + "\" to \""
            + dataFolder() + "\": " + std::strerror(error) + ". Move it there yourself, then start Mirabo again.";
    };
    struct Case {
        const char* name;
        bool legacy;
        Exhausted exhausted;
        std::string message;
    };
    const Case cases[] {
        { "read-only, no earlier folder", false, Exhausted::writing, "" },
        { "no inode left, no earlier folder", false, Exhausted::inodes, "" },
        { "read-only, an earlier folder", true, Exhausted::writing, moveRefused(EROFS) },
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        std::string said;
        const auto refused = inPrivateMounts([&] {
            mounts::tmpfs(dataHome(), dataHomeMount);
            if (each.legacy) {
                ASSERT_EQ(::mkdir(legacyFolder().c_str(), 0700), 0);
            }
            if (each.exhausted == Exhausted::writing)
                mounts::remountReadOnly(dataHome());
            else
                mounts::useUpInodes(dataHome());
            try {
                DataFolder::migrateLegacyIfNeeded(dataHome(), "com.velquin.mirabo-mac", dataFolder());
            } catch (const std::runtime_error& error) {
                said = error.what();
            }
        });
        if (refused) {
            GTEST_SKIP() << *refused;
        }
        EXPECT_EQ(said, each.message);
    }
}

// A data home that the user may not search is named as such, whoever owns
// it: no earlier version's folder is known to be in it. Each start runs on a
// thread of its own as the user: one of root's, without the rights that let
// root into any folder, and nobody, for whom root's folder is not theirs.
TEST_F(StartupReasonsTest, ADataHomeThatCannotBeSearchedIsNamedAsSuch)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start as another user";
    constexpr uid_t nobody = 65534;
    const auto asNobody = [](const std::function<void()>& body) {
        onThreadOfItsOwn([&] {
            // Raw system calls: glibc's own would change every thread.
            ASSERT_EQ(::syscall(SYS_setgroups, 0, nullptr), 0);
            ASSERT_EQ(::syscall(SYS_setresgid, nobody, nobody, nobody), 0);
            ASSERT_EQ(::syscall(SYS_setresuid, nobody, nobody, nobody), 0);
            body();
        });
    };
    const auto asRoot = [](const std::function<void()>& body) { runAsOrdinaryUser(body); };
    struct Case {
        const char* what;
        uid_t user;
        mode_t homeMode;
        std::function<void(const std::function<void()>&)> as;
    };
    const Case cases[] {
        { "one's own, closed to oneself", 0, 0600, asRoot },
        { "root's, closed to all others", nobody, 0700, asNobody },
    };
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // The home folder and the one below it are the user's own.
        for (const std::string& folder : { tmp / "home", tmp / "home/.local" })
            ASSERT_EQ(::chown(folder.c_str(), each.user, each.user), 0);
        ASSERT_EQ(::chmod(dataHome().c_str(), each.homeMode), 0);
        std::string said;
        each.as([&] {
            auto startup = AppModel::create(environment());
            EXPECT_FALSE(startup.model);
            startup.model.reset();
            said = startup.error.toStdString();
        });
        EXPECT_EQ(said,
            "Couldn't look into the data home \"" + dataHome()
                + "\": you may not search it (Permission denied). Set XDG_DATA_HOME to a folder of your own, or have "
                  "this one opened to you, then start Mirabo again.");
    }
    ASSERT_EQ(::chmod(dataHome().c_str(), 0755), 0);
}

// A link where the store keeps a file of its own is never followed, and the
// start names it as a link: a dangling one is no missing file.
TEST_F(StartupReasonsTest, ALinkWhereTheStoreKeepsAFileEndsStartUpNamingIt)
{
    for (const char* name : { "mirabo.db", "mirabo.db-lock", "mirabo.db-items", "mirabo.db-moves" }) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(dataFolder());
        ASSERT_TRUE(std::filesystem::create_directories(dataFolder()));
        const std::string link = dataFolder() + "/" + name;
        const std::string target = tmp / "elsewhere";
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

        const auto startup = AppModel::create(environment());
        EXPECT_FALSE(startup.model);
        const auto error = startup.error.toStdString();
        EXPECT_EQ(error,
            "Mirabo will not use \"" + link + "\": the link there, to \"" + target
                + "\", belongs to you, and a file kept here is never opened through a link. Put the file itself in "
                  "its place, or remove the link with: rm '"
                + link + "'");
        EXPECT_FALSE(std::filesystem::exists(target)) << "the link was followed";
    }
}

RecordedItem journalItem(const std::string& id)
{
    HistoryEntry moved;
    moved.id = id;
    moved.batchId = "B1";
    moved.ruleName = "Rule";
    moved.originalPath = "/in/" + id;
    moved.resultPath = "/out/" + id;
    moved.createdAt = "2024-05-01T10:00:00Z";
    return RecordedItem { { moved }, {} };
}

// The count is what the damaged bytes still show, which can be fewer than
// were lost: items overwritten whole leave no trace of how many they were.
TEST_F(StartupReasonsTest, ItemsLostToDamageAreCountedAsALowerBound)
{
    std::vector<size_t> starts;
    std::string whole;
    for (int i = 0; i < 8; ++i) {
        starts.push_back(i == 0 ? ItemJournal::header().size() : whole.size());
        whole += i == 0 ? ItemJournal::encodeFirst(journalItem("H0"))
                        : ItemJournal::encode(journalItem("H" + std::to_string(i)));
    }
    const auto flipped = [&](std::vector<size_t> at) {
        auto bytes = whole;
        for (const auto each : at)
            bytes[each] ^= 0x20;
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        QString opening;
    };
    const Case cases[] {
        { "four items overwritten by zeros",
            whole.substr(0, starts[2]) + std::string(starts[6] - starts[2], '\0') + whole.substr(starts[6]),
            "At least 1 item that Mirabo finished before it last stopped could not be read back and has no history "
            "entry. " },
        { "two items damaged apart", flipped({ starts[2] + 30, starts[5] + 30 }),
            "At least 2 items that Mirabo finished before it last stopped could not be read back and have no "
            "history entry. " },
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        std::filesystem::remove_all(dataFolder());
        seed([](Database&) {});
        writeFile(Database::journalPath(databasePath()), each.bytes);

        auto& app = start();
        EXPECT_EQ(app.alertTitle(), "History not fully recovered");
        ASSERT_TRUE(app.errorMessage());
        EXPECT_TRUE(app.errorMessage()->startsWith(each.opening)) << app.errorMessage()->toStdString();
        model.reset();
    }
}

// Bytes after an item that end at a whole file's header may be an item that
// lost its marker, or bytes of another file: the notice does not say that
// every item was read back.
TEST_F(StartupReasonsTest, DamageThatMayHideItemsIsNotToldAsNoneLost)
{
    seed([](Database&) {});
    writeFile(Database::journalPath(databasePath()),
        ItemJournal::encodeFirst(journalItem("H0")) + std::string(40, 'x')
            + ItemJournal::encodeFirst(journalItem("H1")));

    auto& app = start();
    EXPECT_EQ(app.alertTitle(), "History file damaged");
    ASSERT_TRUE(app.errorMessage());
    EXPECT_TRUE(app.errorMessage()->startsWith(
        "The file that held the items Mirabo finished before it last stopped was damaged. Every item that could be "
        "read back has its history entry, but the damaged part may have held more. The damaged file was kept as "
        + QString::fromStdString(Database::journalPath(databasePath())) + ".damaged-"))
        << app.errorMessage()->toStdString();
}

} // namespace
} // namespace mirabo::test
