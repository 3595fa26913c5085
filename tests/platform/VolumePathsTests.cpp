/*
 * Tests how paths relate to mounted volumes: reading a mount table, finding the mount that holds a
 * path, naming a volume that is not mounted, building a URL to mount a share again, and mapping a
 * second mount of a share back to the first. Several tests parse one made-up table for the user
 * ann and pass the result on together with the mount bases, so their mounts do not depend on the
 * machine. The last two work on real temporary folders and files.
 */
#include "platform/VolumePaths.h"

#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace mirabo;
using namespace mirabo::VolumePaths;

namespace {

// With these bases the cases below find mounts under /media/ann, /run/media/ann and /mnt, and none
// for a path under /media/bob.
const std::vector<std::string> bases = mountBases("ann");

// A mount table as /proc/self/mountinfo writes it: spaces and tabs in mount
// points as octal escapes, optional fields before the "-".
constexpr const char* mountInfo
    = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 8:17 / /media/ann/My\\040Disk rw,nosuid shared:20 master:3 - exfat /dev/sdb1 rw\n"
      "31 22 0:50 / /media/ann/Projects rw shared:21 - cifs //Ann@NAS/Projects rw,vers=3.0\n"
      "32 22 0:51 / /media/ann/Projects-1 rw shared:22 - cifs //nas/projects rw\n"
      "33 22 0:52 / /mnt/home-server rw - fuse.sshfs ann@server.lan:/srv/data rw,user_id=1000\n"
      "34 22 0:53 / /media/ann/Archive-2 rw - nfs nas:/export/archive rw\n"
      "35 22 0:54 / /media/ann/Docs rw - cifs //nas/docs rw\n"
      "36 22 0:55 / /media/ann/Docs-1 rw - cifs //nas/other rw\n"
      "37 22 0:56 / /media/ann/auto rw - autofs systemd-1 rw\n"
      "38 22 0:57 / /media/ann/auto-1 rw - ext4 systemd-1 rw\n"
      "39 22 8:33 / /run/media/ann/Card rw - vfat /dev/sdc1 rw\n"
      "40 22 8:33 / /run/media/ann/Card-1 rw - vfat /dev/sdc1 rw\n"
      "41 22 0:58 / /media/ann/Media rw - cifs //nas.local/media rw\n"
      "42 22 0:59 / /media/ann/Media-1 rw - cifs //192.168.1.5/media rw\n"
      "43 22 8:49 / /media/ann/Tab\\011Name\\134x rw - ext4 /dev/sdd1 rw\n"
      "a malformed line without separator\n";

} // namespace

TEST(VolumePaths, ParsesMountInfoWithEscapes)
{
    // The text has sixteen lines and gives fifteen mounts, in the table's order: the malformed
    // line is passed over without failing the rest. A Mount is written as mount point, source,
    // type, while the table puts the type before the source.
    const auto mounts = parseMountInfo(mountInfo);
    ASSERT_EQ(mounts.size(), 15u);
    EXPECT_EQ(mounts[0], (Mount { "/", "/dev/sda1", "ext4" }));
    EXPECT_EQ(mounts[1], (Mount { "/media/ann/My Disk", "/dev/sdb1", "exfat" }));
    EXPECT_EQ(mounts[2], (Mount { "/media/ann/Projects", "//Ann@NAS/Projects", "cifs" }));
    EXPECT_EQ(mounts[4], (Mount { "/mnt/home-server", "ann@server.lan:/srv/data", "fuse.sshfs" }));
    // Octal 011 is a tab and 134 is a backslash, so escapes other than the space are decoded too.
    EXPECT_EQ(mounts[14].mountPoint, "/media/ann/Tab\tName\\x");
    EXPECT_TRUE(parseMountInfo("").empty());
}

// Which mount holds a path, and whether the path's volume is missing. The
// missing answers assume nothing under /media/ann exists on this machine.
TEST(VolumePaths, MountHoldingAPathAndMissingVolumes)
{
    // A mount must match whole path components: /media/ann/Projects is a textual prefix of
    // /media/ann/ProjectsX/a but does not hold it, so the answer there is no mount and the missing
    // volume "ProjectsX". A null entry in the table stands for no answer.
    const auto mounts = parseMountInfo(mountInfo);
    struct Case {
        const char* path;
        const char* mountPoint;
        const char* missing;
    };
    const Case cases[] = {
        { "/media/ann/My Disk/Docs/a.pdf", "/media/ann/My Disk", nullptr },
        { "/media/ann/Projects", "/media/ann/Projects", nullptr },
        { "/media/ann/Projects-1/x", "/media/ann/Projects-1", nullptr },
        { "/media/ann/ProjectsX/a", nullptr, "ProjectsX" }, { "/media/ann/My Disk 2/a", nullptr, "My Disk 2" },
        { "/home/ann/a", nullptr, nullptr }, // the root mount is no volume
        { "/mnt/home-server/x", "/mnt/home-server", nullptr },
        { "/run/media/ann/Card/DCIM", "/run/media/ann/Card", nullptr },
        { "/run/media/ann/Camera/DCIM", nullptr, "Camera" },
        { "/media/bob/Backup/x", nullptr, nullptr }, // another user's base
    };
    for (const auto& c : cases) {
        const auto found = mount(c.path, mounts, bases);
        // Both sides become optional strings, so that "no mount" can be compared like any other
        // answer.
        EXPECT_EQ(found ? std::optional(found->mountPoint) : std::nullopt,
            c.mountPoint ? std::optional<std::string>(c.mountPoint) : std::nullopt)
            << c.path;
        EXPECT_EQ(
            unmountedVolume(c.path, mounts, bases), c.missing ? std::optional<std::string>(c.missing) : std::nullopt)
            << c.path;
    }
}

TEST(VolumePaths, RemountURLsFromSources)
{
    struct Case {
        Mount mount;
        std::optional<RemountURL> expected;
    };
    // The URL scheme follows the file system type, except for plain fuse, where the source is
    // itself a URL and also gives the port, 8443. A user name in front of the host is dropped, the
    // host keeps its case, and an IPv6 host keeps its brackets. A local device or an autofs
    // trigger gives no URL.
    const Case cases[] = {
        { { "/m/a", "//Ann@NAS/Projects", "cifs" }, RemountURL { "smb", "NAS", std::nullopt, "/Projects" } },
        { { "/m/b", "nas:/export/archive", "nfs" }, RemountURL { "nfs", "nas", std::nullopt, "/export/archive" } },
        { { "/m/c", "[fe80::1]:/x", "nfs4" }, RemountURL { "nfs", "[fe80::1]", std::nullopt, "/x" } },
        { { "/m/d", "ann@server.lan:/srv/data", "fuse.sshfs" },
            RemountURL { "sftp", "server.lan", std::nullopt, "/srv/data" } },
        { { "/m/e", "https://dav.example.com:8443/files/", "fuse" },
            RemountURL { "https", "dav.example.com", 8443, "/files/" } },
        { { "/m/f", "/dev/sdb1", "ext4" }, std::nullopt },
        { { "/m/g", "systemd-1", "autofs" }, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(remountURL(c.mount), c.expected) << c.mount.source;
}

TEST(VolumePaths, ShareServerAndSourceComparisons)
{
    // For smb, case and a closing slash make no difference, so /Share/ on NAS is /share on nas. An
    // nfs path is compared with its case. A port on one side alone makes two servers.
    const RemountURL smbUpper { "smb", "NAS", std::nullopt, "/Share/" };
    const RemountURL smbLower { "SMB", "nas", std::nullopt, "/share" };
    const RemountURL nfsUpper { "nfs", "nas", std::nullopt, "/Export" };
    const RemountURL nfsLower { "nfs", "nas", std::nullopt, "/export" };
    const RemountURL withPort { "smb", "nas", 4445, "/share" };
    EXPECT_TRUE(sameShare(smbUpper, smbLower));
    EXPECT_FALSE(sameShare(nfsUpper, nfsLower));
    EXPECT_FALSE(sameShare(smbLower, nfsLower));
    EXPECT_TRUE(sameServer(smbUpper, smbLower));
    EXPECT_FALSE(sameServer(smbLower, withPort));

    // Sources that begin with two slashes compare without case and without the user name; device
    // paths compare exactly.
    const std::tuple<const char*, const char*, bool> sources[] = {
        { "//ann@Server/Share", "//server/share", true },
        { "//ann@server", "//SERVER", true },
        { "//server/a@b", "//server/A@B", true }, // an at sign after the first "/" is no user name
        { "/dev/sdb1", "/dev/SDB1", false },
        { "/dev/sdb1", "/dev/sdb1", true },
    };
    for (const auto& [a, b, same] : sources)
        EXPECT_EQ(sameSource(a, b), same) << a << " / " << b;
}

TEST(VolumePaths, CanonicalMapsSecondMounts)
{
    const auto mounts = parseMountInfo(mountInfo);
    // The two Media mounts reach one share under two host names; only
    // their files tell whether they are the same.
    bool sameFiles = true;
    // Stands in for the file system. Media-1 is two characters longer than Media, so taking 2 off
    // gives both paths the same number: 20 - 2 = 18 for /media/ann/Media-1/a and 18 for
    // /media/ann/Media/a. The second value then decides: 1.0 for both while sameFiles is true,
    // otherwise 2.0 for the second mount.
    const IdentityLookup identity = [&](const std::string& path) -> std::optional<ItemIdentity> {
        const bool viaSecond = path.find("Media-1") != std::string::npos;
        return ItemIdentity { path.size() - (viaSecond ? 2 : 0), sameFiles || !viaSecond ? 1.0 : 2.0 };
    };
    // Projects-1 maps to Projects because their sources differ merely in case and user name. A
    // path that is mapped also comes back normalized, while one that is not comes back exactly as
    // given, double slash included.
    const std::pair<const char*, const char*> cases[] = {
        { "/media/ann/Projects-1/Q3/report.pdf", "/media/ann/Projects/Q3/report.pdf" },
        { "/media/ann/Projects-1", "/media/ann/Projects" },
        { "/media/ann/Projects-1/./Q3/../Q4/", "/media/ann/Projects/Q4" },
        { "/media/ann/Archive-2//a", "/media/ann/Archive-2//a" }, // no base mount: unchanged, as passed
        { "/media/ann/Docs-1/a", "/media/ann/Docs-1/a" }, // other share of the same server
        { "/media/ann/auto-1/x", "/media/ann/auto-1/x" }, // the autofs trigger is no base
        { "/run/media/ann/Card-1/DCIM", "/run/media/ann/Card/DCIM" }, // same device, no URLs
        { "/media/ann/Media-1/a", "/media/ann/Media/a" },
        { "/home/ann/Projects-1", "/home/ann/Projects-1" },
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(canonical(path, mounts, bases, {}, identity), expected) << path;

    // The lookup holds this flag by reference, so the same path now gets a different identity and
    // has to stay as it is.
    sameFiles = false;
    EXPECT_EQ(canonical("/media/ann/Media-1/a", mounts, bases, {}, identity), "/media/ann/Media-1/a");
}

TEST(VolumePaths, UnmountedVolumeOnRealFolders)
{
    test::TempDir root;
    const std::string base = root / "media";
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/Plain").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/My Disk").c_str(), 0755), 0);
    // A folder without write permission stands for a mount point left behind with nothing mounted
    // on it: the ordinary user cannot write there, so its volume counts as missing, while the
    // writable Plain does not.
    ASSERT_EQ(mkdir((base + "/Locked").c_str(), 0555), 0);
    ASSERT_EQ(symlink("/", (base + "/Link").c_str()), 0);
    // Only "My Disk" is listed as mounted. The path is that of the real folder, with its space
    // escaped as the table requires.
    const auto mounts = parseMountInfo("50 22 0:60 / " + base + "/My\\040Disk rw - exfat /dev/sdb1 rw\n");
    const std::vector<std::string> testBases { base };

    // A name that does not exist under the base is a missing volume, also when the path reaches it
    // through dots. The base itself and paths outside it name no volume, and a link that leads to
    // an existing folder is not missing.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        { base + "/Backup/Photos", "Backup" },
        { base + "/Backup", "Backup" },
        { base + "/./Backup/../Backup/x", "Backup" },
        { base + "/My Disk/Inbox", std::nullopt },
        { base + "/Link/Inbox", std::nullopt },
        { base + "/Plain/Inbox", std::nullopt },
        { base + "/Locked/Inbox", "Locked" },
        { base, std::nullopt },
        { root / "elsewhere/Backup/x", std::nullopt },
    };
    // Root may write into a read-only folder; the user this is for may not.
    test::runAsOrdinaryUser([&] {
        for (const auto& [path, expected] : cases)
            EXPECT_EQ(unmountedVolume(path, mounts, testBases), expected) << path;
    });
}

TEST(VolumePaths, ItemIdentityOfHardLinks)
{
    test::TempDir root;
    test::writeFile(root / "a", "x");
    ASSERT_EQ(link((root / "a").c_str(), (root / "b").c_str()), 0);
    EXPECT_FALSE(itemIdentity(root / "missing"));
    const auto a = itemIdentity(root / "a");
    // An item that exists can still have no identity, so the comparison below is skipped rather
    // than failed.
    if (!a)
        GTEST_SKIP() << "this file system records no birth time";
    // A hard link is a second name of the same file, so both names must give one identity. Since a
    // holds a value here, an empty answer for b fails as well.
    EXPECT_EQ(a, itemIdentity(root / "b"));
}
