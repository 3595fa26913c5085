// The files the store keeps in the data folder are the user's alone, and a
// link where one of them belongs is refused, never followed.

#include "storage/Database.h"
#include "support/ScopedUmask.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace mirabo {
namespace {

using test::readFile;
using test::ScopedUmask;
using test::TempDir;
using test::writeFile;

mode_t modeOf(const std::string& path)
{
    struct stat info { };
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// SQLite makes its file 0644 less the umask, and its log and shared memory
// take that mode; a umask that takes the owner's write away would leave the
// lock and the journals unwritable at the next start.
TEST(StoreFiles, FreshFilesAreTheUsersAloneWhateverTheUmask)
{
    for (const mode_t mask : { 0000, 0022, 0277 }) {
        SCOPED_TRACE(mask);
        TempDir dir;
        const auto store = dir / "mirabo.db";
        std::unique_ptr<Database> db;
        {
            const ScopedUmask umask(mask);
            db = std::make_unique<Database>(store);
        }
        db->withLock([](Database& locked) { locked.settings().set("paused", "0"); });
        for (const char* beside : { "", "-wal", "-shm", "-lock", "-items", "-moves" }) {
            SCOPED_TRACE(beside);
            EXPECT_EQ(modeOf(store + beside), 0600u);
        }
        db.reset();
        // What the last start made, the next one opens.
        EXPECT_NO_THROW(Database { store });
    }
}

TEST(StoreFiles, ALinkWhereTheStoreKeepsAFileIsRefusedAndNotFollowed)
{
    struct Case {
        const char* beside;
        bool dangling;
    };
    const Case cases[] { { "", true }, { "", false }, { "-lock", true }, { "-lock", false }, { "-items", true },
        { "-items", false }, { "-moves", true }, { "-moves", false }, { "-wal", true }, { "-wal", false },
        { "-shm", true }, { "-shm", false }, { "-journal", false } };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.beside) + (each.dangling ? ", dangling" : ", to a file"));
        TempDir dir;
        const auto store = dir / "mirabo.db";
        const auto link = store + each.beside;
        const auto target = dir / "elsewhere";
        if (!each.dangling)
            writeFile(target, "another file");
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        try {
            Database db(store);
            ADD_FAILURE() << "opened through the link";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()),
                "Mirabo will not use \"" + link + "\": the link there, to \"" + target
                    + "\", belongs to you, and a file kept here is never opened through a link. Put the file itself "
                      "in its place, or remove the link with: rm '"
                    + link + "'");
        }
        if (each.dangling)
            EXPECT_FALSE(std::filesystem::exists(target));
        else
            EXPECT_EQ(readFile(target), "another file");
    }
}

TEST(StoreFiles, AFolderThatIsNoFolderIsNamedWithTheSystemsReason)
{
    TempDir dir;
    writeFile(dir / "file", "");
    try {
        Database db(dir / "file/mirabo.db");
        FAIL();
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.message(), "cannot open the database in " + dir / "file" + ": Not a directory");
    }
}

// A lock file that cannot be made is named with the reason it cannot, not
// with the failure of the read-only opening tried after it.
TEST(StoreFiles, ALockFileThatCannotBeMadeIsNamedWithTheReason)
{
    TempDir dir;
    const auto store = dir / "mirabo.db";
    Database { store };
    ASSERT_EQ(::unlink(StoreOwnerLock::lockPath(store).c_str()), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    std::string said;
    test::runAsOrdinaryUser([&] {
        try {
            Database db(store);
        } catch (const SQLiteError& error) {
            said = error.message();
        }
    });
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    EXPECT_EQ(said,
        "cannot lock the database at " + store + ": cannot open " + StoreOwnerLock::lockPath(store)
            + ": Permission denied");
}

} // namespace
} // namespace mirabo
