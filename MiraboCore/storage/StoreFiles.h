#pragma once

#include "platform/OwnedFolders.h"
#include "platform/UniqueFd.h"

#include <string>

namespace mirabo::storefiles {

// The store's folder (the folder of `storePath`), checked as the data folder
// is (OwnedFolders) and opened by descriptor: every file of the store is
// then opened in it by name, never by a path looked up again. Throws
// UntrustedFolderError when another user could change it, and SQLiteError
// ("cannot open the database in FOLDER: REASON") when it cannot be opened.
UniqueFd openFolder(const std::string& storePath);

// Opens `path`, one of the store's own files, in its `folder` for reading
// and writing, with `flags` added (O_APPEND), making it when it is missing;
// never inherited by the programs that actions start. It is taken only as
// ssh takes authorized_keys (OwnedFolders::openKept): the user's, closed to
// other users, and never through a symbolic link, since whoever put one
// there would have Mirabo write its history, its lock or its record of
// moves wherever the link points. Another user's file is never opened: one
// that holds nothing of the user's (`keeps`) is made anew, and one that may
// hold data stops the store with UntrustedFolderError, as does a file of
// the user's own that others may write. A file made here is 0600 whatever
// the umask: it holds the names of every file the user's rules touched.
// Returns the descriptor, or -1 with errno set when the system refuses.
int openOwn(int folder, const std::string& path, OwnedFolders::Keeps keeps, int flags = 0);
// The same for reading alone, and without making it: -1 with ENOENT when
// it is missing.
int openForReading(int folder, const std::string& path, OwnedFolders::Keeps keeps);
// The same as openOwn in the folder of `path`, opened by its name.
int openOwn(const std::string& path, OwnedFolders::Keeps keeps, int flags = 0);

// SQLite opens its log (-wal), its rollback journal (-journal) and its
// shared memory (-shm) beside the store by itself, and plays a log or a
// journal it finds into the store. Each that is there is checked before the
// store is opened, as openOwn checks: another user's shared memory is
// removed (SQLite makes it anew from the log), and anything else that is
// not the user's and closed to others stops the opening with
// UntrustedFolderError before SQLite reads a byte of it.
void checkSQLiteFiles(int folder, const std::string& storePath);

// The system's reason for a failure to open or write `path`, as the user is
// shown it.
std::string reason(const std::string& path, int error);

// Whether `folder` takes a new file: 0, or the system's reason (no inodes
// left, quota, read-only, permission).
int folderRefusal(const std::string& folder);

// The folder a store file is in, as its messages name it: "." for a bare
// name.
std::string folderOf(const std::string& path);

} // namespace mirabo::storefiles
