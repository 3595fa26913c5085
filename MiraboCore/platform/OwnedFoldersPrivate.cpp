#include "platform/OwnedFolders.h"

#include "platform/FileSystemError.h"
#include "platform/OwnedFoldersDetail.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirabo::OwnedFolders {
using namespace detail;

PrivateFolder openPrivate(const std::string& path)
{
    PrivateFolder result;
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status { };
    if (!folder.valid() || ::fstat(folder.get(), &status) != 0) {
        // A link fails with ELOOP, anything else but a folder with ENOTDIR.
        result.error = errno;
        result.problem
            = errno == ELOOP || errno == ENOTDIR ? PrivateFolder::Problem::notOwn : PrivateFolder::Problem::unopenable;
        return result;
    }
    if (status.st_uid != ::geteuid()) {
        result.problem = PrivateFolder::Problem::notOwn;
        return result;
    }
    // Ours but open to others: closing it is all it takes, as nothing that
    // another user left in it is ever used. Through the descriptor, since
    // the name may lead to another folder by now.
    if ((status.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) {
        result.error = errno;
        result.problem = PrivateFolder::Problem::notClosable;
        return result;
    }
    result.folder = std::move(folder);
    return result;
}

namespace {

// errno says why when it fails.
bool lockExclusively(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Whether the file at a lock's name is one the user may lock: a file of the
// user's alone, with no other name, that nobody else may open.
bool lockable(int fd, const std::string& path, const struct stat& status)
{
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1)
        return false;
    try {
        return !othersMayOpen(fd, path, status);
    } catch (const FileSystemError&) {
        // An access list that cannot be read may let anyone open it: the
        // file is made anew, as one that others may open is.
        return false;
    }
}

} // namespace

// One race remains between the look and the removal: two starts of ours
// find the same file that is not to be locked, the first removes it and
// locks a new one in its place, and the second's removal then takes the
// first one's file away. The look back at the name after each flock catches
// it unless the first had already looked; then both go on as the instance.
// That takes two starts within microseconds of each other, once, while such
// a file is there, and it is harmless: the socket's own lock still lets
// only one of them answer, and the store's lock lets only one of them open
// the data, while the other says that Mirabo is already using it. No new
// file of another user's can appear meanwhile: the folder was closed before
// anything in it was looked at, and what this code makes is never another
// user's to open.
Lock takeLock(int folder, const char* name)
{
    Lock result;
    for (int round = 0; round < rounds; ++round) {
        UniqueFd found(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat seen { };
        if (found.valid()) {
            if (::fstat(found.get(), &seen) != 0) {
                result.error = errno;
                return result;
            }
            if (!lockable(found.get(), name, seen)) {
                // A folder of the user's may hold anything: it stays.
                if (S_ISDIR(seen.st_mode) && seen.st_uid == ::geteuid()) {
                    result.error = EISDIR;
                    result.folder = true;
                    return result;
                }
                if (const int error = removeFound(folder, name, seen)) {
                    result.error = error;
                    result.foreign = seen.st_uid != ::geteuid();
                    return result;
                }
                continue;
            }
            // The umask may have left it 0400, which cannot be opened to be
            // written: set through the descriptor, never by a name that
            // could meanwhile lead to another file. What fails here fails
            // below with the reason.
            if ((seen.st_mode & 07777) != 0600) {
                [[maybe_unused]] const int changed = setMode(found.get(), 0600);
            }
        } else if (errno != ENOENT) {
            result.error = errno;
            return result;
        }
        UniqueFd file(::openat(folder, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        struct stat opened { };
        if (!file.valid() || ::fstat(file.get(), &opened) != 0) {
            result.error = errno;
            return result;
        }
        // Replaced since it was looked at, or made by someone else: the next
        // round looks again.
        if (found.valid() ? !sameFile(opened, seen) : opened.st_uid != ::geteuid())
            continue;
        // Made here, with what the umask left of 0600.
        if (!found.valid() && (opened.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0) {
            result.error = errno;
            return result;
        }
        if (!lockExclusively(file.get())) {
            result.error = errno;
            result.state = errno == EWOULDBLOCK ? LockState::held : LockState::failed;
            return result;
        }
        // A lock on a file that has lost its name keeps no later start out.
        struct stat named { };
        if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, opened)) {
            result.file = std::move(file);
            result.state = LockState::taken;
            return result;
        }
    }
    result.unsettled = true;
    return result;
}

bool isOwnSocket(int folder, const char* name)
{
    struct stat named { };
    return ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(named.st_mode)
        && named.st_uid == ::geteuid();
}

UniqueFd makePrivate(int parent, const std::string& name)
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

} // namespace mirabo::OwnedFolders
