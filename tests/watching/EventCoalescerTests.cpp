#include "watching/EventCoalescer.h"

#include <gtest/gtest.h>

using namespace mirabo;
using namespace std::chrono_literals;

namespace {

FileWatcherEvent arrived(const std::string& path)
{
    return FileWatcherEvent::pathArrived(path);
}

} // namespace

TEST(EventCoalescer, FirstEventGoesAtOnceAndTheBurstIsGatheredPerWindow)
{
    ManualExecutor executor;
    std::vector<std::vector<FileWatcherEvent>> batches;
    EventCoalescer coalescer(executor, 300ms, [&](const auto& batch) { batches.push_back(batch); });

    coalescer.add({ arrived("/w/a") });
    ASSERT_EQ(batches.size(), 1u) << "the first event of a quiet period waits for nothing";

    executor.advance(100ms);
    coalescer.add({ arrived("/w/b"), arrived("/w/a") });
    executor.advance(100ms);
    coalescer.add({ arrived("/w/b"), FileWatcherEvent::rescanSubtree("/w/b") });
    EXPECT_EQ(batches.size(), 1u);

    executor.advance(100ms);
    ASSERT_EQ(batches.size(), 2u);
    // Repeats within a window go once; the same path with another kind is
    // a different event.
    EXPECT_EQ(batches[1],
        (std::vector<FileWatcherEvent> { arrived("/w/b"), arrived("/w/a"), FileWatcherEvent::rescanSubtree("/w/b") }));

    // Still in the burst: the next event waits for the following window.
    executor.advance(50ms);
    coalescer.add({ arrived("/w/c") });
    EXPECT_EQ(batches.size(), 2u);
    executor.advance(250ms);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[2], (std::vector<FileWatcherEvent> { arrived("/w/c") }));

    // A window with nothing in it ends the burst; the next event is at once.
    executor.advance(300ms);
    coalescer.add({ arrived("/w/d") });
    ASSERT_EQ(batches.size(), 4u);
    coalescer.add({});
    executor.advance(10s);
    EXPECT_EQ(batches.size(), 4u);
}

TEST(EventCoalescer, ZeroLatencyDeliversEverythingAtOnce)
{
    ManualExecutor executor;
    std::size_t batches = 0;
    EventCoalescer coalescer(executor, 0ms, [&](const auto&) { ++batches; });
    coalescer.add({ arrived("/w/a") });
    coalescer.add({ arrived("/w/b") });
    EXPECT_EQ(batches, 2u);
    EXPECT_EQ(executor.pendingCount(), 0u);
}

TEST(EventCoalescer, APendingWindowDoesNotOutliveTheCoalescer)
{
    ManualExecutor executor;
    std::size_t batches = 0;
    {
        EventCoalescer coalescer(executor, 300ms, [&](const auto&) { ++batches; });
        coalescer.add({ arrived("/w/a") });
        coalescer.add({ arrived("/w/b") });
    }
    executor.advance(1s);
    EXPECT_EQ(batches, 1u);
}
