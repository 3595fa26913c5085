#pragma once

#include <string>

namespace mirabo::storefiles {

// Opens one of the store's own files for reading and writing, with `flags`
// added (O_APPEND), making it when it is missing; never inherited by the
// programs that actions start. It is never opened
// through a symbolic link: whoever put one there would have Mirabo write its
// history, its lock or its record of moves wherever the link points, and a
// dangling one would make that file. A file made here is 0600 whatever the
// umask: it holds the names of every file the user's rules touched.
// Returns the descriptor, or -1 with errno set.
int openOwn(const std::string& path, int flags = 0);

// The system's reason for a failure to open or write `path`, as the user is
// shown it. A link at a name where Mirabo keeps a file of its own is said in
// words: the system's "Too many levels of symbolic links" names no link,
// and a dangling link would otherwise read as a missing file.
std::string reason(const std::string& path, int error);

// Whether `folder` takes a new file: 0, or the system's reason (no inodes
// left, quota, read-only, permission).
int folderRefusal(const std::string& folder);

// The folder a store file is in, as its messages name it: "." for a bare
// name.
std::string folderOf(const std::string& path);

} // namespace mirabo::storefiles
