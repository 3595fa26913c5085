#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirabo {

// One kernel notification as read from an inotify descriptor.
struct InotifyRecord {
    int wd = -1;
    std::uint32_t mask = 0;
    std::uint32_t cookie = 0;
    std::string name;

    bool operator==(const InotifyRecord&) const = default;
};

// Splits the bytes of one or more read() calls into records. A record cut
// short at the end (which the kernel never produces) is dropped.
std::vector<InotifyRecord> decodeInotifyEvents(std::string_view bytes);

// The kernel's layout of one record, NUL-padded to the alignment the kernel
// uses; lets tests feed the watcher events such as a queue overflow.
std::string encodeInotifyEvent(const InotifyRecord& record);

// What the watcher makes of a record's mask. Each flag is one bit test.
struct InotifyMeaning {
    bool overflow = false; // the kernel queue overflowed: events were lost
    bool isDirectory = false; // the named item is a directory
    bool created = false; // IN_CREATE
    bool movedIn = false; // IN_MOVED_TO
    bool movedOut = false; // IN_MOVED_FROM
    bool deleted = false; // IN_DELETE
    bool modified = false; // IN_MODIFY
    bool opened = false; // IN_OPEN
    bool closedAfterWrite = false; // IN_CLOSE_WRITE
    bool closedWithoutWrite = false; // IN_CLOSE_NOWRITE
    bool watchedSelfMoved = false; // IN_MOVE_SELF
    bool watchRemoved = false; // IN_IGNORED: directory deleted, unmounted or unwatched

    // IN_CREATE and IN_MOVED_TO: an item arrived.
    bool arrived() const { return created || movedIn; }
};

InotifyMeaning meaningOf(std::uint32_t mask);

// The events every watched directory asks for.
std::uint32_t watchedDirectoryMask();

} // namespace mirabo
