#include "engine/FileReadiness.h"

#include "model/Time.h"
#include "platform/FileStatus.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace mirabo {
namespace {

// The kernel's own seconds and nanoseconds, kept apart rather than turned
// into a clock time: the fingerprint must be exact for any stored time,
// including dates beyond the range of a nanosecond clock.
struct ItemStatus {
    mode_t mode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    std::optional<int64_t> birthSeconds;

    bool isBusyBorn() const { return birthSeconds && FileReadiness::isBusyBirthTime(*birthSeconds); }
};

ItemStatus statusOf(const struct statx& info)
{
    ItemStatus status;
    status.mode = info.stx_mode;
    status.size = static_cast<int64_t>(info.stx_size);
    status.modifiedSeconds = info.stx_mtime.tv_sec;
    status.modifiedNanoseconds = info.stx_mtime.tv_nsec;
    // File systems without a birth record leave the bit clear; that is "no
    // date", never the epoch.
    if (info.stx_mask & STATX_BTIME)
        status.birthSeconds = info.stx_btime.tv_sec;
    return status;
}

std::optional<ItemStatus> itemStatus(const std::string& path, FollowLinks follow)
{
    struct statx info { };
    const int flags = follow == FollowLinks::yes ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::statx(AT_FDCWD, path.c_str(), flags, FileReadiness::lookMask, &info) != 0)
        return std::nullopt;
    return statusOf(info);
}

std::string fingerprintText(const ItemStatus& status)
{
    return std::to_string(status.size) + "-" + std::to_string(status.modifiedSeconds) + "-"
        + std::to_string(status.modifiedNanoseconds);
}

// A browser or download tool streams into "<name>.part" and may create the
// final name empty beforehand.
bool isDownloadPlaceholder(const std::string& path, const ItemStatus& status)
{
    if (status.size != 0 || !S_ISREG(status.mode))
        return false;
    struct stat partial { };
    return ::stat((path + ".part").c_str(), &partial) == 0;
}

bool isMarkedBusy(const std::string& path, const ItemStatus& status, const WriteActivityTracker& tracker)
{
    return status.isBusyBorn() || isDownloadPlaceholder(path, status) || tracker.isBusy(path);
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Every descendant of a folder (the folder itself not followed when it is a
// link), hidden and system names included, without following links below.
// Folders wait on a stack rather than in recursion, so only one descriptor is
// open at a time however deep the tree. Items that vanish or cannot be read
// are left out. `visit` returns false to stop. False when path is not a
// folder.
template <typename Visit>
bool forEachDescendant(const std::string& path, const std::optional<ItemStatus>& self, Visit visit)
{
    if (!self || !S_ISDIR(self->mode))
        return false;
    std::vector<std::string> pending { path };
    while (!pending.empty()) {
        const auto dir = std::move(pending.back());
        pending.pop_back();
        std::vector<std::string> children;
        {
            std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
            if (!handle)
                continue;
            while (const dirent* entry = ::readdir(handle.get())) {
                const std::string_view name(entry->d_name);
                if (name != "." && name != "..")
                    children.push_back(dir + "/" + std::string(name));
            }
        }
        for (auto& child : children) {
            const auto status = itemStatus(child, FollowLinks::no);
            if (!status)
                continue;
            if (!visit(*status))
                return true;
            if (S_ISDIR(status->mode))
                pending.push_back(std::move(child));
        }
    }
    return true;
}

} // namespace

std::optional<std::string> FileFingerprint::current(const std::string& path)
{
    const auto status = itemStatus(path, FollowLinks::yes);
    if (!status)
        return std::nullopt;
    return fingerprintText(*status);
}

std::string FileFingerprint::of(const struct statx& followed)
{
    return fingerprintText(statusOf(followed));
}

WatchedPathState FileFingerprint::recordOf(const std::string& path, const struct statx& followed, bool evaluated)
{
    // dev_t and ino_t are unsigned 64-bit on Linux; the store keeps their
    // bits in signed columns.
    WatchedPathState state;
    state.path = path;
    state.volumeId = static_cast<int64_t>(makedev(followed.stx_dev_major, followed.stx_dev_minor));
    state.fileId = static_cast<int64_t>(followed.stx_ino);
    if (evaluated)
        state.fingerprint = of(followed);
    state.updatedAt = currentISO8601();
    return state;
}

std::optional<WatchedPathState> FileFingerprint::currentRecord(const std::string& path, bool evaluated)
{
    // One look gives both the identity and the fingerprint.
    struct statx info { };
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_SIZE | STATX_MTIME, &info) != 0)
        return std::nullopt;
    return recordOf(path, info, evaluated);
}

namespace FileReadiness {

bool isBusyBirthTime(int64_t birthSeconds)
{
    constexpr int64_t day = 86400;
    return birthSeconds >= busyCreationSeconds - day && birthSeconds <= busyCreationSeconds + day;
}

bool isMarkedBusy(const std::string& path, const WriteActivityTracker& tracker)
{
    const auto status = itemStatus(path, FollowLinks::yes);
    return status && mirabo::isMarkedBusy(path, *status, tracker);
}

bool isMarkedBusy(const std::string& path, const struct statx& unfollowed, const WriteActivityTracker& tracker)
{
    // A link is judged by its target, which the look did not reach.
    if (S_ISLNK(unfollowed.stx_mode))
        return isMarkedBusy(path, tracker);
    return mirabo::isMarkedBusy(path, statusOf(unfollowed), tracker);
}

bool isStillArriving(const std::string& path, const WriteActivityTracker& tracker)
{
    // One look serves both questions unless the item is a link, which is
    // judged by its target but never descended into.
    const auto self = itemStatus(path, FollowLinks::no);
    const bool isLink = self && S_ISLNK(self->mode);
    const auto target = isLink ? itemStatus(path, FollowLinks::yes) : self;
    if (target && mirabo::isMarkedBusy(path, *target, tracker))
        return true;
    bool busy = false;
    forEachDescendant(path, self, [&busy](const ItemStatus& status) {
        busy = status.isBusyBorn();
        return !busy;
    });
    return busy;
}

std::optional<Snapshot> snapshot(const std::string& path, bool includingContents, const WriteActivityTracker& tracker)
{
    // One look serves the fingerprint and the walk unless the item is a
    // link, whose fingerprint is its target's but which is never descended.
    const auto self = itemStatus(path, FollowLinks::no);
    const bool isLink = self && S_ISLNK(self->mode);
    const auto status = isLink ? itemStatus(path, FollowLinks::yes) : self;
    if (!status)
        return std::nullopt;
    Snapshot result { fingerprintText(*status), mirabo::isMarkedBusy(path, *status, tracker) };
    if (!includingContents)
        return result;
    int64_t count = 0;
    int64_t totalSize = 0;
    std::pair<int64_t, int64_t> latest { 0, 0 };
    const bool isFolder = forEachDescendant(path, self, [&](const ItemStatus& item) {
        ++count;
        totalSize += item.size;
        latest = std::max(latest, std::pair(item.modifiedSeconds, item.modifiedNanoseconds));
        if (item.isBusyBorn())
            result.isBusy = true;
        return true;
    });
    if (!isFolder)
        return result;
    result.fingerprint += '|';
    result.fingerprint += std::to_string(count) + "-" + std::to_string(totalSize) + "-" + std::to_string(latest.first)
        + "-" + std::to_string(latest.second);
    return result;
}

} // namespace FileReadiness

} // namespace mirabo
