#pragma once

#include "platform/Accounts.h"
#include "platform/UniqueFd.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace mirabo {

// A folder that another user could change: whoever owns a folder, or may
// write in it, can replace what Mirabo keeps or runs from it, and so act as
// the user. Its text is the message for the user: the folder, what is wrong
// with it and the command that mends it.
class UntrustedFolderError : public std::runtime_error {
public:
    UntrustedFolderError(std::string path, const std::string& message)
        : std::runtime_error(message)
        , m_path(std::move(path))
    {
    }
    // The folder, file or link at fault, as resolved.
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Only folders that no other user controls: the folder, every folder that
// its path passes through from /, and every link met on the way must belong
// to the user or to root. None may be writable by another user. A folder of
// root's with the sticky bit, such as /tmp, may be gone through, since
// nobody can rename or remove what is not theirs there, but never be the
// folder itself: anyone may put a file in it under a name that what is kept
// there would take. Write access through the folder's group, or a group or
// user named in its access control list, counts unless the group has no
// member but the user and root. Root is never another user: it may change
// anything whatever the folder says. Inside a user namespace that leaves
// root unmapped (a sandbox such as unshare -c), root's folders show as
// another user's, "/" among them, and nothing passes: the refusal says so.
namespace OwnedFolders {

// What the checked folder is trusted with, in the words of the refusal:
// `<refusal> "<folder>": <what is wrong>, who could <risk>. <mend>`.
struct Use {
    std::string_view refusal;
    std::string_view risk;
};

// Follows `folder` (absolute) from / one component at a time, checking each
// folder and link before going through it, and returns a descriptor of it
// for the *at calls (O_PATH where it existed already). Throws
// UntrustedFolderError when one fails the check, and FileSystemError when
// the path cannot be followed (ENOENT when part of it is missing).
// `accounts` keeps what the account database said, for a program that
// checks many items.
UniqueFd open(const std::string& folder, const Use& use, const Accounts& accounts = Accounts());

// The same, making what is missing of the path as given, private to the
// user (0700 whatever the umask), each folder in the one checked above it.
// Existing folders keep their mode. What a link leads to is never made: a
// link to a disk that is not there would otherwise get a new, empty folder
// in the disk's place. Throws as open() does, and std::runtime_error with
// the user's message when a folder cannot be made.
UniqueFd create(const std::string& folder, const Use& use, const Accounts& accounts = Accounts());

// The same for the file at `path`, as open() follows a folder: the last
// component may be a file, and a link there is followed only as far as it
// and every folder on its way pass. The descriptor (O_PATH, close-on-exec)
// is of whatever is found there, for the caller to look at.
UniqueFd openFile(const std::string& path, const Use& use, const Accounts& accounts = Accounts());

// What create() would say of `folder`, making and changing nothing: it
// throws as create() would, and where part of the path is missing, what
// create() would make there is the user's own, in a folder that passed. A
// Dry Run tells so what a run would refuse.
void check(const std::string& folder, const Use& use, const Accounts& accounts = Accounts());

// What a file kept in a checked folder holds, which decides what becomes
// of one that is not the user's, or that has another name (a hard link)
// besides: writing it would write the file behind that name too. A file
// that holds nothing of the user's (SQLite's shared memory) is removed and
// made anew, one that may hold the user's data stops whatever was to use
// it. A lock is made anew also where another user may open it, since
// whoever holds it open may lock it for ever: it is the user's alone
// (0600), whatever mode it was found with. The store itself may well have
// other names, those of a backup made of hard links, which it keeps.
enum class Keeps { nothingOfTheUsers, lock, data, store };

// Opens the file `name` in `folder`, a folder already checked (a descriptor
// from open() or create()), as ssh opens authorized_keys: never through a
// link, and only when it is the user's (or root's) and no other user may
// write it, by the rule folders are checked by. `path` is the file's path,
// for the messages. `flags` are open(2)'s access mode and such as O_APPEND;
// the file is never inherited. Another user's file where the file keeps
// nothing of the user's is removed unread. With `make`, a missing (or so
// removed) file is made, 0600 whatever the umask.
//
// With O_PATH in `flags` the file is only looked at, never opened: what
// SQLite opens by itself is checked so before it does. Returns no
// descriptor when the file is missing and not to be made. Throws
// UntrustedFolderError where the file is not to be used: another user's
// data file, a file of the user's own that others may write, a link at its
// name, a file with another name that the file keeps only as a lock does,
// or anything but a file. Throws FileSystemError with the system's reason
// when it cannot be opened.
struct KeptFile {
    const std::string& path;
    Keeps keeps;
    int flags;
    bool make;
};
UniqueFd openKept(
    int folder, const std::string& name, const KeptFile& file, const Use& use, const Accounts& accounts = Accounts());

// Opens the folder `name` that Mirabo keeps in `folder`, a folder already
// checked, making it when it is missing and `make` says so: never through a
// link at its name, and only where it is the user's own (or root's). One of
// the user's that others may enter is closed (0700) through its
// descriptor: each item in it is checked before it is used. `path` names it
// in the messages. Returns no descriptor when it is missing and not to be
// made. Throws UntrustedFolderError for a link, another user's folder or
// anything but a folder at its name, and FileSystemError with the system's
// reason when it cannot be opened or made.
UniqueFd openKeptFolder(int folder, const std::string& name, const std::string& path, bool make, const Use& use,
    const Accounts& accounts = Accounts());

// Makes the new folder `name` in the folder `parent` (a descriptor, or
// AT_FDCWD with a path) as mkdtemp makes one, and returns a descriptor of
// it: never one that was there already and never through a link put at the
// name, the user's own, and private (0700) whatever the umask. On failure
// the descriptor is invalid and errno says why (EEXIST where the name was
// taken, or another user's folder took its place).
UniqueFd makePrivate(int parent, const std::string& name);

// A folder of the user's own that nobody else may enter, and the lock files
// and sockets in it. Once the folder is open, every step goes through its
// descriptor: a path looked up again could by then lead somewhere else.
//
// A folder that was once open to everyone may still hold files of other
// users, some of them held with flock by a process that never ends. None of
// them is ever used: a lock of another user's would stop every start, and
// their socket would be asked in place of Mirabo. The folder is the user's,
// so such a file is removed and made anew.
struct PrivateFolder {
    enum class Problem {
        none,
        notOwn, // a link, not a folder, or another user's folder
        unopenable,
        notClosable, // ours, left open to others, and fchmod failed
    };
    UniqueFd folder;
    Problem problem = Problem::none;
    int error = 0; // errno, for unopenable and notClosable
};

// Opens the folder at `path`, never through a link in its last component,
// checks that it is the user's own, and closes it to everyone else (0700)
// when it was left open.
PrivateFolder openPrivate(const std::string& path);

enum class LockState { taken, held, failed };

struct Lock {
    UniqueFd file; // holds the flock while taken
    LockState state = LockState::failed;
    int error = 0; // errno, for failed
    bool foreign = false; // failed because another user's file could not be removed
    bool folder = false; // failed because a folder of the user's is at the name
    bool unsettled = false; // failed because the file was never the user's, or never kept its name, for long
};

// Takes an exclusive flock on `name` in `folder` (the user's, closed to
// others) without waiting, making the file when it is missing. A file at
// the name that is not the user's alone is never locked: another user's,
// one that others may open (they may hold it locked), one with another name
// besides, or a link. It is removed and made anew, 0600 whatever the umask.
// The user's own file is made 0600 through its descriptor. The file is
// never inherited: a script that an action started must not keep the lock
// after Mirabo has ended.
Lock takeLock(int folder, const char* name);

// Whether `name` in `folder` is a socket of the user's own: no other is ever
// connected to.
bool isOwnSocket(int folder, const char* name);

} // namespace OwnedFolders

} // namespace mirabo
