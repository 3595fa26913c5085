#pragma once

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace mirabo::test {

// A folder that TMPDIR may name, and the folder it leads to.
struct TemporaryFolder {
    std::string what;
    std::string path;
    std::string target;
};

// The kinds of temporary folder a private folder is made in, inside `tmp`:
// a plain one, a link to one, one of root's open to all with the sticky bit
// (as /tmp is) and, when the test runs as root, another user's open to all.
inline std::vector<TemporaryFolder> temporaryFolderKinds(const TempDir& tmp)
{
    const auto folder = [&](const std::string& name, mode_t mode, uid_t owner) {
        const auto path = tmp / name;
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        if (owner != ::geteuid()) {
            EXPECT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
        }
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    std::vector<TemporaryFolder> kinds;
    kinds.push_back({ "a folder of one's own", folder("own", 0700, ::geteuid()), tmp / "own" });
    const auto target = folder("target", 0700, ::geteuid());
    EXPECT_EQ(::symlink(target.c_str(), (tmp / "link").c_str()), 0);
    kinds.push_back({ "a link to a folder", tmp / "link", target });
    if (::geteuid() == 0) {
        kinds.push_back({ "root's folder open to all", folder("sticky", 01777, 0), tmp / "sticky" });
        kinds.push_back({ "another user's folder open to all", folder("theirs", 0777, 65534), tmp / "theirs" });
    }
    return kinds;
}

// `made` is a folder of the user's own, private whatever the umask, made in
// `in` itself (not through a link at its own name).
inline void expectPrivateFolderIn(const std::string& made, const std::string& in)
{
    struct stat info { };
    ASSERT_EQ(::lstat(made.c_str(), &info), 0) << made;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << made;
    EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
    EXPECT_EQ(info.st_uid, ::geteuid()) << made;
    char parent[PATH_MAX];
    char expected[PATH_MAX];
    const auto slash = made.rfind('/');
    ASSERT_TRUE(::realpath(made.substr(0, slash).c_str(), parent)) << made;
    ASSERT_TRUE(::realpath(in.c_str(), expected)) << in;
    EXPECT_EQ(std::string(parent), std::string(expected)) << made;
}

} // namespace mirabo::test
