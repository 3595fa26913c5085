#include "storage/StoreFiles.h"

#include "model/Paths.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirabo::storefiles {

int openOwn(const std::string& path, int flags)
{
    constexpr int common = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    for (;;) {
        // Made here, or found: only a file this process made has its mode
        // set (a umask may have taken the owner's own write away), so that
        // a mode the user chose for an existing one is kept.
        if (const int made = ::open(path.c_str(), common | O_CREAT | O_EXCL | flags, 0600); made >= 0) {
            if (::fchmod(made, 0600) != 0) {
                const int error = errno;
                ::close(made);
                errno = error;
                return -1;
            }
            return made;
        }
        if (errno != EEXIST)
            return -1;
        // O_EXCL refuses a link of any kind as an existing name; the open
        // without it then refuses it with ELOOP.
        if (const int found = ::open(path.c_str(), common | flags); found >= 0 || errno != ENOENT)
            return found;
        // Removed between the two opens: try to make it again.
    }
}

std::string reason(const std::string& path, int error)
{
    struct stat info { };
    if (error == ELOOP && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        return "it is a symbolic link, where Mirabo keeps a file of its own";
    return std::strerror(error);
}

int folderRefusal(const std::string& folder)
{
    // Asked by making a file without a name. Where the file system cannot
    // make such a file, the permission to write in the folder is asked
    // instead.
    if (const UniqueFd probe(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)); probe.valid())
        return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno;
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

std::string folderOf(const std::string& path)
{
    auto folder = paths::deletingLastComponent(path);
    return folder.empty() ? std::string(".") : folder;
}

} // namespace mirabo::storefiles
