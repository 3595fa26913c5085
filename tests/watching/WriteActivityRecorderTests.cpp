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
    activity.noteClosed("/w/a.iso");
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
