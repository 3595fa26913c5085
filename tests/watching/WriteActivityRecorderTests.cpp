/*
 * Tests the record of files that are being written, which is fed one note at a time and queried
 * with isBusy. A file needs both an open and a write or creation to be busy, and a folder is busy
 * as long as a file below it is. The tests go from folder moves and removals, through recovery
 * after lost events, to a table of note sequences that settles when a file becomes busy and when
 * it stops.
 */
#include "watching/WriteActivityRecorder.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mirabo;

TEST(WriteActivityRecorder, BusyFromWritingUntilClosedMovedOrGone)
{
    WriteActivityRecorder activity;
    EXPECT_FALSE(activity.isBusy("/w/a.iso"));

    // Created by a writer, whose open follows.
    const auto create = [&](const std::string& path) {
        // Both notes are needed: a creation with no open after it does not make the file busy.
        activity.noteWriting(path);
        activity.noteOpened(path);
    };
    create("/w/a.iso");
    activity.noteWriting("/w/a.iso");
    EXPECT_TRUE(activity.isBusy("/w/a.iso"));
    EXPECT_TRUE(activity.isBusy("/w")) << "a folder with a file being written is not ready";
    // Both paths are leading text of /w/a.iso but not folders above it. Only whole components
    // count.
    EXPECT_FALSE(activity.isBusy("/w/a"));
    EXPECT_FALSE(activity.isBusy("/w/a.is"));
    activity.noteClosed("/w/a.iso", true);
    EXPECT_FALSE(activity.isBusy("/w/a.iso"));
    EXPECT_FALSE(activity.isBusy("/w"));

    // "/w/d!" sorts between "/w/d" and "/w/d/...": the folder operations must
    // neither stop at it nor touch it.
    create("/w/d!");
    create("/w/d/x");
    create("/w/d/e/y");
    create("/w/dz");
    EXPECT_TRUE(activity.isBusy("/w/d"));
    // The move carries the whole subtree: /w/d/x becomes /w/m/x and /w/d/e/y becomes /w/m/e/y.
    activity.noteMoved("/w/d", "/w/m");
    EXPECT_TRUE(activity.isBusy("/w/m/x"));
    EXPECT_TRUE(activity.isBusy("/w/m/e/y"));
    EXPECT_FALSE(activity.isBusy("/w/d"));
    EXPECT_TRUE(activity.isBusy("/w/d!"));
    EXPECT_TRUE(activity.isBusy("/w/dz"));

    // One note for the folder drops the files recorded at any depth below it.
    activity.noteGone("/w/m");
    EXPECT_FALSE(activity.isBusy("/w/m"));
    EXPECT_TRUE(activity.isBusy("/w/d!"));
}

TEST(WriteActivityRecorder, AfterLostEventsTheProcessTableDecidesWhoIsStillWriting)
{
    WriteActivityRecorder activity;
    const auto writing = [&](const std::string& file) {
        activity.noteWriting(file);
        activity.noteOpened(file);
    };
    for (const auto* file : { "/w/still-open", "/w/closed-unseen", "/w/d/closed-unseen" })
        writing(file);
    // Opened but never written, so it is not busy and must not show up among the released files.
    activity.noteOpened("/w/read-only");

    // The list names the files that are open for writing now, and the record is made to match it.
    // Busy files missing from the list are released and returned; listed files not known before
    // become busy.
    const auto released = activity.noteEventsLost({ "/w/still-open", "/w/opened-unseen" });
    EXPECT_EQ(released, (std::vector<std::string> { "/w/closed-unseen", "/w/d/closed-unseen" }))
        << "only files that were busy are released, and each once";
    EXPECT_TRUE(activity.isBusy("/w/still-open"));
    EXPECT_TRUE(activity.isBusy("/w/opened-unseen")) << "its open was among the lost events";
    EXPECT_FALSE(activity.isBusy("/w/closed-unseen")) << "its close was among the lost events";
    EXPECT_FALSE(activity.isBusy("/w/d"));
    EXPECT_FALSE(activity.isBusy("/w/read-only"));

    // The closes that come later are seen as usual.
    activity.noteClosed("/w/still-open", true);
    activity.noteClosed("/w/opened-unseen", true);
    // The folder is free only if no stale count is left from before the loss.
    EXPECT_FALSE(activity.isBusy("/w"));
}

TEST(WriteActivityRecorder, OnlyAWriteThroughAnOpenDescriptorMakesAFileBusy)
{
    enum class Note { created, opened, modified, closed, closedAfterWrite };
    using enum Note;
    // In the rows with readers, three opens are followed by one plain close, which leaves the file
    // busy. The closedAfterWrite then frees it although one open is still unmatched: the writer's
    // own close decides, not the count.
    const struct {
        const char* what;
        std::vector<Note> notes;
        bool busy;
    } cases[] = {
        { "time set by path (touch -m on a read-only file): no close follows", { modified }, false },
        { "changed while a reader is open", { opened, modified }, true },
        { "... until the last descriptor closes", { opened, modified, closed }, false },
        { "a writer beside readers whose opens the kernel merged", { opened, modified, opened, opened, closed }, true },
        { "... until the writer's own close", { opened, modified, opened, opened, closed, closedAfterWrite }, false },
        { "created without an open under its name (linked in after being written unnamed)", { created }, false },
        { "created, opened by its creator", { created, opened }, true },
        { "... closed without a write", { created, opened, closed }, false },
    };
    for (const auto& c : cases) {
        WriteActivityRecorder activity;
        for (const auto note : c.notes) {
            switch (note) {
            case created:
                activity.noteWriting("/w/f");
                break;
            case opened:
                activity.noteOpened("/w/f");
                break;
            case modified:
                activity.noteModified("/w/f");
                break;
            case closed:
            case closedAfterWrite:
                activity.noteClosed("/w/f", note == closedAfterWrite);
                break;
            }
        }
        EXPECT_EQ(activity.isBusy("/w/f"), c.busy) << c.what;
        // The folder holds just this file, so its answer must be the same.
        EXPECT_EQ(activity.isBusy("/w"), c.busy) << c.what;
    }

    // Renamed over a file whose writer went away: the record moves with it.
    WriteActivityRecorder activity;
    activity.noteOpened("/w/old");
    activity.noteOpened("/w/new");
    activity.noteModified("/w/new");
    // The unwritten record of /w/old replaces the busy one of /w/new. If the two were merged, the
    // path would stay busy with no writer left to close it.
    activity.noteMoved("/w/old", "/w/new");
    EXPECT_FALSE(activity.isBusy("/w/new"));
}
