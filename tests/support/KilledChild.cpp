#include "support/KilledChild.h"

#include "support/WorkProgress.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace mirabo::test {

bool killChildWhen(
    const std::function<void()>& work, const std::function<bool()>& reached, std::chrono::milliseconds limit)
{
    const pid_t child = fork();
    if (child == 0) {
        work();
        _exit(0);
    }
    if (child < 0)
        return false;
    bool killed = false;
    bool finished = false;
    // As long as the child works: a busy machine may take many times longer
    // to bring it to the moment than a quiet one.
    waitWhileProgressing(
        [&] {
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                finished = true;
            } else if (reached()) {
                kill(child, SIGKILL);
                killed = true;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            return finished || killed;
        },
        [] { return processorTimeOfTheWork(); }, longestStandstill, limit);
    if (finished)
        return false;
    if (!killed)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return killed;
}

} // namespace mirabo::test
