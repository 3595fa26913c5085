#include "storage/StoreOwnerLock.h"

#include "model/Paths.h"
#include "storage/StoreFiles.h"

#include <sqlite3.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace mirabo {
namespace {

std::string inUseMessage(pid_t holder)
{
    std::string message = "Mirabo is already using this data folder";
    if (holder > 0)
        message += " (process " + std::to_string(holder) + ")";
    return message;
}

pid_t holderNamedIn(int fd)
{
    char text[32] {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    pid_t holder = 0;
    if (got > 0)
        std::from_chars(text, text + got, holder);
    return holder;
}

// The holder writes its number right after taking the lock; a start that
// meets the lock in that moment waits briefly for it rather than name none.
pid_t waitForHolderNamedIn(int fd)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (const pid_t holder = holderNamedIn(fd); holder > 0)
            return holder;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

} // namespace

StoreInUseError::StoreInUseError(pid_t holder)
    : SQLiteError(inUseMessage(holder))
    , m_holder(holder)
{
}

StoreOwnerLock::StoreOwnerLock(const std::string& storePath)
    : m_folder(storefiles::openFolder(storePath))
{
    const std::string path = lockPath(storePath);
    int error = 0;
    {
        // Two starts that find another user's lock file at the same moment
        // must not each remove the file the other has just made in its
        // place, and each lock a file of its own: one start at a time looks,
        // removes and makes, under a lock on the folder itself, which only
        // the user's processes can open. A folder the user may not read
        // cannot be locked so; such a start goes on without, as every start
        // did before another user's file was ever removed.
        const UniqueFd folder(::openat(m_folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        while (folder.valid() && ::flock(folder.get(), LOCK_EX) != 0 && errno == EINTR) { }
        // Never inherited: a script an action started could otherwise keep
        // the data folder locked after Mirabo has ended.
        m_fd = storefiles::openOwn(m_folder.get(), path, OwnedFolders::Keeps::lock);
        // When there is no lock file to open for reading either, why it
        // could not be made is what the user must fix.
        error = errno;
        if (m_fd < 0 && (error == EACCES || error == EROFS))
            m_fd = storefiles::openForReading(m_folder.get(), path, OwnedFolders::Keeps::lock);
    }
    if (m_fd < 0) {
        // Taken before the store's file is opened: where neither is there
        // yet, the folder refuses the store itself, and is named as it
        // would be for it.
        if (::faccessat(m_folder.get(), paths::lastComponent(storePath).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0
            && errno == ENOENT) {
            throw SQLiteError(
                "cannot open the database in " + storefiles::folderOf(storePath) + ": " + std::strerror(error),
                SQLITE_CANTOPEN, error);
        }
        throw SQLiteError("cannot lock the database at " + storePath + ": cannot open " + path + ": "
            + storefiles::reason(path, error));
    }
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const int error = errno;
        const pid_t holder = error == EWOULDBLOCK ? waitForHolderNamedIn(m_fd) : 0;
        ::close(m_fd);
        m_fd = -1;
        if (error == EWOULDBLOCK)
            throw StoreInUseError(holder);
        throw SQLiteError("cannot lock the database at " + storePath + ": " + std::strerror(error));
    }
    // Only informative, for the message of a second start: a lock file
    // that could only be opened for reading keeps an older number.
    const std::string number = std::to_string(::getpid()) + "\n";
    if (::ftruncate(m_fd, 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(m_fd, number.data(), number.size(), 0);
    }
}

StoreOwnerLock::~StoreOwnerLock()
{
    // The file stays: removing it could let a start that opened it just
    // before lock a file that no longer has the name, beside one that does.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace mirabo
