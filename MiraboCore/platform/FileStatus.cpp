/*
 * Asks statx for one item's type, size and times and converts them to a FileStatus, answering none
 * for any failure.
 */
#include "platform/FileStatus.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace mirabo {
namespace {

WideTime toTime(const struct statx_timestamp& stamp)
{
    return WideTime::fromSeconds(stamp.tv_sec, stamp.tv_nsec);
}

} // namespace

std::optional<FileStatus> fileStatus(const std::string& path, FollowLinks follow)
{
    struct statx info { };
    const int flags = follow == FollowLinks::yes ? 0 : AT_SYMLINK_NOFOLLOW;
    const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;
    if (::statx(AT_FDCWD, path.c_str(), flags, mask, &info) != 0)
        return std::nullopt;
    FileStatus status;
    status.isDirectory = S_ISDIR(info.stx_mode);
    status.size = info.stx_size;
    status.modificationTime = toTime(info.stx_mtime);
    status.changeTime = toTime(info.stx_ctime);
    // statx succeeds even where no birth time is kept; only the returned mask tells. Without this
    // test the zeroed stamp would pass for a real date.
    if (info.stx_mask & STATX_BTIME)
        status.birthTime = toTime(info.stx_btime);
    return status;
}

} // namespace mirabo
