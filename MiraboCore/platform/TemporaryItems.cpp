#include "platform/TemporaryItems.h"

#include "model/Identifiers.h"
#include "model/Paths.h"
#include "platform/FileOps.h"
#include "platform/FileSystemError.h"
#include "platform/OwnedFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

namespace mirabo {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

bool writeAll(int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(got));
    }
}

// Whoever else could change the folder of records, or put a link in its
// place, could have the next start remove what they name: the user's files,
// or the store's own.
constexpr OwnedFolders::Use keepingRecords { "Mirabo will not keep its records of work in progress in",
    "have Mirabo delete your files" };

// Whether `name` is one that a record is given (makeIdentifier's): what
// else is in the folder is no record of Mirabo's.
bool isRecordName(std::string_view name)
{
    if (name.size() != 36)
        return false;
    for (size_t at = 0; at < name.size(); ++at) {
        const char c = name[at];
        const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// The folder of the records, checked and opened as the store's own files
// are; none where it is missing and not to be made, or where there is no
// home. Throws UntrustedFolderError where another user could change it or
// a link is at its name, and FileSystemError where it cannot be opened.
UniqueFd openRecordFolder(bool make)
{
    const auto folder = TemporaryItems::recordFolder();
    if (!folder)
        return {};
    const auto dataFolder = paths::deletingLastComponent(*folder);
    UniqueFd data;
    try {
        data = make ? OwnedFolders::create(dataFolder, keepingRecords) : OwnedFolders::open(dataFolder, keepingRecords);
    } catch (const FileSystemError& error) {
        if (error.code() == ENOENT && !make)
            return {};
        throw;
    }
    return OwnedFolders::openKeptFolder(data.get(), paths::lastComponent(*folder), *folder, make, keepingRecords);
}

// A record made whole before it gets its name, so that a start-up clean-up
// never finds it empty: written unnamed, locked, then linked in. Where the
// file system cannot make unnamed files, it is created under its name and
// locked at once.
int createRecord(int folder, const std::string& name, const std::string& itemPath)
{
    int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::flock(fd, LOCK_EX) == 0 && writeAll(fd, itemPath)
            && ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return fd;
        ::close(fd);
        return -1;
    }
    fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX) == 0 && writeAll(fd, itemPath))
        return fd;
    ::unlinkat(folder, name.c_str(), 0);
    ::close(fd);
    return -1;
}

// Removes the item a record of an ended process names, when it is still ours.
bool removeItem(const std::string& itemPath)
{
    const auto name = paths::lastComponent(itemPath);
    if (itemPath.empty() || itemPath.front() != '/'
        || !(TemporaryItems::isTemporaryName(name) || name.starts_with(TemporaryItems::dryRunScratchPrefix)))
        return false;
    struct stat info { };
    if (::lstat(itemPath.c_str(), &info) != 0 || info.st_uid != ::geteuid())
        return false;
    try {
        fileops::removeTree(itemPath);
        return true;
    } catch (const FileSystemError&) {
        return false;
    }
}

} // namespace

namespace TemporaryItems {

bool isTemporaryName(std::string_view name)
{
    return name.starts_with(partialCopyPrefix) || name.starts_with(expansionPrefix) || name.starts_with(updatePrefix)
        || (name.starts_with(archivePrefix) && name.ends_with(archiveSuffix)
            && name.size() > archivePrefix.size() + archiveSuffix.size());
}

std::optional<std::string> recordFolder()
{
    std::string data;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && home[0] == '/')
        data = paths::standardize(home);
    else if (const char* user = std::getenv("HOME"); user && user[0] == '/')
        data = paths::appendingComponent(paths::standardize(user), ".local/share");
    else
        return std::nullopt;
    return paths::appendingComponent(data, "com.velquin.mirabo/temporary-items");
}

int removeLeftovers()
{
    UniqueFd folder;
    try {
        folder = openRecordFolder(false);
    } catch (const FileSystemError&) {
        // A folder that cannot be opened holds nothing this start could
        // remove; the items it names stay, as they would without a record.
        return 0;
    }
    if (!folder.valid())
        return 0;
    std::vector<std::string> names;
    {
        std::unique_ptr<DIR, DirCloser> dir(::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0)));
        if (!dir)
            return 0;
        while (const dirent* entry = ::readdir(dir.get())) {
            if (isRecordName(entry->d_name))
                names.emplace_back(entry->d_name);
        }
    }
    int removed = 0;
    for (const auto& name : names) {
        const UniqueFd record(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info { };
        // Only a record of this user's own, with no other name (the file
        // behind another name is no record), is read and removed; one held
        // by a process that is still running names an item that may be in
        // use.
        if (!record.valid() || ::fstat(record.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
            || info.st_nlink != 1 || ::flock(record.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (removeItem(readAll(record.get())))
            ++removed;
        ::unlinkat(folder.get(), name.c_str(), 0);
    }
    return removed;
}

} // namespace TemporaryItems

TemporaryItemRecord::TemporaryItemRecord(const std::string& itemPath)
{
    try {
        m_folder = openRecordFolder(true);
    } catch (const std::exception&) {
        // Best effort, as documented: the next start refuses a folder that
        // is not to be used and says why; until then no record is written
        // where another user could reach it.
        return;
    }
    if (!m_folder.valid())
        return;
    m_name = makeIdentifier();
    m_fd = createRecord(m_folder.get(), m_name, itemPath);
}

TemporaryItemRecord::~TemporaryItemRecord()
{
    if (m_fd < 0)
        return;
    // Gone before the lock is let go, so that a clean-up never acts on it.
    ::unlinkat(m_folder.get(), m_name.c_str(), 0);
    ::close(m_fd);
}

} // namespace mirabo
