#pragma once

#include <functional>

namespace mirabo::test {

// Runs `work` in a child process and kills it with SIGKILL as soon as
// `reached` holds, as a crash at that moment would, then reaps it. False
// when the child finished first, or `reached` never held while it worked.
// The child runs nothing but `work` and then exits at once.
bool killChildWhen(const std::function<void()>& work, const std::function<bool()>& reached);

} // namespace mirabo::test
