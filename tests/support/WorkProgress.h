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

// Waits until `done` holds for as long as the work goes on: it gives up only
// once `progress` has stayed the same for `stall`. So the wait grows with the
// work on a machine that is busy with other things, where a fixed deadline
// fails a test that is merely slow, and still ends on a hang. `done` is asked
// over and over and sets the pace itself: it sleeps a little, or runs an
// event loop for a while, when it does not hold.
bool waitWhileProgressing(const std::function<bool()>& done,
    const std::function<std::chrono::nanoseconds()>& progress = [] { return processorTimeOfTheWork(); },
    std::chrono::milliseconds stall = std::chrono::seconds(60));

} // namespace mirabo::test
