// One data folder, one writer: a second process (or a second store in this
// one) that opens the same store for writing is refused, however it reaches
// the file; the lock goes with its holder, however the holder ends.

#include "storage/Database.h"
#include "storage/StoreTestSupport.h"
#include "support/KilledChild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace mirabo {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// What opening the store for writing says in a child process: "" when it
// opened.
std::string openInChild(const std::string& store)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string said;
        try {
            Database db(store);
        } catch (const std::exception& error) {
            said = error.what();
        }
        [[maybe_unused]] const auto written = ::write(pipeEnds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return said;
}

// The POSIX locks this process holds on `file`, range by range, as another
// process asks the kernel for them (F_GETLK, for a write lock from where the
// last one found ends): what keeps another process's last close from
// checkpointing and removing the log of a store still in use. Each answer is
// the kernel's own at that moment; /proc/locks, read while other processes
// lock and unlock, is no snapshot and may list a lock twice.
std::vector<std::string> posixLocksHeldOn(const std::string& file)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return { "no pipe" };
    const pid_t child = ::fork();
    if (child == 0) {
        // System calls only, after fork.
        ::close(pipeEnds[0]);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        off_t from = 0;
        for (int found = 0; fd >= 0 && found < 64; ++found) {
            struct flock lock { };
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = from;
            lock.l_len = 0;
            if (::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK
                || ::write(pipeEnds[1], &lock, sizeof lock) != static_cast<ssize_t>(sizeof lock) || lock.l_len == 0)
                break;
            from = lock.l_start + lock.l_len;
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::vector<std::string> held;
    struct flock lock { };
    while (::read(pipeEnds[0], &lock, sizeof lock) == static_cast<ssize_t>(sizeof lock)) {
        held.push_back(std::string(lock.l_type == F_RDLCK ? "read" : "write") + " " + std::to_string(lock.l_start) + "+"
            + std::to_string(lock.l_len) + " by " + std::to_string(lock.l_pid));
    }
    ::close(pipeEnds[0]);
    ::waitpid(child, nullptr, 0);
    return held;
}

TEST(StoreOwner, ASecondWriterIsRefusedWithTheHoldersProcess)
{
    TempDir dir;
    const std::string store = dir / "data/mirabo.db";
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directory_symlink(dir / "data", dir / "link");
    const std::string expected
        = "Mirabo is already using this data folder (process " + std::to_string(::getpid()) + ")";

    Database holder(store);
    const auto holdersLocks = posixLocksHeldOn(store);
    ASSERT_FALSE(holdersLocks.empty());
    struct Case {
        const char* what;
        std::function<std::string()> open;
    };
    const Case cases[] = {
        { "another process", [&] { return openInChild(store); } },
        { "another process, through a link to the folder", [&] { return openInChild(dir / "link/mirabo.db"); } },
        { "this process", [&] { return test::openingSays(store); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.open(), expected);
        // Refused before it opened the file: closing a descriptor of its
        // own would have dropped the holder's locks with it.
        EXPECT_EQ(posixLocksHeldOn(store), holdersLocks);
    }
    // The statistics' reader is no writer.
    EXPECT_NO_THROW(Database::openReadOnly(store)->history().count(std::nullopt));
    // The holder goes on as before.
    EXPECT_NO_THROW(holder.settings().set("paused", "0"));
}

TEST(StoreOwner, TheLockGoesWithItsHolderHoweverItEnds)
{
    TempDir dir;
    const std::string store = dir / "mirabo.db";
    {
        Database closed(store);
    }
    EXPECT_EQ(openInChild(store), "") << "closed";

    const bool killed = test::killChildWhen(
        [&] {
            Database db(store);
            std::this_thread::sleep_for(30s);
        },
        [&] {
            // The holder has written its number: it holds the lock.
            std::error_code error;
            return std::filesystem::file_size(StoreOwnerLock::lockPath(store), error) > 1
                && test::readFile(StoreOwnerLock::lockPath(store)) != std::to_string(::getpid()) + "\n";
        });
    ASSERT_TRUE(killed);
    EXPECT_EQ(test::openingSays(store), "") << "killed";
}

} // namespace
} // namespace mirabo
