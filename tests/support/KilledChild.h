#pragma once

#include "support/WorkProgress.h"

#include <chrono>
#include <functional>

namespace mirabo::test {

// Runs `work` in a child process and kills it with SIGKILL as soon as
// `reached` holds, as a crash at that moment would, then reaps it. False
// when the child finished first, or `reached` did not hold while it worked
// nor within `limit`, whatever the child did meanwhile. The child runs
// nothing but `work` and then exits at once.
bool killChildWhen(const std::function<void()>& work, const std::function<bool()>& reached,
    std::chrono::milliseconds limit = longestWait);

} // namespace mirabo::test
