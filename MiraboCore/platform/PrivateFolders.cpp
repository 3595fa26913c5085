#include "platform/PrivateFolders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirabo {

UniqueFd makePrivateFolder(int parent, const std::string& name)
{
    // mkdir fails on any name that is taken, a dangling link included.
    if (::mkdirat(parent, name.c_str(), 0700) != 0)
        return {};
    UniqueFd made(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status { };
    if (!made.valid() || ::fstat(made.get(), &status) != 0)
        return {};
    // Whoever may write in the parent could have put a folder of theirs in
    // the place of ours between the two calls.
    if (status.st_uid != ::geteuid()) {
        errno = EEXIST;
        return {};
    }
    // The umask may have taken the user's own bits (0500 under 0277, which
    // nothing could be made in), and a set-group-ID parent hands its bit
    // down: the mode is set through the descriptor, never the name.
    if (::fchmod(made.get(), 0700) != 0) {
        const int error = errno;
        made.reset();
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        errno = error;
        return {};
    }
    return made;
}

} // namespace mirabo
