#include "support/KilledChild.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace mirabo::test {

bool killChildWhen(const std::function<void()>& work, const std::function<bool()>& reached)
{
    const pid_t child = fork();
    if (child == 0) {
        work();
        _exit(0);
    }
    if (child < 0)
        return false;
    bool killed = false;
    for (int polls = 0; polls < 20000 && !killed; ++polls) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return false;
        if (reached()) {
            kill(child, SIGKILL);
            killed = true;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    if (!killed)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    return killed;
}

} // namespace mirabo::test
