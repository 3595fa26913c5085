#include "platform/OwnedFolders.h"

#include "platform/FileSystemError.h"
#include "platform/OwnedFoldersDetail.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirabo::OwnedFolders {
using namespace detail;

namespace detail {

bool sameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Removes `name` from `folder`, where `seen` was found. Nothing removes a
// name only while it is still a given file: whoever may write in the folder
// could put another in its place between the look and the removal. The
// callers' folders are closed to everyone but the user, and what the user
// puts there is the user's.
int removeFound(int folder, const char* name, const struct stat& seen)
{
    if (::unlinkat(folder, name, S_ISDIR(seen.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
        return errno;
    return 0;
}

// Whether anyone but the owner may open the file: a lock such a user holds
// open they may hold locked for as long as they like.
bool othersMayOpen(int fd, const std::string& path, const struct stat& status)
{
    return (status.st_mode & 077) != 0 || !accessListOf(fd, path).empty();
}

// The mode through a descriptor that may be O_PATH, which fchmod refuses:
// the kernel's own link to it reaches the very file, never a name.
int setMode(int fd, mode_t mode)
{
    return ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode);
}

} // namespace detail

namespace {

[[noreturn]] void refuseKept(const KeptFile& file, const Use& use, const std::string& wrong, const std::string& mend)
{
    throw UntrustedFolderError(file.path, std::string(use.refusal) + " \"" + file.path + "\": " + wrong + ". " + mend);
}

bool holdsNothingOfTheUsers(Keeps keeps)
{
    return keeps == Keeps::nothingOfTheUsers || keeps == Keeps::lock;
}

// What the command `mv` takes to move `path` aside.
std::string movingAside(const std::string& path, const std::string& suffix)
{
    return "mv " + shellQuoted(path) + " " + shellQuoted(path + suffix);
}

// Who owns what was found, in the words of a refusal.
std::string ownerCalled(uid_t owner, const Accounts& accounts)
{
    if (accounts.isAnotherUser(owner))
        return "the user " + userCalled(owner);
    return owner == accounts.user() ? "you" : "root";
}

// Where the link `fd` leads, for a refusal that names it.
std::string targetOf(int fd, const std::string& path)
{
    try {
        return linkTarget(fd, path);
    } catch (const FileSystemError&) {
        // Named without its target: the refusal stands as it is.
        return "?";
    }
}

} // namespace

UniqueFd openKept(int folder, const std::string& name, const KeptFile& file, const Use& use, const Accounts& accounts)
{
    const int access = file.flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    const std::string quoted = shellQuoted(file.path);
    for (int round = 0; round < rounds; ++round) {
        // Looked at before it is opened: opening runs whatever a named pipe
        // or a device does when opened.
        UniqueFd found(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!found.valid()) {
            if (errno != ENOENT)
                throw fileSystemError(errno, "open", file.path);
            if (!file.make)
                return {};
            UniqueFd made(::openat(folder, name.c_str(), access | O_CREAT | O_EXCL, 0600));
            if (made.valid()) {
                // The umask may have taken the user's own bits; a mode the
                // user chose for a file found is kept.
                if (::fchmod(made.get(), 0600) != 0)
                    throw fileSystemError(errno, "open", file.path);
                return made;
            }
            if (errno == EEXIST)
                continue;
            throw fileSystemError(errno, "open", file.path);
        }
        struct stat status { };
        if (::fstat(found.get(), &status) != 0)
            throw fileSystemError(errno, "open", file.path);
        const bool theirs = accounts.isAnotherUser(status.st_uid);
        const std::string owner = ownerCalled(status.st_uid, accounts);
        if (theirs && holdsNothingOfTheUsers(file.keeps)) {
            // It holds nothing of the user's: never read or locked, it goes.
            if (const int error = removeFound(folder, name.c_str(), status))
                refuseKept(file, use,
                    "the " + kindOf(status) + " there belongs to " + owner + ", who could " + std::string(use.risk)
                        + ", and could not be removed: " + std::strerror(error),
                    "Have it removed and start again.");
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            const std::string wrong
                = "the link there, to \"" + targetOf(found.get(), file.path) + "\", belongs to " + owner;
            if (theirs)
                refuseKept(file, use, wrong + ", who could " + std::string(use.risk),
                    "It is not yours: move it aside with: " + movingAside(file.path, ".not-yours"));
            refuseKept(file, use, wrong + ", and a file kept here is never opened through a link",
                "Put the file itself in its place, or remove the link with: rm " + quoted);
        }
        if (!S_ISREG(status.st_mode))
            refuseKept(file, use, "the " + nonFileKind(status) + " there belongs to " + owner + " and is not a file",
                "Move it aside with: " + movingAside(file.path, ".aside"));
        if (theirs)
            refuseKept(file, use, "the file belongs to " + owner + ", who could " + std::string(use.risk),
                "It is not yours: move it aside with: " + movingAside(file.path, ".not-yours"));
        // Another name of the same file may be anyone's file that the user
        // may write: a file of the user's own, or of a team the user is in.
        // Whatever Mirabo wrote here it would write there, and a mode set
        // here would be set there: only moving the name aside leaves that
        // file as it is.
        const bool linked = status.st_nlink > 1 && file.keeps != Keeps::store;
        if (linked && file.keeps == Keeps::data)
            refuseKept(file, use,
                "the file has " + std::to_string(status.st_nlink)
                    + " names (hard links), and what Mirabo writes here would change the file behind the others",
                "Move this name aside with: " + movingAside(file.path, ".linked"));
        if (linked || (file.keeps == Keeps::lock && othersMayOpen(found.get(), file.path, status))) {
            const int error = removeFound(folder, name.c_str(), status);
            if (error == 0)
                continue;
            // A lock on a read-only file system is only read, as a lock
            // of the user's alone was.
            if (linked || error != EROFS)
                refuseKept(file, use, "it could not be made anew: " + std::string(std::strerror(error)),
                    "Move it aside with: " + movingAside(file.path, ".aside"));
        }
        if (file.keeps == Keeps::lock && (status.st_mode & 07777) != 0600) {
            // The umask may have left it 0400, which cannot be opened to be
            // written; what fails here fails below with the reason.
            [[maybe_unused]] const int changed = setMode(found.get(), 0600);
        }
        if (const auto fault = openFault(file.path, found.get(), status, Place::checked, accounts))
            throw UntrustedFolderError(file.path, refusal(use, file.path, "the file", *fault));
        if (file.flags & O_PATH)
            return found;
        // By name once more, but only the very file looked at is taken.
        UniqueFd opened(::openat(folder, name.c_str(), access));
        struct stat openedStatus { };
        if (!opened.valid() || ::fstat(opened.get(), &openedStatus) != 0) {
            if (errno == ENOENT || errno == ELOOP)
                continue;
            throw fileSystemError(errno, "open", file.path);
        }
        if (sameFile(openedStatus, status))
            return opened;
    }
    refuseKept(file, use, "each time it was looked at, it belonged to another user or was replaced",
        "Have whatever keeps replacing it stopped, and start again.");
}

UniqueFd openKeptFolder(
    int folder, const std::string& name, const std::string& path, bool make, const Use& use, const Accounts& accounts)
{
    const KeptFile kept { path, Keeps::data, O_RDONLY, make };
    for (int round = 0; round < rounds; ++round) {
        UniqueFd found(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!found.valid()) {
            if (errno != ENOENT)
                throw fileSystemError(errno, "open", path);
            if (!make)
                return {};
            UniqueFd made = makePrivate(folder, name);
            if (made.valid())
                return made;
            if (errno == EEXIST)
                continue;
            throw fileSystemError(errno, "create", path);
        }
        struct stat status { };
        if (::fstat(found.get(), &status) != 0)
            throw fileSystemError(errno, "open", path);
        const bool theirs = accounts.isAnotherUser(status.st_uid);
        const std::string owner = ownerCalled(status.st_uid, accounts);
        // What a link leads to is never the folder kept here, whoever made
        // it: emptying it would empty a folder of the user's.
        if (S_ISLNK(status.st_mode)) {
            refuseKept(kept, use,
                "the link there, to \"" + targetOf(found.get(), path) + "\", belongs to " + owner
                    + (theirs ? ", who could " + std::string(use.risk) : std::string())
                    + ", and a folder kept here is never reached through a link",
                "Move it aside with: " + movingAside(path, theirs ? ".not-yours" : ".aside"));
        }
        if (theirs)
            refuseKept(kept, use,
                "the " + kindOf(status) + " belongs to " + owner + ", who could " + std::string(use.risk),
                "It is not yours: move it aside with: " + movingAside(path, ".not-yours"));
        if (!S_ISDIR(status.st_mode))
            refuseKept(kept, use, "the " + nonFileKind(status) + " there belongs to " + owner + " and is not a folder",
                "Move it aside with: " + movingAside(path, ".aside"));
        UniqueFd opened(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat openedStatus { };
        if (!opened.valid() || ::fstat(opened.get(), &openedStatus) != 0) {
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
                continue;
            throw fileSystemError(errno, "open", path);
        }
        if (!sameFile(openedStatus, status))
            continue;
        // Open to others, it is closed: what they left in it is looked at
        // item by item before anything is done with it. An access list
        // keeps no entry beyond the mask that the group bits now clear.
        if (((status.st_mode & 077) != 0 || !accessListOf(opened.get(), path).empty())
            && ::fchmod(opened.get(), 0700) != 0)
            throw fileSystemError(errno, "close", path);
        return opened;
    }
    refuseKept(kept, use, "each time it was looked at, it belonged to another user or was replaced",
        "Have whatever keeps replacing it stopped, and start again.");
}

} // namespace mirabo::OwnedFolders
