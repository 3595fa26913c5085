#include "platform/PrivateFolders.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace mirabo {
namespace {

// As mkdtemp: a name that anything holds, a link included, is never used,
// and nothing is made where a link leads.
TEST(PrivateFolders, NeverOneThatIsThereNorWhereALinkLeads)
{
    test::TempDir tmp;
    ASSERT_EQ(::mkdir((tmp / "folder").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((tmp / "folder").c_str(), 0755), 0);
    test::writeFile(tmp / "file", "x");
    ASSERT_EQ(::symlink((tmp / "folder").c_str(), (tmp / "to-folder").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "nowhere").c_str(), (tmp / "dangling").c_str()), 0);
    for (const char* name : { "folder", "file", "to-folder", "dangling" }) {
        errno = 0;
        EXPECT_FALSE(makePrivateFolder(AT_FDCWD, tmp / name).valid()) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    struct stat info { };
    EXPECT_NE(::lstat((tmp / "nowhere").c_str(), &info), 0);
    EXPECT_EQ(::lstat((tmp / "folder").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "an existing folder keeps its mode";
}

} // namespace
} // namespace mirabo
