/*
 * Copies, renames and removes items through Linux calls, each new name being claimed by a call
 * that fails if it is taken. A rename tries the atomic flag first, then a hard link, then a
 * reservation, and hands back an errno. A copy looks at each item without following links, records
 * that state for the caller, picks a routine by type and recurses through folders, finishing each
 * one after its contents. Removing a moved source walks the same record backwards and compares it
 * with the disk. Copying and removing throw on failure, so errno has to be picked up before
 * another call can change it.
 */
#include "platform/FileOps.h"

#include "model/Identifiers.h"
#include "model/Paths.h"
#include "platform/FileSystemError.h"
#include "platform/TemporaryItems.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>

namespace mirabo {

// The code is a parameter and not read from errno here, because building the text can itself
// change errno.
FileSystemError fileSystemError(int code, std::string_view doing, std::string_view path)
{
    return FileSystemError(code,
        "Couldn't " + std::string(doing) + " \u201C" + std::string(path)
            + "\u201D: " + std::system_category().message(code));
}

FileSystemError fileSystemError(int code, std::string_view doing, std::string_view from, std::string_view to)
{
    return FileSystemError(code,
        "Couldn't " + std::string(doing) + " \u201C" + std::string(from) + "\u201D to \u201C" + std::string(to)
            + "\u201D: " + std::system_category().message(code));
}

namespace fileops {
namespace {

// Owns one descriptor and closes it on every way out, exceptions included. A failed open may be
// wrapped as it is: -1 tests false and is never closed.
class UniqueFd {
public:
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    ~UniqueFd()
    {
        // Descriptor 0 is valid, so the test is for negative values and not for zero.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Two owners would close the same number twice, and the second close could hit a descriptor
    // opened in between.
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Call it directly after the failed call: it reads errno on entry, and any library call in between
// may have replaced the value.
[[noreturn]] void fail(std::string_view doing, const std::string& path)
{
    throw fileSystemError(errno, doing, path);
}

// Reads the whole listing and closes the folder before returning. Recursive callers therefore hold
// no open folder per level, and removeTree can delete entries without disturbing a listing in
// progress.
std::vector<std::string> entryNames(const std::string& folder)
{
    UniqueDir dir(opendir(folder.c_str()));
    if (!dir)
        fail("read the folder", folder);
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells them apart. It is
    // cleared before every call, since storing a name may allocate and leave a stale value behind.
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
        errno = 0;
    }
    if (errno != 0)
        fail("read the folder", folder);
    return names;
}

// Extended attributes hold the user's tags and colour label; a copy that
// dropped them would silently untag the file. A target file system without
// attribute support loses them, as any file manager would.
void copyAttributes(int from, int to)
{
    const ssize_t listSize = flistxattr(from, nullptr, 0);
    if (listSize <= 0)
        return;
    std::vector<char> names(static_cast<size_t>(listSize));
    const ssize_t got = flistxattr(from, names.data(), names.size());
    if (got <= 0)
        return;
    // The list is a run of names that each end in a zero byte. For "user.a" and "user.bc" got is
    // 15, and start goes 0, 7, 15, where the loop ends.
    for (size_t start = 0; start < static_cast<size_t>(got);) {
        const char* name = names.data() + start;
        start += std::char_traits<char>::length(name) + 1;
        const ssize_t valueSize = fgetxattr(from, name, nullptr, 0);
        // An attribute that vanished or can't be read is passed over, so that it doesn't cost the
        // file its other attributes.
        if (valueSize < 0)
            continue;
        std::vector<char> value(static_cast<size_t>(valueSize));
        const ssize_t read = fgetxattr(from, name, value.data(), value.size());
        if (read >= 0)
            fsetxattr(to, name, value.data(), static_cast<size_t>(read), 0);
    }
}

void copyBytes(int from, int to, const std::string& source, const std::string& target)
{
    // Null offsets make the kernel use and advance both descriptors' own positions. If it gives up
    // partway, the read and write loop below carries on where it stopped, without repeating or
    // skipping bytes.
    bool kernelCopy = true;
    while (kernelCopy) {
        const ssize_t copied = copy_file_range(from, nullptr, to, nullptr, size_t(1) << 30, 0);
        if (copied == 0)
            return;
        if (copied > 0)
            continue;
        if (errno == EINTR)
            continue;
        // Across file-system types, and on older kernels, the kernel will
        // not copy for us; read and write instead.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            throw fileSystemError(errno, "copy", source, target);
        kernelCopy = false;
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0)
            return;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw fileSystemError(errno, "copy", source, target);
        }
        // A write may take less than it was given. With 1048576 bytes read and 400000 taken, the
        // next round sends the remaining 648576 from that point.
        for (ssize_t written = 0; written < got;) {
            const ssize_t n = ::write(to, buffer.data() + written, static_cast<size_t>(got - written));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw fileSystemError(errno, "copy", source, target);
            }
            written += n;
        }
    }
}

// Owner, mode, attributes and times, then the data to disk. The owner can
// only be kept by a privileged process; failing that is not an error.
void finishCopy(int from, int to, const struct stat& info, const std::string& target)
{
    copyAttributes(from, to);
    // The owner goes before the mode, because changing the owner can clear the set-user-ID and
    // set-group-ID bits that fchmod then puts back.
    [[maybe_unused]] const int owned = fchown(to, info.st_uid, info.st_gid);
    if (fchmod(to, info.st_mode & 07777) != 0)
        fail("set the permissions of", target);
    // Dates come after the data and, for a folder, after its entries, as both would move the
    // modification time on. fsync is last so that it covers the metadata too.
    const timespec times[2] = { info.st_atim, info.st_mtim };
    if (futimens(to, times) != 0)
        fail("set the dates of", target);
    if (fsync(to) != 0)
        fail("write", target);
}

// Keeps the values unchangedSince compares later; a new check there needs its field filled here.
CopiedEntry entryFor(const std::string& path, const struct stat& info)
{
    return CopiedEntry { path, S_ISDIR(info.st_mode), static_cast<uint64_t>(info.st_dev),
        static_cast<uint64_t>(info.st_ino), static_cast<int64_t>(info.st_size),
        static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int64_t>(info.st_mtim.tv_nsec) };
}

void copyFile(const std::string& from, const std::string& to, const struct stat& info)
{
    // O_NOFOLLOW makes the open fail if a link has taken the file's place since copyTree examined
    // it.
    UniqueFd source(open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source)
        fail("open", from);
    // O_EXCL turns a taken name into EEXIST instead of overwriting it. Mode 0600 keeps the content
    // private until finishCopy sets the real mode.
    UniqueFd target(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target)
        throw fileSystemError(errno, "copy", from, to);
    copyBytes(source.get(), target.get(), from, to);
    finishCopy(source.get(), target.get(), info, to);
}

void copyFolder(
    const std::string& from, const std::string& to, const struct stat& info, std::vector<CopiedEntry>* copied)
{
    // Private until complete, so no one sees or writes into a half copy.
    if (mkdir(to.c_str(), 0700) != 0)
        throw fileSystemError(errno, "copy", from, to);
    // The entries go in before finishCopy: a source mode such as 0500 would otherwise keep an
    // ordinary user from creating anything in the new folder.
    for (const auto& name : entryNames(from))
        copyTree(paths::appendingComponent(from, name), paths::appendingComponent(to, name), copied);
    UniqueFd source(open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFd target(open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!source)
        fail("open", from);
    if (!target)
        fail("open", to);
    finishCopy(source.get(), target.get(), info, to);
}

void copyLink(const std::string& from, const std::string& to, const struct stat& info)
{
    // Some file systems report a size of 0 for links, hence the floor of 4096 bytes. readlink adds
    // no terminator, so the string is built from the returned length.
    std::vector<char> target(std::max<size_t>(static_cast<size_t>(info.st_size) + 1, 4096));
    const ssize_t length = readlink(from.c_str(), target.data(), target.size());
    if (length < 0)
        fail("read the link", from);
    if (symlink(std::string(target.data(), static_cast<size_t>(length)).c_str(), to.c_str()) != 0)
        throw fileSystemError(errno, "copy", from, to);
    const timespec times[2] = { info.st_atim, info.st_mtim };
    // Without AT_SYMLINK_NOFOLLOW this would stamp the item the link points to. A failure is
    // ignored, so a link's dates are best effort.
    utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A folder is matched by device and inode alone: removing its children has already changed its
// modification time, so comparing dates would refuse every folder that had entries.
bool unchangedSince(const CopiedEntry& entry, const struct stat& now)
{
    return static_cast<uint64_t>(now.st_dev) == entry.device && static_cast<uint64_t>(now.st_ino) == entry.inode
        && (entry.isFolder
            || (now.st_size == entry.size && now.st_mtim.tv_sec == entry.modifiedSeconds
                && now.st_mtim.tv_nsec == entry.modifiedNanoseconds));
}

} // namespace

bool exists(const std::string& path)
{
    struct stat info { };
    return lstat(path.c_str(), &info) == 0;
}

std::string numberedName(const std::string& fileName, uint64_t number)
{
    const std::string base = paths::deletingExtension(fileName);
    const std::string ext = paths::extension(fileName);
    std::string name = base + " (" + std::to_string(number) + ")";
    if (!ext.empty())
        name += "." + ext;
    return name;
}

int linkThenUnlink(const std::string& from, const std::string& to)
{
    if (link(from.c_str(), to.c_str()) != 0)
        return errno;
    if (unlink(from.c_str()) != 0) {
        // Saved first, since withdrawing the new name may overwrite errno. The withdrawal is meant
        // to leave the item under its old name only.
        const int error = errno;
        unlink(to.c_str());
        return error;
    }
    return 0;
}

int renameOverReservation(const std::string& from, const std::string& to)
{
    struct stat info { };
    if (lstat(from.c_str(), &info) != 0)
        return errno;
    // The reservation has to be of the same kind as the item: rename refuses to put a folder over
    // a file or a file over a folder.
    const bool folder = S_ISDIR(info.st_mode);
    if (folder) {
        if (mkdir(to.c_str(), 0700) != 0)
            return errno;
    } else {
        UniqueFd reserved(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!reserved)
            return errno;
    }
    // rename(2) replaces only our own empty reservation; a folder into
    // itself still fails here (EINVAL), and the reservation goes again.
    if (rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        if (folder)
            rmdir(to.c_str());
        else
            unlink(to.c_str());
        return error;
    }
    return 0;
}

int renameNoReplace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Errors such as EEXIST and EXDEV are final and go straight back; only those that can mean a
    // missing feature lead to the fallbacks.
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        return error;
    // The file system may not know RENAME_NOREPLACE (EINVAL is also the
    // answer for a folder moved into itself; the fallbacks report that too).
    struct stat info { };
    if (lstat(from.c_str(), &info) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode)) {
        // EPERM, EOPNOTSUPP and EMLINK can mean that no hard link is possible here, which leaves
        // the reservation. Any other result, 0 included, is the answer.
        const int linked = linkThenUnlink(from, to);
        if (linked != EPERM && linked != EOPNOTSUPP && linked != EMLINK)
            return linked;
    }
    return renameOverReservation(from, to);
}

void copyTree(const std::string& from, const std::string& to, std::vector<CopiedEntry>* copied)
{
    struct stat info { };
    if (lstat(from.c_str(), &info) != 0)
        fail("copy", from);
    // Recorded before the copy starts, so a change made while copying shows up as a difference in
    // removeCopiedSource. This also puts a folder ahead of its contents, the order that function
    // relies on.
    if (copied)
        copied->push_back(entryFor(from, info));
    if (S_ISLNK(info.st_mode))
        copyLink(from, to, info);
    else if (S_ISDIR(info.st_mode))
        copyFolder(from, to, info, copied);
    else if (S_ISREG(info.st_mode))
        copyFile(from, to, info);
    else if (S_ISFIFO(info.st_mode)) {
        // A FIFO is created anew and not opened, since opening one for reading would wait for a
        // writer.
        if (mkfifo(to.c_str(), info.st_mode & 07777) != 0)
            throw fileSystemError(errno, "copy", from, to);
    } else {
        // Sockets and device nodes stop the whole copy; leaving them out silently would let a move
        // pass for complete.
        throw fileSystemError(ENOTSUP, "copy the special file", from);
    }
}

// The values are positional, in the same order as in fingerprintOf in FileSystem.cpp; keep the two
// in step.
ItemFingerprint fingerprint(const struct stat& info)
{
    return ItemFingerprint { static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
        static_cast<int64_t>(info.st_size), static_cast<int64_t>(info.st_mtim.tv_sec),
        static_cast<int64_t>(info.st_mtim.tv_nsec), S_ISDIR(info.st_mode) };
}

void removeCopiedSource(const std::vector<CopiedEntry>& copied)
{
    // Recorded as /a, /a/b, /a/b/c, /a/d, the entries go as /a/d, /a/b/c, /a/b, /a, so each folder
    // is empty by its turn. The first failure stops the walk, and what was removed before it stays
    // removed.
    for (auto entry = copied.rbegin(); entry != copied.rend(); ++entry) {
        struct stat now { };
        if (lstat(entry->path.c_str(), &now) != 0)
            fail("remove", entry->path);
        if (!unchangedSince(*entry, now))
            throw fileSystemError(EBUSY, "remove", entry->path);
        // A folder that gained an entry during the copy fails with
        // ENOTEMPTY, which keeps the new entry.
        if ((entry->isFolder ? rmdir(entry->path.c_str()) : unlink(entry->path.c_str())) != 0)
            fail("remove", entry->path);
    }
}

void removeTree(const std::string& path)
{
    struct stat info { };
    // lstat reports a link to a folder as a link, so it is unlinked below and the folder behind it
    // is left alone.
    if (lstat(path.c_str(), &info) != 0)
        fail("remove", path);
    if (S_ISDIR(info.st_mode)) {
        for (const auto& name : entryNames(path))
            removeTree(paths::appendingComponent(path, name));
        if (rmdir(path.c_str()) != 0)
            fail("remove", path);
    } else if (unlink(path.c_str()) != 0) {
        fail("remove", path);
    }
}

// Sharing the target's folder lets the finished copy be put in place by a plain rename, without a
// second copy.
std::string temporarySibling(const std::string& target)
{
    return paths::appendingComponent(
        paths::deletingLastComponent(target), std::string(TemporaryItems::partialCopyPrefix) + makeIdentifier());
}

// Flushing a file doesn't secure its name; that lives in the folder, which needs its own fsync
// after a rename.
void syncFolder(const std::string& folder)
{
    UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        fsync(dir.get());
}

std::string resolvedPath(const std::string& path)
{
    std::string absolute = path;
    if (absolute.empty() || absolute.front() != '/') {
        std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
        absolute = paths::appendingComponent(cwd ? cwd.get() : "/", path);
    }
    absolute = paths::standardize(absolute);
    std::string existing = absolute;
    std::vector<std::string> missing;
    // Cuts components off the end until realpath succeeds, then puts them back in reverse. If
    // /home/u/link leads to /data and "new" is missing, /home/u/link/new/a collects "a" and "new"
    // and gives /data/new/a. Whatever realpath can't resolve counts as missing, a dangling link
    // included.
    for (;;) {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(existing.c_str(), nullptr), &std::free);
        if (resolved) {
            std::string result = resolved.get();
            for (auto component = missing.rbegin(); component != missing.rend(); ++component)
                result = paths::appendingComponent(result, *component);
            return result;
        }
        const std::string parent = paths::deletingLastComponent(existing);
        if (parent == existing || parent.empty())
            return absolute;
        missing.push_back(paths::lastComponent(existing));
        existing = parent;
    }
}

// Compares text only, so resolve both paths first where links matter, and pass the folder without
// a trailing slash.
bool isSameOrInside(const std::string& path, const std::string& folder)
{
    // The root ends in the slash itself, so the separator test below would look at the wrong
    // character: in "/x" position 1 holds "x".
    if (folder == "/")
        return true;
    return path == folder
        || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

} // namespace fileops
} // namespace mirabo
