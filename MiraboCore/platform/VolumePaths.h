#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirabo::VolumePaths {

// Facts about mounted volumes. Removable disks and network shares appear
// under the mount bases (/media/$USER, /run/media/$USER, /mnt); the volume
// name is the mount point's last component. Nothing here throws: a failed
// system call is simply missing information.

struct Mount {
    std::string mountPoint;
    // A device path, or for a network share "//[user@]server/share",
    // "server:/export" (NFS), "[user@]host:path" (sshfs) or a URL (davfs).
    std::string source;
    std::string fileSystem;

    friend bool operator==(const Mount&, const Mount&) = default;
};

// Tells whether two paths lead to the same file.
struct ItemIdentity {
    uint64_t fileId = 0;
    double created = 0; // birth time, seconds since 1970

    friend bool operator==(const ItemIdentity&, const ItemIdentity&) = default;
};

// Where a network share can be reached again: scheme, server and location.
struct RemountURL {
    std::string scheme;
    std::optional<std::string> host;
    std::optional<int> port;
    std::string path;

    friend bool operator==(const RemountURL&, const RemountURL&) = default;
};

// The mounts listed by a mountinfo text (the format of /proc/self/mountinfo),
// in its order, with the kernel's octal escapes (\040 for a space, ...)
// decoded. Malformed lines are skipped.
std::vector<Mount> parseMountInfo(std::string_view text);

// The mounts of this process's mount namespace; empty when unreadable.
std::vector<Mount> currentMounts();

// /media/<user>, /run/media/<user> and /mnt.
std::vector<std::string> mountBases(std::string_view userName);
// The bases for the current user ($USER, else the password database).
std::vector<std::string> mountBases();

// The mount under a mount base holding `path` (equal to its mount point or
// below it); the longest mount point wins, the first of equals.
std::optional<Mount> mount(
    const std::string& path, const std::vector<Mount>& mounts, const std::vector<std::string>& bases);

// Whether `path` lies below one of the mount bases: only there can a path's
// volume be missing, so the mount table need not be read for any other.
bool isBelowMountBase(const std::string& path, const std::vector<std::string>& bases);

// The name of the volume that `path` lies on when that volume is not
// mounted: the path is below a mount base, nothing is mounted at the
// volume folder, and that folder is neither a symbolic link nor a writable
// folder (a plain folder that merely sits in a mount base is no volume).
std::optional<std::string> unmountedVolume(
    const std::string& path, const std::vector<Mount>& mounts, const std::vector<std::string>& bases);

// The network location a mount stands for; none for local disks.
std::optional<RemountURL> remountURL(const Mount& mount);

// The inode and birth time of `path`, following links; none without a
// birth time.
std::optional<ItemIdentity> itemIdentity(const std::string& path);

bool sameShare(const RemountURL& a, const RemountURL& b);
bool sameServer(const RemountURL& a, const RemountURL& b);
bool sameSource(std::string_view a, std::string_view b);

using RemountLookup = std::function<std::optional<RemountURL>(const Mount&)>;
using IdentityLookup = std::function<std::optional<ItemIdentity>(const std::string&)>;

// Maps a path on a second mount of a share ("Projects-1") back to the
// share's usual mount point ("Projects"), so that a folder chosen through
// the second mount keeps matching. Returns `path` exactly as passed when
// nothing maps. Empty lookups mean remountURL() and itemIdentity().
std::string canonical(const std::string& path, const std::vector<Mount>& mounts, const std::vector<std::string>& bases,
    const RemountLookup& remount = {}, const IdentityLookup& identity = {});

} // namespace mirabo::VolumePaths
