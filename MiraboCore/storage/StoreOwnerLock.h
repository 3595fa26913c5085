#pragma once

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
class StoreOwnerLock {
public:
    // Throws StoreInUseError when another process holds the lock, and
    // SQLiteError naming the lock file and the system's reason when it
    // cannot be opened.
    explicit StoreOwnerLock(const std::string& storePath);
    ~StoreOwnerLock();
    StoreOwnerLock(const StoreOwnerLock&) = delete;
    StoreOwnerLock& operator=(const StoreOwnerLock&) = delete;

    static std::string lockPath(const std::string& storePath) { return storePath + "-lock"; }

private:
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
