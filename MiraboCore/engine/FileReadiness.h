#pragma once

#include "model/ModelValues.h"
#include "platform/WriteActivityTracker.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace mirabo {

namespace FileFingerprint {

// "<size>-<modification seconds>-<nanoseconds>" of the item, following a
// link; none when it cannot be examined. Any change of size or modification
// time, to the nanosecond, changes the text. The watched path records store
// the same text.
std::optional<std::string> current(const std::string& path);

// The same text from a look the caller made (statx with at least
// STATX_SIZE | STATX_MTIME, following a link), to spare a second one.
std::string of(const struct statx& followed);

// What the watched path records keep of the item at `path`, from a look the
// caller made (statx following a link, or at an item that is no link): its
// identity, and its fingerprint when it was evaluated (a record without one
// counts as changed), stamped now.
WatchedPathState recordOf(const std::string& path, const struct statx& followed, bool evaluated);

// The same from a look made now; none when the item cannot be examined.
std::optional<WatchedPathState> currentRecord(const std::string& path, bool evaluated);

} // namespace FileFingerprint

// Whether a file is still arriving: copied by a file manager, downloaded
// beside a placeholder, or still open for writing. Stateless; callable from
// any thread.
namespace FileReadiness {

// 1946-02-14 08:34:56 UTC: the birth time a macOS file manager gives an item
// while it is still copying it. Copies from such volumes keep the mark.
inline constexpr int64_t busyCreationSeconds = -753549904;

// Whole birth seconds within a day of the mark, either side, bound included.
bool isBusyBirthTime(int64_t birthSeconds);

// What the settling loop compares from one check to the next. For a folder
// with its contents, the fingerprint ends in "|<count>-<total size>-<latest
// modification seconds>-<nanoseconds>" over every descendant.
struct Snapshot {
    std::string fingerprint;
    bool isBusy = false;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Busy-born, a zero-byte placeholder beside "<name>.part", or reported busy
// by the tracker (which, for a folder, also knows of writers inside it).
// False for an item that cannot be examined.
bool isMarkedBusy(const std::string& path, const WriteActivityTracker& tracker = NullWriteActivityTracker {});

// What a look at an item must ask statx for, so that isMarkedBusy can answer
// from it.
inline constexpr unsigned int lookMask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;

// The same, from a look at the item the caller made already (statx with
// AT_SYMLINK_NOFOLLOW and at least lookMask), to spare a second one.
bool isMarkedBusy(const std::string& path, const struct statx& unfollowed, const WriteActivityTracker& tracker);

// isMarkedBusy, or a folder with a busy-born item anywhere inside it.
bool isStillArriving(const std::string& path, const WriteActivityTracker& tracker = NullWriteActivityTracker {});

// None when the item has no fingerprint. With includingContents, a folder's
// descendants (not following links) are summed into the fingerprint and a
// busy-born descendant makes the snapshot busy; for anything but a folder the
// contents change nothing.
std::optional<Snapshot> snapshot(
    const std::string& path, bool includingContents, const WriteActivityTracker& tracker = NullWriteActivityTracker {});

} // namespace FileReadiness

} // namespace mirabo
