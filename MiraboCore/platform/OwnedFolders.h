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
// member but the user.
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

} // namespace OwnedFolders

} // namespace mirabo
