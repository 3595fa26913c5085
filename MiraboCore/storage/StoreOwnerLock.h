#pragma once

#include "platform/UniqueFd.h"
#include "storage/SQLite.h"

#include <string>
#include <sys/types.h>

namespace mirabo {

// The store's file has one writer at a time: two processes acting on the
// same watched folders would act on every file twice, and each would empty
// the other's journals. The process that opens the store for writing holds
// an exclusive flock on a lock file beside it for as long as the store is
// open; the kernel gives it up when the process ends, however it ends, so
// the lock is never left behind. The file holds the holder's process number
// for the message a second writer is refused with.
//
// The lock file holds nothing of the user's: another user's file at its
// name, which they may keep locked for ever or fill with any number, is
// never locked or read, but removed and made anew.
class StoreOwnerLock {
public:
    // Opens the store's folder (storefiles::openFolder) and takes the lock
    // in it. Throws StoreInUseError when another process holds the lock,
    // UntrustedFolderError when the folder or the lock file is not to be
    // used, and SQLiteError naming the lock file and the system's reason
    // when it cannot be opened.
    explicit StoreOwnerLock(const std::string& storePath);
    ~StoreOwnerLock();
    StoreOwnerLock(const StoreOwnerLock&) = delete;
    StoreOwnerLock& operator=(const StoreOwnerLock&) = delete;

    static std::string lockPath(const std::string& storePath) { return storePath + "-lock"; }

    // The store's folder, checked, for the store's other files.
    int folder() const { return m_folder.get(); }

private:
    UniqueFd m_folder;
    int m_fd = -1;
};

// "Mirabo is already using this data folder (process N)".
class StoreInUseError : public SQLiteError {
public:
    explicit StoreInUseError(pid_t holder);
    // Zero when the holder had not written its number yet.
    pid_t holder() const { return m_holder; }

private:
    pid_t m_holder;
};

} // namespace mirabo
