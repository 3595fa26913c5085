// The waits of the tests that last as long as the work goes on still end,
// with the waiting test's own failure, when the work never finishes but
// keeps busy: a thread that spins, or one that wakes now and then to work
// a little, looks like progress for ever.

#include "support/KilledChild.h"
#include "support/WorkProgress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace mirabo::test;
using namespace std::chrono_literals;

namespace {

// Longer than the stall, so that a wait that ends sooner ended on one.
constexpr auto limit = 8s;
constexpr auto stall = 5s;
// How long past its limit a wait may take to notice it on a loaded machine.
constexpr auto lateness = 60s;

// Works for about `duration` of processor time.
void workFor(std::chrono::microseconds duration)
{
    volatile unsigned long turns = 0;
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until)
        turns = turns + 1;
}

// Runs `wait` on a thread of its own and says whether it ended within
// `limit` and a margin, and what it returned. On a wait that does not end,
// `stopWork` makes the work stand still, after which it ends on its stall.
struct Outcome {
    bool endedInTime = false;
    bool result = true;
};

Outcome runBounded(const std::function<bool()>& wait, const std::function<void()>& stopWork)
{
    auto waited = std::async(std::launch::async, wait);
    Outcome outcome;
    outcome.endedInTime = waited.wait_for(limit + lateness) == std::future_status::ready;
    stopWork();
    outcome.result = waited.get();
    return outcome;
}

TEST(WorkProgress, AWaitOnWorkThatNeverEndsButKeepsBusyGivesUpAtItsLimit)
{
    struct Case {
        const char* name;
        std::function<void(const std::atomic<bool>& stop)> work;
    };
    const Case cases[] = {
        { "a thread that spins",
            [](const std::atomic<bool>& stop) {
                while (!stop)
                    workFor(1ms);
            } },
        { "a thread that wakes every 50 ms to work 0.3 ms",
            [](const std::atomic<bool>& stop) {
                while (!stop) {
                    workFor(300us);
                    std::this_thread::sleep_for(50ms);
                }
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> stop { false };
        std::thread worker([&] { c.work(stop); });
        const Outcome outcome = runBounded(
            [] {
                return waitWhileProgressing(
                    [] {
                        std::this_thread::sleep_for(1ms);
                        return false;
                    },
                    [] { return processorTimeOfTheWork(); }, stall, limit);
            },
            [&] {
                stop = true;
                worker.join();
            });
        EXPECT_TRUE(outcome.endedInTime) << "the wait went on past its limit";
        EXPECT_FALSE(outcome.result) << "the wait said its condition held";
    }
}

TEST(WorkProgress, AChildThatSpinsWithoutReachingTheMomentIsKilledAtTheLimit)
{
    std::atomic<bool> reachable { false };
    const Outcome outcome = runBounded(
        [&] {
            return killChildWhen(
                [] {
                    for (;;)
                        workFor(1ms);
                },
                [&] { return reachable.load(); }, limit);
        },
        // A wait that does not end then kills the child at once.
        [&] { reachable = true; });
    EXPECT_TRUE(outcome.endedInTime) << "the wait went on past its limit";
    EXPECT_FALSE(outcome.result) << "the child was said to be killed at the moment";
}

} // namespace
