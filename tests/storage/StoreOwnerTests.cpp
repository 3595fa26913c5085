// One data folder, one writer: a second process (or a second store in this
// one) that opens the same store for writing is refused, however it reaches
// the file; the lock goes with its holder, however the holder ends.

#include "storage/Database.h"
#include "support/KilledChild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

std::string openHere(const std::string& store)
{
    try {
        Database db(store);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// The POSIX locks this process holds on `file`, as the kernel lists them:
// what keeps another process's last close from checkpointing and removing
// the log of a store still in use.
int posixLocksHeldOn(const std::string& file)
{
    struct stat status { };
    if (::stat(file.c_str(), &status) != 0)
        return -1;
    const std::string inode = ":" + std::to_string(status.st_ino);
    std::ifstream locks("/proc/locks");
    int held = 0;
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, device;
        fields >> number >> kind >> mode >> access >> pid >> device;
        held += kind == "POSIX" && pid == std::to_string(::getpid()) && device.ends_with(inode);
    }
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
    const int holdersLocks = posixLocksHeldOn(store);
    ASSERT_GT(holdersLocks, 0);
    struct Case {
        const char* what;
        std::function<std::string()> open;
    };
    const Case cases[] = {
        { "another process", [&] { return openInChild(store); } },
        { "another process, through a link to the folder", [&] { return openInChild(dir / "link/mirabo.db"); } },
        { "this process", [&] { return openHere(store); } },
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
    EXPECT_EQ(openHere(store), "") << "killed";
}

} // namespace
} // namespace mirabo
