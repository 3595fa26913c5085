#include "platform/OwnedFolders.h"

#include "support/OwnThread.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mirabo {
namespace {

constexpr uid_t nobody = 65534;

// A folder of nobody's, in a temporary folder that nobody may go through.
class PrivateFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can act as another user";
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    }

    test::TempDir tmp;
    const std::string folder = tmp / "instance";
};

// A process whose effective user is not its real one (started through a
// set-user-ID program, or by a tool that changes only the effective id)
// makes its files as the effective user: its folder, lock and socket are
// its own.
TEST_F(PrivateFolderTest, TheFolderLockAndSocketOfTheEffectiveUserAreItsOwn)
{
    OwnedFolders::PrivateFolder opened;
    OwnedFolders::Lock lock;
    bool ownSocket = false;
    test::onThreadOfItsOwn([&] {
        // Raw system call: glibc's own would change every thread.
        ASSERT_EQ(::syscall(SYS_setresuid, 0, nobody, 0), 0);
        opened = OwnedFolders::openPrivate(folder);
        if (!opened.folder.valid())
            return;
        lock = OwnedFolders::takeLock(opened.folder.get(), "lock");
        const UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (folder + "/socket").c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ownSocket = OwnedFolders::isOwnSocket(opened.folder.get(), "socket");
    });
    EXPECT_EQ(opened.problem, OwnedFolders::PrivateFolder::Problem::none);
    EXPECT_EQ(lock.state, OwnedFolders::LockState::taken);
    EXPECT_TRUE(ownSocket);
}

// Where every lock file made is another user's at once (a file system that
// stamps files with an owner of its own, here a file-system id that is not
// the effective one), the start gives up rather than make and remove the
// file for ever.
TEST_F(PrivateFolderTest, ALockFileThatIsNeverTheUsersIsGivenUp)
{
    const UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(opened.valid());
    // In a child, so that a try that never ends can be ended. It makes
    // system calls only.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::syscall(SYS_setfsuid, nobody);
        const OwnedFolders::Lock lock = OwnedFolders::takeLock(opened.get(), "lock");
        ::_exit(lock.state == OwnedFolders::LockState::failed ? 0 : 1);
    }
    const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    pollfd ended { process.get(), POLLIN, 0 };
    const bool gaveUp = process.valid() && ::poll(&ended, 1, 10000) == 1;
    if (!gaveUp)
        ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(gaveUp) << "the lock was still being tried for";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// As mkdtemp: a name that anything holds, a link included, is never used,
// and nothing is made where a link leads.
TEST(MakePrivate, NeverOneThatIsThereNorWhereALinkLeads)
{
    test::TempDir tmp;
    ASSERT_EQ(::mkdir((tmp / "folder").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((tmp / "folder").c_str(), 0755), 0);
    test::writeFile(tmp / "file", "x");
    ASSERT_EQ(::symlink((tmp / "folder").c_str(), (tmp / "to-folder").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "nowhere").c_str(), (tmp / "dangling").c_str()), 0);
    for (const char* name : { "folder", "file", "to-folder", "dangling" }) {
        errno = 0;
        EXPECT_FALSE(OwnedFolders::makePrivate(AT_FDCWD, tmp / name).valid()) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    struct stat info { };
    EXPECT_NE(::lstat((tmp / "nowhere").c_str(), &info), 0);
    EXPECT_EQ(::lstat((tmp / "folder").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "an existing folder keeps its mode";
}

} // namespace
} // namespace mirabo
