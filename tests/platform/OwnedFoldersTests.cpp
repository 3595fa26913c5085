#include "platform/OwnedFolders.h"

#include "support/OwnThread.h"
#include "support/PrivateMounts.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <endian.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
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

// What a refusal says of `subject`, a folder of nobody's: never to make it
// the user's, as what they left in it would then pass for the user's own,
// nor to have it removed, as it is not the user's to have removed.
std::string nobodys(const std::string& subject)
{
    return subject + " belongs to the user nobody, who could read or replace your data. Use a folder of your own.";
}

// The same of an item on the way.
std::string elsewhere(const std::string& subject)
{
    return subject
        + " belongs to the user nobody, who could read or replace your data. Use a folder of your own "
          "elsewhere.";
}

// The same of a folder of the user's own that `writers` may write in.
std::string writable(const std::string& subject, const std::string& writers, const std::string& mend)
{
    return subject + " can be changed by other users (" + writers
        + "), who could read or replace your data. What other users left in it is not used. Close it with: " + mend;
}

std::string anyones(const std::string& subject, const std::string& mend)
{
    return subject + " can be changed by other users (anyone may write in it), who could read or replace your data. "
        + mend;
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
                return std::pair { theirs, refused(theirs, nobodys("the folder")) };
            } },
        { "another user's folder open to all",
            [&] {
                const auto theirs = folder("open-theirs", 0777, nobody, nogroup);
                return std::pair { theirs, refused(theirs, nobodys("the folder")) };
            } },
        { "another user's folder with the sticky bit",
            [&] {
                const auto theirs = folder("sticky-theirs", 01777, nobody, nogroup);
                return std::pair { theirs, refused(theirs, nobodys("the folder")) };
            } },
        { "a folder anyone may write in",
            [&] {
                const auto open = folder("open", 0777);
                return std::pair { open,
                    refused(open, writable("the folder", "anyone may write in it", "chmod o-w " + quoted(open))) };
            } },
        // Anyone may put a file there under a name that what is kept there
        // would take, and nobody but root could close it.
        { "root's folder with the sticky bit",
            [&] {
                const auto sticky = folder("sticky", 01777);
                return std::pair { sticky, refused(sticky, anyones("the folder", "Use a folder of your own.")) };
            } },
        { "one's own link to root's folder with the sticky bit",
            [&] {
                const auto sticky = folder("sticky-linked", 01777);
                const auto ours = link("to-sticky", sticky);
                return std::pair { ours,
                    refused(
                        ours, anyones("the folder it leads to, \"" + sticky + "\",", "Use a folder of your own.")) };
            } },
        { "one's own link that climbs back to root's folder with the sticky bit",
            [&] {
                const auto sticky = folder("sticky-climbed", 01777);
                folder("sticky-climbed/below", 0700);
                const auto ours = link("climbing", sticky + "/below/..");
                return std::pair { ours,
                    refused(
                        ours, anyones("the folder it leads to, \"" + sticky + "\",", "Use a folder of your own.")) };
            } },
        { "a folder on the way with the sticky bit, of root's",
            [&] {
                folder("sticky-above", 01777);
                return passes(folder("sticky-above/own", 0700));
            } },
        // The folder above may be one shared by other users too, such as a
        // folder of home folders: no mend takes it from them.
        { "a folder on the way that another user owns",
            [&] {
                const auto up = folder("up", 0755, nobody, nogroup);
                const auto down = folder("up/down", 0700);
                return std::pair { down, refused(down, elsewhere("the folder \"" + up + "\" on the way to it")) };
            } },
        { "another user's link on the way",
            [&] {
                folder("real", 0700);
                const auto theirs = link("linked-up", tmp / "real", nobody);
                return std::pair { theirs + "/down",
                    refused(theirs + "/down", elsewhere("the link \"" + theirs + "\" on the way to it")) };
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
                        "the link belongs to the user nobody, who could read or replace your data. Use a folder of "
                        "your own.") };
            } },
        { "one's own link to another user's folder",
            [&] {
                const auto theirs = folder("elsewhere", 0700, nobody, nogroup);
                const auto ours = link("to-theirs", theirs);
                return std::pair { ours, refused(ours, nobodys("the folder it leads to, \"" + theirs + "\",")) };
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

// One entry of an access control list.
struct AccessEntry {
    unsigned tag;
    unsigned permissions;
    unsigned id = static_cast<unsigned>(ACL_UNDEFINED_ID);
};

// Sets the access control list of `path` as setfacl does, through its
// extended attribute; the kernel makes the group bits of the mode its mask.
void setAccessList(const std::string& path, const std::vector<AccessEntry>& entries)
{
    const posix_acl_xattr_header header { htole32(POSIX_ACL_XATTR_VERSION) };
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    for (const auto& entry : entries) {
        const posix_acl_xattr_entry raw { htole16(entry.tag), htole16(entry.permissions), htole32(entry.id) };
        bytes.append(reinterpret_cast<const char*>(&raw), sizeof raw);
    }
    ASSERT_EQ(::setxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0), 0)
        << path << ": " << std::strerror(errno);
}

// The user is not root here: root's folders pass, and the command that mends
// one of root's needs root. Root is never another user: a group with no
// other member but root, or an access control list entry for root, lets
// nobody else in.
TEST_F(OwnedFoldersTest, ForAnOrdinaryUserRootsFoldersPassAndTheirMendNeedsRoot)
{
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const auto ours = folder("ours", 0700, nobody, nogroup);
    const auto roots = folder("roots", 0755);
    const auto daemons = folder("daemons", 0700, daemonUser, daemonUser);
    // Root's group has root alone: only its bits for all count.
    const auto open = folder("open", 0777);
    const auto rootsGroup = folder("roots-group", 0775);
    const auto pastRootsGroup = folder("roots-group/mine", 0700, nobody, nogroup);
    const auto listingRoot = folder("listing-root", 0770, nobody, nogroup);
    constexpr unsigned all = ACL_READ | ACL_WRITE | ACL_EXECUTE;
    setAccessList(listingRoot,
        { { ACL_USER_OBJ, all }, { ACL_USER, all, 0 }, { ACL_GROUP_OBJ, 0 }, { ACL_GROUP, all, 0 }, { ACL_MASK, all },
            { ACL_OTHER, 0 } });
    // Others (sync and _apt) have nogroup as their primary group too.
    const auto shared = folder("shared", 0770, nobody, nogroup);
    const auto underOpen = folder("open/mine", 0700, nobody, nogroup);
    std::vector<std::string> verdicts;
    test::onThreadOfItsOwn([&] {
        // Raw system calls: glibc's own would change every thread.
        ASSERT_EQ(::syscall(SYS_setgroups, 0, nullptr), 0);
        ASSERT_EQ(::syscall(SYS_setresgid, nogroup, nogroup, nogroup), 0);
        ASSERT_EQ(::syscall(SYS_setresuid, nobody, nobody, nobody), 0);
        for (const auto& path :
            { ours, roots, daemons, open, shared, underOpen, rootsGroup, pastRootsGroup, listingRoot })
            verdicts.push_back(verdict(path));
    });
    const std::vector<std::string> expected {
        "",
        "",
        refused(daemons,
            "the folder belongs to the user daemon, who could read or replace your data. Use a folder of your own."),
        refused(open, writable("the folder", "anyone may write in it", "sudo chmod o-w " + quoted(open))),
        refused(shared,
            writable("the folder", "members of its group \"nogroup\" may write in it", "chmod g-w " + quoted(shared))),
        refused(underOpen,
            anyones("the folder \"" + open + "\" on the way to it",
                "Use a folder elsewhere, or close it with: sudo chmod o-w " + quoted(open))),
        "",
        "",
        "",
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

// A user or group named in an access control list has what its entry gives,
// within the mask, whatever the mode's group bits show.
TEST_F(OwnedFoldersTest, UsersAndGroupsAnAccessListLetsWriteCountAsOthers)
{
    constexpr unsigned all = ACL_READ | ACL_WRITE | ACL_EXECUTE;
    constexpr unsigned look = ACL_READ | ACL_EXECUTE;
    // The owner, the owning group and the rest around the named entries, in
    // the order the kernel wants them.
    const auto list
        = [](std::vector<AccessEntry> users, unsigned owningGroup, std::vector<AccessEntry> groups, unsigned mask) {
              std::vector<AccessEntry> entries { { ACL_USER_OBJ, all } };
              entries.insert(entries.end(), users.begin(), users.end());
              entries.push_back({ ACL_GROUP_OBJ, owningGroup });
              entries.insert(entries.end(), groups.begin(), groups.end());
              entries.push_back({ ACL_MASK, mask });
              entries.push_back({ ACL_OTHER, 0 });
              return entries;
          };
    const auto writers = [&](const std::string& subject, const std::string& path, const std::string& who) {
        return refused(path, writable(subject, who, "chmod g-w " + quoted(path)));
    };
    const std::string nobodyMay = "its access control list lets the user nobody write in it";
    struct Case {
        const char* what;
        gid_t group;
        std::vector<AccessEntry> entries;
        // Given the folder; "" when it passes.
        std::function<std::string(const std::string& path)> expected;
    };
    const auto passes = [](const std::string&) { return std::string(); };
    const std::vector<Case> cases {
        { "another user named with write", 0, list({ { ACL_USER, all, nobody } }, look, {}, all),
            [&](const std::string& path) { return writers("the folder", path, nobodyMay); } },
        { "another user named to look only", 0, list({ { ACL_USER, look, nobody } }, look, {}, look), passes },
        { "another user named with write that the mask takes", 0, list({ { ACL_USER, all, nobody } }, look, {}, look),
            passes },
        { "the user named with write", 0, list({ { ACL_USER, all, 0 } }, look, {}, all), passes },
        { "a group named with write that has other members", 0, list({}, look, { { ACL_GROUP, all, nogroup } }, all),
            [&](const std::string& path) {
                return writers(
                    "the folder", path, "its access control list lets members of the group \"nogroup\" write in it");
            } },
        { "a group named with write that has no member but the user", 0, list({}, look, { { ACL_GROUP, all, 0 } }, all),
            passes },
        { "the owning group, with other members, given write by its entry", nogroup, list({}, all, {}, all),
            [&](const std::string& path) {
                return writers("the folder", path, "members of its group \"nogroup\" may write in it");
            } },
        // The mode shows its group write, which is the mask's: the user's
        // own entry needs it, the owning group does not have it.
        { "the user named with write, the owning group with other members without", nogroup,
            list({ { ACL_USER, all, 0 } }, look, {}, all), passes },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = folder("listed-" + std::to_string(index++), 0750, 0, c.group);
        setAccessList(path, c.entries);
        EXPECT_EQ(verdict(path), c.expected(path));
    }

    // On the way as much as the folder itself.
    const auto above = folder("listed-above", 0755);
    const auto below = folder("listed-above/below", 0700);
    setAccessList(above, list({ { ACL_USER, all, nobody } }, look, {}, all));
    EXPECT_EQ(verdict(below),
        refused(
            below, writable("the folder \"" + above + "\" on the way to it", nobodyMay, "chmod g-w " + quoted(above))));
}

// A link whose target is not there, such as a folder on a disk that is not
// connected, gets nothing made where it leads: a new, empty folder there
// would stand in for all the disk holds. The path as given is still made.
TEST_F(OwnedFoldersTest, NothingIsMadeWhereALinkLeadsThatIsNotThere)
{
    const auto notThere = [](const std::string& given, const std::string& link, const std::string& target) {
        return "Couldn't create the folder \"" + given + "\": the link \"" + link + "\" leads to \"" + target
            + "\", which is not there. Connect the disk it is on, or remove the link.";
    };
    const auto disk = tmp / "disk/mirabo";
    const auto atItsPlace = link("store", disk);
    const auto relative = link("home", "mnt/home");
    struct Case {
        const char* what;
        std::string given;
        std::string expected;
    };
    const std::vector<Case> cases {
        { "a link at the folder's place", atItsPlace, notThere(atItsPlace, atItsPlace, disk) },
        { "a relative link on the way", relative + "/data/store",
            notThere(relative + "/data/store", relative, "mnt/home") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        try {
            OwnedFolders::create(c.given, keeping);
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.expected);
    }
    EXPECT_FALSE(std::filesystem::exists(tmp / "disk"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "mnt"));

    folder("there", 0700);
    const auto linked = link("linked", tmp / "there");
    OwnedFolders::create(linked + "/made/deeper", keeping);
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "there/made/deeper"));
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

namespace mirabo {
namespace {

// Inside a user namespace that leaves root unmapped, as unshare -c does for
// an ordinary user, root's folders show as nobody's: no folder passes, and
// the refusal says why rather than offer a mend that cannot work.
TEST_F(OwnedFoldersTest, WhereRootsFoldersShowAsAnotherUsersTheRefusalSaysSo)
{
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const auto daemons = folder("daemons", 0700, daemonUser, daemonUser);
    int result[2];
    ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(result[0]);
        const auto write = [](const std::string& path, const std::string& text) {
            const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
            return file.valid() && ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
        };
        std::string said = "skip: ";
        const auto failed = [&](const char* step) {
            said += std::string(step) + ": " + std::strerror(errno);
            return false;
        };
        if ((::setgroups(0, nullptr) == 0 && ::setresgid(daemonUser, daemonUser, daemonUser) == 0
                && ::setresuid(daemonUser, daemonUser, daemonUser) == 0
                // A process whose ids changed may not write its own id maps.
                && ::prctl(PR_SET_DUMPABLE, 1) == 0)
            || failed("become another user")) {
            if ((::unshare(CLONE_NEWUSER) == 0 && write("/proc/self/uid_map", "1 1 1")
                    && write("/proc/self/setgroups", "deny") && write("/proc/self/gid_map", "1 1 1"))
                || failed("no user namespace"))
                said = verdict(daemons);
        }
        said = verdict(daemons);
        [[maybe_unused]] const auto written = ::write(result[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(result[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(result[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(got));
    ::close(result[0]);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    if (said.starts_with("skip: "))
        GTEST_SKIP() << said;
    EXPECT_EQ(said,
        refused(daemons,
            "the folder \"/\" on the way to it belongs to a user that this user namespace does not map (shown as "
            "nobody), who could read or replace your data. Root's folders show so inside a sandbox such as unshare -c: "
            "start it outside the sandbox."));
}

constexpr OwnedFolders::Use keepingFiles { "Will not use", "read or replace your data" };

// A file Mirabo keeps in a folder that passed is taken as ssh takes
// authorized_keys: only the user's, closed to others, never through a link.
// What another user left there is never opened: a file that holds nothing of
// the user's is made anew, one that may hold data stops the start.
TEST_F(OwnedFoldersTest, OnlyTheUsersOwnClosedFilesAreOpenedInAFolder)
{
    const auto keptIn = folder("kept", 0700);
    const UniqueFd kept(::open(keptIn.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(kept.valid());
    const auto file = [&](const std::string& name, mode_t mode, uid_t owner, gid_t group = 0) {
        const auto path = keptIn + "/" + name;
        test::writeFile(path, "left there");
        EXPECT_EQ(::chown(path.c_str(), owner, group), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    const auto refusedFile
        = [](const std::string& path, const std::string& reason) { return "Will not use \"" + path + "\": " + reason; };
    // The user's own file that others may write, as `who` says.
    const auto othersMay = [&](const std::string& path, const std::string& who, const std::string& bits) {
        return refusedFile(path,
            "the file can be changed by other users (" + who
                + "), who could read or replace your data. Close it with: chmod " + bits + " " + quoted(path));
    };
    using OwnedFolders::Keeps;
    struct Case {
        const char* what;
        const char* name;
        Keeps keeps;
        // Makes what the case needs; gives the refusal expected, "" when the
        // file is opened.
        std::function<std::string(const std::string& path)> make;
        // What the file holds once opened.
        const char* holds = "";
    };
    const std::vector<Case> cases {
        { "missing", "missing", Keeps::data, [](const std::string&) { return std::string(); } },
        { "the user's own, closed", "own", Keeps::data,
            [&](const std::string&) {
                file("own", 0640, 0);
                return std::string();
            },
            "left there" },
        { "another user's lock", "their-lock", Keeps::nothingOfTheUsers,
            [&](const std::string&) {
                file("their-lock", 0666, nobody, nogroup);
                return std::string();
            } },
        { "another user's link where a lock goes", "their-link-lock", Keeps::nothingOfTheUsers,
            [&](const std::string&) {
                link("kept/their-link-lock", file("lock-target", 0600, 0), nobody);
                return std::string();
            } },
        { "another user's data", "their-data", Keeps::data,
            [&](const std::string& path) {
                file("their-data", 0666, nobody, nogroup);
                return refusedFile(path,
                    "the file belongs to the user nobody, who could read or replace your data. It is not yours: move "
                    "it "
                    "aside with: mv "
                        + quoted(path) + " " + quoted(path + ".not-yours"));
            } },
        { "the user's own, that anyone may write", "open", Keeps::data,
            [&](const std::string& path) {
                file("open", 0666, 0);
                return othersMay(path, "anyone may write in it", "o-w");
            } },
        { "the user's own lock, that its group's other members may write", "shared-lock", Keeps::nothingOfTheUsers,
            [&](const std::string& path) {
                file("shared-lock", 0660, 0, nogroup);
                return othersMay(path, "members of its group \"nogroup\" may write in it", "g-w");
            } },
        { "the user's own, that its access control list lets another user write", "listed", Keeps::data,
            [&](const std::string& path) {
                file("listed", 0600, 0);
                constexpr unsigned all = ACL_READ | ACL_WRITE | ACL_EXECUTE;
                setAccessList(path,
                    { { ACL_USER_OBJ, all }, { ACL_USER, ACL_WRITE, nobody }, { ACL_GROUP_OBJ, 0 },
                        { ACL_MASK, ACL_WRITE }, { ACL_OTHER, 0 } });
                return othersMay(path, "its access control list lets the user nobody write in it", "g-w");
            } },
        { "another user's link where data goes", "their-link", Keeps::data,
            [&](const std::string& path) {
                const auto target = file("their-target", 0600, 0);
                link("kept/their-link", target, nobody);
                return refusedFile(path,
                    "the link there, to \"" + target
                        + "\", belongs to the user nobody, who could read or replace your data. It is not yours: "
                          "move it aside with: mv "
                        + quoted(path) + " " + quoted(path + ".not-yours"));
            } },
        { "the user's own link", "own-link", Keeps::nothingOfTheUsers,
            [&](const std::string& path) {
                link("kept/own-link", "own-target");
                return refusedFile(path,
                    "the link there, to \"own-target\", belongs to you, and a file kept here is never opened through a "
                    "link. Put the file itself in its place, or remove the link with: rm "
                        + quoted(path));
            } },
        // Another name of a file, here of the team's (whose members may
        // link it wherever they may write): nothing is written through it,
        // nor is that file's mode changed.
        { "another name of a team's file, where data goes", "linked-data", Keeps::data,
            [&](const std::string& path) {
                EXPECT_EQ(::link(file("team-data", 0660, 0, nogroup).c_str(), path.c_str()), 0);
                return refusedFile(path,
                    "the file has 2 names (hard links), and what Mirabo writes here would change the file behind "
                    "the others. Move this name aside with: mv "
                        + quoted(path) + " " + quoted(path + ".linked"));
            } },
        { "another name of a team's file, where a lock goes", "linked-lock", Keeps::lock,
            [&](const std::string& path) {
                EXPECT_EQ(::link(file("team-lock", 0660, 0, nogroup).c_str(), path.c_str()), 0);
                return std::string();
            } },
        { "another name of a file of the user's, where shared memory goes", "linked-memory", Keeps::nothingOfTheUsers,
            [&](const std::string& path) {
                EXPECT_EQ(::link(file("own-memory", 0600, 0).c_str(), path.c_str()), 0);
                return std::string();
            } },
        { "the user's own lock, that others may open", "readable-lock", Keeps::lock,
            [&](const std::string&) {
                file("readable-lock", 0644, 0);
                return std::string();
            } },
        { "the store, with another name in a backup made of hard links", "linked-store", Keeps::store,
            [&](const std::string& path) {
                EXPECT_EQ(::link(file("backup", 0600, 0).c_str(), path.c_str()), 0);
                return std::string();
            },
            "left there" },
        // Opening one would wait for a writer that never comes.
        { "a named pipe", "pipe", Keeps::data,
            [&](const std::string& path) {
                EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                return refusedFile(path,
                    "the named pipe there belongs to you and is not a file. Move it aside with: mv " + quoted(path)
                        + " " + quoted(path + ".aside"));
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = keptIn + "/" + c.name;
        const auto expected = c.make(path);
        std::string message;
        UniqueFd opened;
        try {
            opened = OwnedFolders::openKept(kept.get(), c.name, { path, c.keeps, O_RDWR, true }, keepingFiles);
        } catch (const UntrustedFolderError& error) {
            message = error.what();
        }
        EXPECT_EQ(message, expected);
        struct stat status { };
        if (!expected.empty()) {
            EXPECT_FALSE(opened.valid());
            continue;
        }
        ASSERT_TRUE(opened.valid());
        ASSERT_EQ(::fstat(opened.get(), &status), 0);
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        char bytes[32] {};
        EXPECT_EQ(std::string(bytes, static_cast<size_t>(::pread(opened.get(), bytes, sizeof bytes, 0))), c.holds);
        struct stat named { };
        ASSERT_EQ(::lstat(path.c_str(), &named), 0);
        EXPECT_EQ(named.st_ino, status.st_ino) << "the file opened is the one at the name";
        if (*c.holds == 0) {
            EXPECT_EQ(status.st_mode & 07777, 0600u) << "made anew";
            EXPECT_EQ(status.st_nlink, 1u) << "made anew";
        }
    }
}

} // namespace
} // namespace mirabo
