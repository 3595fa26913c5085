#include "platform/OwnedFolders.h"

#include "support/OwnThread.h"
#include "support/PrivateMounts.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mirabo {
namespace {

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;
constexpr uid_t daemonUser = 1;

constexpr OwnedFolders::Use keeping { "Will not keep data in", "read or replace your data" };

// The refusal, or "" when the folder passes.
std::string verdict(const std::string& folder)
{
    try {
        OwnedFolders::open(folder, keeping);
        return "";
    } catch (const UntrustedFolderError& error) {
        return error.what();
    }
}

// Folders and links of the user (root), of nobody, and of root, in a private
// temporary folder.
class OwnedFoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can give folders to another user";
    }

    std::string folder(const std::string& relative, mode_t mode, uid_t owner = 0, gid_t group = 0)
    {
        const auto path = tmp / relative;
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(::chown(path.c_str(), owner, group), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    }

    std::string link(const std::string& relative, const std::string& target, uid_t owner = 0)
    {
        const auto path = tmp / relative;
        EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
        EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
        return path;
    }

    test::TempDir tmp;
};

std::string refused(const std::string& folder, const std::string& reason)
{
    return "Will not keep data in \"" + folder + "\": " + reason;
}

// What a refusal says of `subject`, a folder of nobody's whose quoted path
// is `quoted`.
std::string nobodys(const std::string& subject, const std::string& quoted, bool open = false)
{
    return subject
        + " belongs to the user nobody, who could read or replace your data. Use a folder of your own, or make it "
          "yours with: sudo chown root: "
        + quoted + (open ? " && chmod go-w " + quoted : "");
}

// The same of a folder of the user's own that `writers` may write in.
std::string writable(const std::string& subject, const std::string& writers, const std::string& mend)
{
    return subject + " can be changed by other users (" + writers
        + "), who could read or replace your data. Close it with: " + mend;
}

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

TEST_F(OwnedFoldersTest, OnlyFoldersNoOtherUserControlsPass)
{
    struct Case {
        const char* what;
        // Makes what the case needs; gives the folder to check and the
        // refusal expected, "" when it passes.
        std::function<std::pair<std::string, std::string>()> make;
    };
    const auto passes = [](const std::string& path) { return std::pair { path, std::string() }; };
    const std::vector<Case> cases {
        { "a folder of one's own", [&] { return passes(folder("own", 0755)); } },
        { "another user's folder",
            [&] {
                const auto theirs = folder("other's", 0700, nobody, nogroup);
                return std::pair { theirs, refused(theirs, nobodys("the folder", "'" + tmp.path() + "/other'\\''s'")) };
            } },
        { "another user's folder open to all",
            [&] {
                const auto theirs = folder("open-theirs", 0777, nobody, nogroup);
                return std::pair { theirs, refused(theirs, nobodys("the folder", quoted(theirs), true)) };
            } },
        { "another user's folder with the sticky bit",
            [&] {
                const auto theirs = folder("sticky-theirs", 01777, nobody, nogroup);
                return std::pair { theirs, refused(theirs, nobodys("the folder", quoted(theirs), true)) };
            } },
        { "a folder anyone may write in",
            [&] {
                const auto open = folder("open", 0777);
                return std::pair { open,
                    refused(open, writable("the folder", "anyone may write in it", "chmod o-w " + quoted(open))) };
            } },
        { "root's folder with the sticky bit", [&] { return passes(folder("sticky", 01777)); } },
        { "a folder on the way that another user owns",
            [&] {
                const auto up = folder("up", 0755, nobody, nogroup);
                const auto down = folder("up/down", 0700);
                return std::pair { down,
                    refused(down, nobodys("the folder \"" + up + "\" on the way to it", quoted(up))) };
            } },
        { "a folder whose group has other members, who may write in it",
            [&] {
                // nobody has the group as their primary group.
                const auto shared = folder("shared", 0770, 0, nogroup);
                return std::pair { shared,
                    refused(shared,
                        writable("the folder", "members of its group \"nogroup\" may write in it",
                            "chmod g-w " + quoted(shared))) };
            } },
        { "a folder anyone and its group's other members may write in",
            [&] {
                const auto shared = folder("all", 0777, 0, nogroup);
                return std::pair { shared,
                    refused(shared, writable("the folder", "anyone may write in it", "chmod go-w " + quoted(shared))) };
            } },
        { "a folder whose group has no member but its user", [&] { return passes(folder("alone", 0770, 0, 0)); } },
        { "another user's link at its place",
            [&] {
                const auto theirs = link("their-link", folder("linked", 0700), nobody);
                return std::pair { theirs,
                    refused(theirs,
                        "the link belongs to the user nobody, who could read or replace your data. Make it yours "
                        "with: sudo chown -h root: "
                            + quoted(theirs)) };
            } },
        { "one's own link to another user's folder",
            [&] {
                const auto theirs = folder("elsewhere", 0700, nobody, nogroup);
                const auto ours = link("to-theirs", theirs);
                return std::pair { ours,
                    refused(ours, nobodys("the folder it leads to, \"" + theirs + "\",", quoted(theirs))) };
            } },
        { "one's own link, relative, to a folder of one's own",
            [&] {
                folder("mine", 0700);
                folder("mine/deep", 0700);
                return passes(link("to-mine", "mine/deep/../deep"));
            } },
        { "one's own link in a folder anyone may write in",
            [&] {
                const auto open = folder("swappable", 0777);
                const auto ours = link("swappable/link", folder("target", 0700));
                return std::pair { ours,
                    refused(ours,
                        writable("the folder \"" + open + "\" on the way to it", "anyone may write in it",
                            "chmod o-w " + quoted(open))) };
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [path, expected] = c.make();
        EXPECT_EQ(verdict(path), expected);
    }
}

// The user is not root here: root's folders pass, and the command that mends
// one of root's needs root.
TEST_F(OwnedFoldersTest, ForAnOrdinaryUserRootsFoldersPassAndTheirMendNeedsRoot)
{
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const auto ours = folder("ours", 0700, nobody, nogroup);
    const auto roots = folder("roots", 0755);
    const auto daemons = folder("daemons", 0700, daemonUser, daemonUser);
    // Root's group is root's own, not this user's.
    const auto open = folder("open", 0777);
    // Others (sync and _apt) have nogroup as their primary group too.
    const auto shared = folder("shared", 0770, nobody, nogroup);
    std::vector<std::string> verdicts;
    test::onThreadOfItsOwn([&] {
        // Raw system calls: glibc's own would change every thread.
        ASSERT_EQ(::syscall(SYS_setgroups, 0, nullptr), 0);
        ASSERT_EQ(::syscall(SYS_setresgid, nogroup, nogroup, nogroup), 0);
        ASSERT_EQ(::syscall(SYS_setresuid, nobody, nobody, nobody), 0);
        for (const auto& path : { ours, roots, daemons, open, shared })
            verdicts.push_back(verdict(path));
    });
    const std::vector<std::string> expected {
        "",
        "",
        refused(daemons,
            "the folder belongs to the user daemon, who could read or replace your data. Use a folder of your own, or "
            "make it yours with: sudo chown nobody: '"
                + daemons + "'"),
        refused(open, writable("the folder", "anyone may write in it", "sudo chmod go-w " + quoted(open))),
        refused(shared,
            writable("the folder", "members of its group \"nogroup\" may write in it", "chmod g-w " + quoted(shared))),
    };
    EXPECT_EQ(verdicts, expected);
}

// The members a group lists in the group database count as much as those
// who have it as their primary group. The database is changed in a mount
// namespace of the checking thread alone.
TEST_F(OwnedFoldersTest, AGroupsListedMembersMayWriteInItsFolders)
{
    const auto shared = folder("shared", 0770, 0, 0);
    const auto groups = tmp / "group";
    struct Case {
        const char* rootGroupLine;
        std::string expected;
    };
    const std::vector<Case> cases {
        { "root:x:0:nobody\n",
            refused(shared,
                writable(
                    "the folder", "members of its group \"root\" may write in it", "chmod g-w " + quoted(shared))) },
        { "root:x:0:root\n", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rootGroupLine);
        test::writeFile(groups, std::string(c.rootGroupLine) + "nogroup:x:65534:\n");
        std::string result;
        const auto unavailable = test::inPrivateMounts([&] {
            ASSERT_EQ(::mount(groups.c_str(), "/etc/group", nullptr, MS_BIND, nullptr), 0);
            result = verdict(shared);
        });
        if (unavailable)
            GTEST_SKIP() << *unavailable;
        EXPECT_EQ(result, c.expected);
    }
}

TEST_F(OwnedFoldersTest, MissingFoldersAreMadeOnlyBelowFoldersThatPass)
{
    const auto theirs = folder("theirs", 0777, nobody, nogroup);
    EXPECT_THROW(OwnedFolders::create(theirs + "/made/deeper", keeping), UntrustedFolderError);
    EXPECT_EQ(::access((theirs + "/made").c_str(), F_OK), -1) << "nothing is made in another user's folder";

    const auto made = tmp / "made/deeper";
    const UniqueFd fd = OwnedFolders::create(made, keeping);
    struct stat byDescriptor { };
    struct stat byName { };
    ASSERT_EQ(::fstat(fd.get(), &byDescriptor), 0);
    ASSERT_EQ(::stat(made.c_str(), &byName), 0);
    EXPECT_EQ(byDescriptor.st_ino, byName.st_ino);
}

} // namespace
} // namespace mirabo
