#include "OwnFolder.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirabo::OwnFolder {

namespace {

bool sameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// errno says why when it fails.
bool lockExclusively(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Removes `name` from `folder` while it is another user's; returns the errno
// of a removal that failed, else 0.
//
// Nothing removes a name only while it is still a given file, so one race
// remains between the look and the removal: two starts of ours find the
// same file of another user's, the first removes it and locks a new one in
// its place, and the second's removal then takes the first one's file away.
// The look back at the name after each flock catches it unless the first
// had already looked; then both go on as the instance. That takes two
// starts within microseconds of each other, once, while another user's
// file is there, and it is harmless: the socket's own lock still lets only
// one of them answer, and the store's lock lets only one of them open the
// data, while the other says that Mirabo is already using it. No new file
// of another user's can appear meanwhile: the folder was closed before
// anything in it was looked at.
int removeIfForeign(int folder, const char* name)
{
    struct stat named { };
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (named.st_uid == ::geteuid())
        return 0;
    if (::unlinkat(folder, name, S_ISDIR(named.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
        return errno;
    return 0;
}

} // namespace

Opened open(const QByteArray& path)
{
    Opened result;
    UniqueFd folder(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status { };
    if (!folder.valid() || ::fstat(folder.get(), &status) != 0) {
        // A link fails with ELOOP, anything else but a folder with ENOTDIR.
        result.error = errno;
        result.problem = errno == ELOOP || errno == ENOTDIR ? Problem::notOwn : Problem::unopenable;
        return result;
    }
    if (status.st_uid != ::geteuid()) {
        result.problem = Problem::notOwn;
        return result;
    }
    // Ours but open to others: closing it is all it takes, as nothing that
    // another user left in it is ever used. Through the descriptor, since
    // the name may lead to another folder by now.
    if ((status.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) {
        result.error = errno;
        result.problem = Problem::notClosable;
        return result;
    }
    result.folder = std::move(folder);
    return result;
}

Lock takeLock(int folder, const char* name)
{
    Lock result;
    // Each round ends in a lock, or finds that someone was quicker. Round
    // after round means a file system that stamps the files made here with
    // another owner, or a process of root's that keeps replacing the file.
    constexpr int rounds = 16;
    for (int round = 0; round < rounds; ++round) {
        if (const int error = removeIfForeign(folder, name)) {
            result.error = error;
            result.foreign = true;
            return result;
        }
        UniqueFd file(::openat(folder, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        struct stat opened { };
        if (!file.valid() || ::fstat(file.get(), &opened) != 0) {
            result.error = errno;
            return result;
        }
        // Another user's after all: the next round removes it.
        if (opened.st_uid != ::geteuid())
            continue;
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

} // namespace mirabo::OwnFolder
