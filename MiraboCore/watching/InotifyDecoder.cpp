#include "watching/InotifyDecoder.h"

#include <sys/inotify.h>

#include <cstring>

namespace mirabo {

std::vector<InotifyRecord> decodeInotifyEvents(std::string_view bytes)
{
    std::vector<InotifyRecord> records;
    std::size_t offset = 0;
    while (bytes.size() - offset >= sizeof(inotify_event)) {
        // The buffer's alignment is not guaranteed, so copy the header out.
        inotify_event header;
        std::memcpy(&header, bytes.data() + offset, sizeof header);
        const auto nameStart = offset + sizeof header;
        if (bytes.size() - nameStart < header.len)
            break;
        const auto padded = bytes.substr(nameStart, header.len);
        // The name is NUL-terminated and padded with further NULs.
        records.push_back({ header.wd, header.mask, header.cookie, std::string(padded.substr(0, padded.find('\0'))) });
        offset = nameStart + header.len;
    }
    return records;
}

std::string encodeInotifyEvent(const InotifyRecord& record)
{
    std::uint32_t length = 0;
    if (!record.name.empty()) {
        constexpr std::uint32_t alignment = sizeof(inotify_event);
        length = static_cast<std::uint32_t>((record.name.size() + 1 + alignment - 1) / alignment * alignment);
    }
    const inotify_event header { record.wd, record.mask, record.cookie, length };
    std::string bytes(sizeof header + length, '\0');
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, record.name.data(), record.name.size());
    return bytes;
}

InotifyMeaning meaningOf(std::uint32_t mask)
{
    const auto has = [mask](std::uint32_t bit) { return (mask & bit) != 0; };
    InotifyMeaning meaning;
    meaning.overflow = has(IN_Q_OVERFLOW);
    meaning.isDirectory = has(IN_ISDIR);
    meaning.created = has(IN_CREATE);
    meaning.movedIn = has(IN_MOVED_TO);
    meaning.movedOut = has(IN_MOVED_FROM);
    meaning.deleted = has(IN_DELETE);
    meaning.modified = has(IN_MODIFY);
    meaning.opened = has(IN_OPEN);
    meaning.closedAfterWrite = has(IN_CLOSE_WRITE);
    meaning.closedWithoutWrite = has(IN_CLOSE_NOWRITE);
    meaning.watchedSelfMoved = has(IN_MOVE_SELF);
    meaning.watchRemoved = has(IN_IGNORED);
    return meaning;
}

std::uint32_t watchedDirectoryMask()
{
    // IN_EXCL_UNLINK: no more events from files already deleted but still
    // open, which would otherwise keep them busy under a stale name. Opens
    // and closes without writing tell a modification by a writer from one
    // made by path, which no close ever follows.
    return IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_MODIFY | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE
        | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
}

} // namespace mirabo
