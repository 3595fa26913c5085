#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace mirabo::test {

// Calls `make` with the open-file limit lowered to the lowest free
// descriptor, so that nothing it opens gets one, as when the per-user limit
// on inotify instances or open files is reached. The limit is restored
// before this returns, also when `make` throws.
template <typename Make> auto withNoFreeDescriptor(Make make) -> decltype(make())
{
    rlimit saved {};
    if (getrlimit(RLIMIT_NOFILE, &saved) != 0)
        throw std::system_error(errno, std::generic_category(), "getrlimit");
    const int lowestFree = dup(0);
    if (lowestFree < 0)
        throw std::system_error(errno, std::generic_category(), "dup");
    close(lowestFree);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0)
        throw std::system_error(errno, std::generic_category(), "setrlimit");
    struct Restore {
        rlimit limit;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore { saved };
    return make();
}

} // namespace mirabo::test
