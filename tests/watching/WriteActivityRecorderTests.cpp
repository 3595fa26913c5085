#include "watching/WriteActivityRecorder.h"

#include <gtest/gtest.h>

using namespace mirabo;

TEST(WriteActivityRecorder, BusyFromWritingUntilClosedMovedOrGone)
{
    WriteActivityRecorder activity;
    EXPECT_FALSE(activity.isBusy("/w/a.iso"));

    activity.noteWriting("/w/a.iso");
    activity.noteWriting("/w/a.iso");
    EXPECT_TRUE(activity.isBusy("/w/a.iso"));
    EXPECT_TRUE(activity.isBusy("/w")) << "a folder with a file being written is not ready";
    EXPECT_FALSE(activity.isBusy("/w/a"));
    EXPECT_FALSE(activity.isBusy("/w/a.is"));
    activity.noteClosed("/w/a.iso", true);
    EXPECT_FALSE(activity.isBusy("/w/a.iso"));
    EXPECT_FALSE(activity.isBusy("/w"));

    // "/w/d!" sorts between "/w/d" and "/w/d/...": the folder operations must
    // neither stop at it nor touch it.
    activity.noteWriting("/w/d!");
    activity.noteWriting("/w/d/x");
    activity.noteWriting("/w/d/e/y");
    activity.noteWriting("/w/dz");
    EXPECT_TRUE(activity.isBusy("/w/d"));
    activity.noteMoved("/w/d", "/w/m");
    EXPECT_TRUE(activity.isBusy("/w/m/x"));
    EXPECT_TRUE(activity.isBusy("/w/m/e/y"));
    EXPECT_FALSE(activity.isBusy("/w/d"));
    EXPECT_TRUE(activity.isBusy("/w/d!"));
    EXPECT_TRUE(activity.isBusy("/w/dz"));

    activity.noteGone("/w/m");
    EXPECT_FALSE(activity.isBusy("/w/m"));
    EXPECT_TRUE(activity.isBusy("/w/d!"));

    activity.clear();
    EXPECT_FALSE(activity.isBusy("/w"));
}

TEST(WriteActivityRecorder, OnlyAWriteThroughAnOpenDescriptorMakesAFileBusy)
{
    WriteActivityRecorder activity;
    // The time set by path (touch -m on a read-only file): no close follows.
    activity.noteModified("/w/touched");
    EXPECT_FALSE(activity.isBusy("/w/touched"));

    // A reader open meanwhile: the change is taken as a write, until the
    // last descriptor closes.
    activity.noteOpened("/w/read");
    activity.noteModified("/w/read");
    EXPECT_TRUE(activity.isBusy("/w/read"));
    activity.noteClosed("/w/read", false);
    EXPECT_FALSE(activity.isBusy("/w/read"));

    // A writer with readers beside it: busy until the writer's close, however
    // the readers' opens and closes were counted.
    activity.noteOpened("/w/download");
    activity.noteModified("/w/download");
    activity.noteOpened("/w/download");
    activity.noteOpened("/w/download");
    activity.noteClosed("/w/download", false);
    EXPECT_TRUE(activity.isBusy("/w/download"));
    activity.noteClosed("/w/download", true);
    EXPECT_FALSE(activity.isBusy("/w/download"));

    // Created, then opened by its creator, closed without a write.
    activity.noteWriting("/w/empty");
    activity.noteOpened("/w/empty");
    EXPECT_TRUE(activity.isBusy("/w/empty"));
    activity.noteClosed("/w/empty", false);
    EXPECT_FALSE(activity.isBusy("/w/empty"));

    // Renamed over a file whose writer went away: the record moves with it.
    activity.noteOpened("/w/old");
    activity.noteOpened("/w/new");
    activity.noteModified("/w/new");
    activity.noteMoved("/w/old", "/w/new");
    EXPECT_FALSE(activity.isBusy("/w/new"));
}
