#include "watching/WriteActivityRecorder.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mirabo;
using namespace mirabo::test;

TEST(WriteActivityRecorder, BusyFromWritingUntilClosedMovedOrGone)
{
    WriteActivityRecorder activity;
    EXPECT_FALSE(activity.isBusy("/w/a.iso"));

    // Created by a writer, whose open follows.
    const auto create = [&](const std::string& path) {
        activity.noteWriting(path);
        activity.noteOpened(path);
    };
    create("/w/a.iso");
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
    create("/w/d!");
    create("/w/d/x");
    create("/w/d/e/y");
    create("/w/dz");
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
}

TEST(WriteActivityRecorder, WritersKnownBeforeLostEventsStayBusyWithinTheTrust)
{
    TempDir folder;
    const auto path = [&](const char* name) { return folder / name; };
    for (const auto* name : { "paused", "closes", "writes", "reader" })
        writeFile(path(name), "");
    auto now = WriteActivityRecorder::Clock::time_point {};
    WriteActivityRecorder activity(std::chrono::seconds(60), [&] { return now; });
    const auto writing = [&](const std::string& file) {
        activity.noteWriting(file);
        activity.noteOpened(file);
    };
    for (const auto* name : { "paused", "closes", "writes", "reader", "deleted" })
        writing(path(name));

    activity.noteEventsLost();
    now += std::chrono::seconds(3);
    for (const auto* name : { "paused", "closes", "writes", "reader" })
        EXPECT_TRUE(activity.isBusy(path(name))) << name << ": its writer still has it open";
    EXPECT_FALSE(activity.isBusy(path("deleted"))) << "no longer on disk";
    EXPECT_TRUE(activity.isBusy(folder.path()));

    activity.noteClosed(path("closes"), true);
    activity.noteModified(path("writes"));
    activity.noteOpened(path("reader"));
    now += std::chrono::seconds(57);
    EXPECT_FALSE(activity.isBusy(path("closes")));
    EXPECT_TRUE(activity.isBusy(path("writes"))) << "a write after the loss confirms the writer";
    EXPECT_FALSE(activity.isBusy(path("paused"))) << "its close may have been lost: trusted for 60 s only";
    EXPECT_FALSE(activity.isBusy(path("reader"))) << "a reader's open confirms no writer";

    // A second loss starts no new trust for what was already unconfirmed.
    writing(path("paused"));
    activity.noteEventsLost();
    now += std::chrono::seconds(30);
    activity.noteEventsLost();
    EXPECT_TRUE(activity.isBusy(path("paused")));
    now += std::chrono::seconds(30);
    EXPECT_FALSE(activity.isBusy(path("paused")));
}

TEST(WriteActivityRecorder, OnlyAWriteThroughAnOpenDescriptorMakesAFileBusy)
{
    enum class Note { created, opened, modified, closed, closedAfterWrite };
    using enum Note;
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
        EXPECT_EQ(activity.isBusy("/w"), c.busy) << c.what;
    }

    // Renamed over a file whose writer went away: the record moves with it.
    WriteActivityRecorder activity;
    activity.noteOpened("/w/old");
    activity.noteOpened("/w/new");
    activity.noteModified("/w/new");
    activity.noteMoved("/w/old", "/w/new");
    EXPECT_FALSE(activity.isBusy("/w/new"));
}
