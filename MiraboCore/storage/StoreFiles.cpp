/*
 * Opens the store's files by name inside a folder descriptor that has been checked once, and turns
 * what goes wrong into the form each caller reads. The functions that return a descriptor report a
 * system failure as -1 with errno, while openFolder and checkSQLiteFiles throw SQLiteError. A
 * refusal over who may change a file or folder passes through both kinds as UntrustedFolderError.
 */
#include "storage/StoreFiles.h"

#include "model/Paths.h"
#include "platform/FileSystemError.h"
#include "storage/SQLite.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace mirabo::storefiles {
namespace {

// Whoever else could change the store's files could read the user's rules,
// or put rules of theirs in the store that run their commands as the user.
constexpr OwnedFolders::Use keepingStore { "Mirabo will not use", "read or replace your rules" };
constexpr OwnedFolders::Use keepingData { "Mirabo will not keep its data in", "read or replace your rules" };

// A relative path is joined to the working directory; when that cannot be read, the path comes
// back as it was given.
std::string absolute(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    char here[PATH_MAX];
    if (!::getcwd(here, sizeof here))
        return path;
    return paths::appendingComponent(here, path);
}

} // namespace

UniqueFd openFolder(const std::string& storePath)
{
    const auto folder = folderOf(storePath);
    try {
        return OwnedFolders::open(absolute(folder), keepingData);
    } catch (const UntrustedFolderError&) {
        throw;
    } catch (const FileSystemError& error) {
        throw SQLiteError("cannot open the database in " + folder + ": " + std::strerror(error.code()), SQLITE_CANTOPEN,
            error.code());
    }
}

namespace {

// An invalid descriptor without an exception means the file is missing, so errno is set here for
// callers that tell the cases apart by it. The caller owns the descriptor returned and must close
// it.
int openKept(int folder, const OwnedFolders::KeptFile& file)
{
    try {
        UniqueFd opened = OwnedFolders::openKept(folder, paths::lastComponent(file.path), file, keepingStore);
        if (!opened.valid())
            errno = ENOENT;
        return opened.release();
    } catch (const UntrustedFolderError&) {
        throw;
    } catch (const FileSystemError& error) {
        errno = error.code();
        return -1;
    }
}

} // namespace

int openOwn(int folder, const std::string& path, OwnedFolders::Keeps keeps, int flags)
{
    return openKept(folder, { path, keeps, O_RDWR | flags, true });
}

int openForReading(int folder, const std::string& path, OwnedFolders::Keeps keeps)
{
    return openKept(folder, { path, keeps, O_RDONLY, false });
}

int openOwn(const std::string& path, OwnedFolders::Keeps keeps, int flags)
{
    // O_PATH is enough to open files relative to the folder, and needs no read permission on it.
    const UniqueFd folder(::open(folderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder.valid() ? openOwn(folder.get(), path, keeps, flags) : -1;
}

void checkSQLiteFiles(int folder, const std::string& storePath)
{
    using OwnedFolders::Keeps;
    for (const auto& [beside, keeps] :
        { std::pair { "-wal", Keeps::data }, { "-journal", Keeps::data }, { "-shm", Keeps::nothingOfTheUsers } }) {
        const auto path = storePath + beside;
        try {
            // The descriptor is dropped at once, since only the check matters; a file that is
            // missing passes.
            OwnedFolders::openKept(folder, paths::lastComponent(path), { path, keeps, O_PATH, false }, keepingStore);
        } catch (const UntrustedFolderError&) {
            throw;
        } catch (const FileSystemError& error) {
            throw SQLiteError(
                "cannot open " + path + ": " + std::strerror(error.code()), SQLITE_CANTOPEN, error.code());
        }
    }
}

std::string reason(const std::string&, int error)
{
    return std::strerror(error);
}

int folderRefusal(const std::string& folder)
{
    // Asked by making a file without a name. Where the file system cannot
    // make such a file, the permission to write in the folder is asked
    // instead.
    if (const UniqueFd probe(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)); probe.valid())
        return 0;
    // These three mean the file system or kernel has no unnamed files. Any other error, such as
    // ENOSPC, is already the answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno;
    // AT_EACCESS asks for the effective user, as a real open would.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

std::string folderOf(const std::string& path)
{
    // A bare "mirabo.db" leaves an empty folder, which open() would refuse with ENOENT, hence ".".
    auto folder = paths::deletingLastComponent(path);
    return folder.empty() ? std::string(".") : folder;
}

} // namespace mirabo::storefiles
