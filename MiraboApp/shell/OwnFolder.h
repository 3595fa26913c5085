#pragma once

#include "platform/UniqueFd.h"

#include <QByteArray>

namespace mirabo::OwnFolder {

// A folder of the user's own that nobody else may enter, and the lock files
// and socket in it. Once the folder is open, every step goes through its
// descriptor: a path looked up again could by then lead somewhere else.
//
// A folder that was once open to everyone may still hold files of other
// users, some of them held with flock by a process that never ends. None of
// them is ever used: a lock of another user's would stop every start, and
// their socket would be asked in place of Mirabo. The folder is the user's,
// so such a file is removed and made anew.

enum class Problem {
    none,
    notOwn, // a link, not a folder, or another user's folder
    unopenable,
    notClosable, // ours, left open to others, and fchmod failed
};

struct Opened {
    UniqueFd folder;
    Problem problem = Problem::none;
    int error = 0; // errno, for unopenable and notClosable
};

// Opens the folder at `path`, never through a link in its last component,
// checks that it is the user's own, and closes it to everyone else when it
// was left open.
Opened open(const QByteArray& path);

enum class LockState { taken, held, failed };

struct Lock {
    UniqueFd file; // holds the flock while taken
    LockState state = LockState::failed;
    int error = 0; // errno, for failed
    bool foreign = false; // failed because another user's file could not be removed
    bool unsettled = false; // failed because the file was never the user's, or never kept its name, for long
};

// Takes an exclusive flock on `name` in `folder` (opened by open()) without
// waiting, making the file when it is missing. The file is never inherited:
// a script that an action started must not keep the lock after Mirabo has
// ended.
Lock takeLock(int folder, const char* name);

// Whether `name` in `folder` is a socket of the user's own: no other is ever
// connected to.
bool isOwnSocket(int folder, const char* name);

} // namespace mirabo::OwnFolder
