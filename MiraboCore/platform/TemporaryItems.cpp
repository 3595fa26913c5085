#include "platform/TemporaryItems.h"

#include "model/Identifiers.h"
#include "model/Paths.h"
#include "platform/FileOps.h"
#include "platform/FileSystemError.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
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

// A record made whole before it gets its name, so that a start-up clean-up
// never finds it empty: written unnamed, locked, then linked in. Where the
// file system cannot make unnamed files, it is created under its name and
// locked at once.
int createRecord(const std::string& folder, const std::string& recordPath, const std::string& itemPath)
{
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::flock(fd, LOCK_EX) == 0 && writeAll(fd, itemPath)
            && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, recordPath.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return fd;
        ::close(fd);
        return -1;
    }
    fd = ::open(recordPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX) == 0 && writeAll(fd, itemPath))
        return fd;
    ::unlink(recordPath.c_str());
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
    const auto folder = recordFolder();
    if (!folder)
        return 0;
    std::vector<std::string> names;
    {
        std::unique_ptr<DIR, DirCloser> dir(::opendir(folder->c_str()));
        if (!dir)
            return 0;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
    }
    int removed = 0;
    for (const auto& name : names) {
        const auto recordPath = paths::appendingComponent(*folder, name);
        const int fd = ::open(recordPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info { };
        // Held by a process that is still running: its item may be in use.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
            || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        if (removeItem(readAll(fd)))
            ++removed;
        ::unlink(recordPath.c_str());
        ::close(fd);
    }
    return removed;
}

} // namespace TemporaryItems

TemporaryItemRecord::TemporaryItemRecord(const std::string& itemPath)
{
    const auto folder = TemporaryItems::recordFolder();
    if (!folder)
        return;
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    ::chmod(folder->c_str(), 0700);
    const auto recordPath = paths::appendingComponent(*folder, makeIdentifier());
    m_fd = createRecord(*folder, recordPath, itemPath);
    if (m_fd >= 0)
        m_recordPath = recordPath;
}

TemporaryItemRecord::~TemporaryItemRecord()
{
    if (m_fd < 0)
        return;
    // Gone before the lock is let go, so that a clean-up never acts on it.
    ::unlink(m_recordPath.c_str());
    ::close(m_fd);
}

} // namespace mirabo
