/*
 * Checks the inotify decoder in two ways: records are encoded to bytes and decoded back, and mask
 * bits are turned into the flags of an InotifyMeaning. The round trip also covers name padding and
 * input that ends in the middle of a record. The mask test compares bits with flags, then looks at
 * which bits the mask for a watched directory asks for.
 */
#include "watching/InotifyDecoder.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>

using namespace mirabo;

TEST(InotifyDecoder, DecodesConsecutiveRecordsWithPaddedNames)
{
    // The 15-byte name and its closing NUL fill exactly 16 bytes, the size of one inotify_event,
    // so it sits on the padding boundary. The last name is not valid UTF-8: names have to come
    // back byte for byte.
    const std::vector<InotifyRecord> records {
        { 1, IN_CREATE, 0, "report.pdf" },
        { 2, IN_MOVED_FROM | IN_ISDIR, 77, "a" },
        { 3, IN_MOVED_TO | IN_ISDIR, 77, "exactly15chars." },
        { -1, IN_Q_OVERFLOW, 0, "" },
        { 4, IN_CLOSE_WRITE, 0, "caf\xE9 \xFF.txt" },
    };
    std::string bytes;
    for (const auto& record : records)
        bytes += encodeInotifyEvent(record);
    EXPECT_EQ(decodeInotifyEvents(bytes), records);
    // Names are padded with NULs to whole records.
    EXPECT_EQ(encodeInotifyEvent(records[0]).size() % sizeof(inotify_event), 0u);
    // An empty name adds nothing, not even padding.
    EXPECT_EQ(encodeInotifyEvent(records[3]).size(), sizeof(inotify_event));

    // A record cut short is dropped, the ones before it kept.
    const auto cut = bytes.substr(0, bytes.size() - 3);
    // The three missing bytes belong to the last record's name area. Its header is still whole, so
    // only the length stored there shows that the record is incomplete.
    EXPECT_EQ(decodeInotifyEvents(cut), std::vector<InotifyRecord>(records.begin(), records.end() - 1));
    EXPECT_TRUE(decodeInotifyEvents("").empty());
    EXPECT_TRUE(decodeInotifyEvents(std::string(sizeof(inotify_event) - 1, '\0')).empty());
}

TEST(InotifyDecoder, EachMaskBitHasItsOwnMeaning)
{
    using Field = bool InotifyMeaning::*;
    struct Case {
        std::uint32_t bit;
        Field field;
    };
    const Case cases[] = {
        { IN_Q_OVERFLOW, &InotifyMeaning::overflow },
        { IN_ISDIR, &InotifyMeaning::isDirectory },
        { IN_CREATE, &InotifyMeaning::created },
        { IN_MOVED_TO, &InotifyMeaning::movedIn },
        { IN_MOVED_FROM, &InotifyMeaning::movedOut },
        { IN_DELETE, &InotifyMeaning::deleted },
        { IN_MODIFY, &InotifyMeaning::modified },
        { IN_OPEN, &InotifyMeaning::opened },
        { IN_CLOSE_WRITE, &InotifyMeaning::closedAfterWrite },
        { IN_CLOSE_NOWRITE, &InotifyMeaning::closedWithoutWrite },
        { IN_MOVE_SELF, &InotifyMeaning::watchedSelfMoved },
        { IN_IGNORED, &InotifyMeaning::watchRemoved },
    };
    // Twelve bits against twelve flags: a bit must set its own flag and leave the other eleven
    // clear, so a swapped or shared flag shows up.
    for (const auto& c : cases) {
        const auto meaning = meaningOf(c.bit);
        for (const auto& other : cases)
            EXPECT_EQ(meaning.*(other.field), other.field == c.field) << std::hex << c.bit << " vs " << other.bit;
    }
    EXPECT_TRUE(meaningOf(IN_CREATE).arrived());
    EXPECT_TRUE(meaningOf(IN_MOVED_TO | IN_ISDIR).arrived());
    for (const auto bit : { IN_MOVED_FROM, IN_MODIFY, IN_CLOSE_WRITE, IN_DELETE, IN_ATTRIB, IN_Q_OVERFLOW })
        EXPECT_FALSE(meaningOf(bit).arrived()) << std::hex << bit;
    // Bits the watcher has no use for mean nothing.
    const auto unused = meaningOf(IN_ATTRIB | IN_ACCESS | IN_UNMOUNT);
    EXPECT_FALSE(unused.arrived() || unused.modified || unused.opened || unused.closedAfterWrite
        || unused.closedWithoutWrite || unused.deleted || unused.overflow);

    const auto mask = watchedDirectoryMask();
    // IN_ONLYDIR is no event but an option for adding the watch: inotify_add_watch then fails when
    // the path is not a directory.
    for (const auto bit : { IN_CREATE, IN_MOVED_TO, IN_MOVED_FROM, IN_DELETE, IN_MODIFY, IN_OPEN, IN_CLOSE_WRITE,
             IN_CLOSE_NOWRITE, IN_MOVE_SELF, IN_ONLYDIR })
        EXPECT_NE(mask & bit, 0u) << std::hex << bit;
    // Every read would flood the queue for nothing; opens come once each.
    EXPECT_EQ(mask & (IN_ACCESS | IN_ATTRIB), 0u);
}
