#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace mirabo::test {

// The processor time that the work a test waits on has used so far: that of
// this program's threads but the calling one (which only waits), of its
// descendants, running or ended and waited for, and of every process whose
// working folder or program lies in one of `folders` (such as those an
// installation starts detached, which are no descendants). It grows while
// they work, however slowly a busy machine lets them, and stands still when
// they hang or wait for nothing.
std::chrono::nanoseconds processorTimeOfTheWork(const std::vector<std::string>& folders = {});

// The longest that one wait of a test lasts, however busy the work it waits
// on keeps: a thread that spins, or one that wakes now and then to work a
// little, looks like progress for ever. A wait that ends here fails its
// test with the test's own message, well within the time ctest gives a
// test (tests/CMakeLists.txt), where a kill would tell nothing of where it
// hung. No test that works takes this long in all its waits together, even
// under the sanitizers with sixteen tests at once on eight cores (the
// slowest took two minutes).
inline constexpr std::chrono::milliseconds longestWait = std::chrono::minutes(3);

// How long the work may stand still before a wait on it gives up.
inline constexpr std::chrono::milliseconds longestStandstill = std::chrono::seconds(60);

// Waits until `done` holds for as long as the work goes on: it gives up once
// `progress` has stayed the same for `stall`, and in any case after `limit`.
// So the wait grows with the work on a machine that is busy with other
// things, where a short fixed deadline fails a test that is merely slow, and
// still ends on a hang, busy or not. `done` is asked over and over and sets
// the pace itself: it sleeps a little, or runs an event loop for a while,
// when it does not hold.
bool waitWhileProgressing(
    const std::function<bool()>& done,
    const std::function<std::chrono::nanoseconds()>& progress = [] { return processorTimeOfTheWork(); },
    std::chrono::milliseconds stall = longestStandstill, std::chrono::milliseconds limit = longestWait);

} // namespace mirabo::test
