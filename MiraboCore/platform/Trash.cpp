#include "platform/Trash.h"

#include "model/Paths.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/FileSystemError.h"
#include "platform/OwnedFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirabo::Trash {
namespace {

constexpr std::string_view infoExtension = ".trashinfo";

// What the Trash is trusted with, in the words of a refusal to use it.
constexpr OwnedFolders::Use trashing { "Will not move files to the Trash at", "read what you throw away" };

// The Trash's folders, checked.
struct Folders {
    std::string trash;
    UniqueFd files;
    UniqueFd info;
};

Folders openFolders(const std::string& trash)
{
    // Checked from / before anything goes in: whoever controls the Trash or
    // a folder on the way to it could read what the user throws away.
    const Accounts accounts;
    auto files = OwnedFolders::create(filesFolder(trash), trashing, accounts);
    auto info = OwnedFolders::create(infoFolder(trash), trashing, accounts);
    return Folders { trash, std::move(files), std::move(info) };
}

std::string infoName(const std::string& name)
{
    return name + std::string(infoExtension);
}

std::string infoPath(const std::string& trash, const std::string& name)
{
    return paths::appendingComponent(infoFolder(trash), infoName(name));
}

std::string percentEncoded(std::string_view path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

std::string absolute(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return paths::standardize(path);
    std::string cwd(4096, '\0');
    if (!getcwd(cwd.data(), cwd.size()))
        return path;
    return paths::standardize(paths::appendingComponent(cwd.c_str(), path));
}

// Reserves `name` by creating its .trashinfo exclusively in the info
// folder. False when the name is taken.
bool reserve(const Folders& folders, const std::string& name, const std::string& original)
{
    const std::string info = infoPath(folders.trash, name);
    const UniqueFd fd(
        openat(folders.info.get(), infoName(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        if (errno == EEXIST)
            return false;
        throw fileSystemError(errno, "write", info);
    }
    const std::string text = infoText(original, std::time(nullptr));
    if (write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fsync(fd.get()) != 0) {
        const int error = errno;
        unlinkat(folders.info.get(), infoName(name).c_str(), 0);
        throw fileSystemError(error, "write", info);
    }
    return true;
}

bool existsIn(const UniqueFd& folder, const std::string& name)
{
    struct stat status { };
    return fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// Moves `path` to `name` in the files folder. Within one file system the
// rename goes through the folder that was checked; across file systems
// the copy goes by the path, which no other user can change once it has
// passed.
void moveIn(const std::string& path, const Folders& folders, const std::string& name, const FileSystem& fs)
{
    const std::string target = paths::appendingComponent(filesFolder(folders.trash), name);
    if (renameat2(AT_FDCWD, path.c_str(), folders.files.get(), name.c_str(), RENAME_NOREPLACE) == 0)
        return;
    // A file system without the flag, or another one: the file system
    // layer has a way for each.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS)
        fs.moveItem(path, target);
    else
        throw fileSystemError(errno, "move", path, target);
}

} // namespace

std::optional<std::string> homeTrash()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return paths::appendingComponent(paths::standardize(data), "Trash");
    if (const char* home = std::getenv("HOME"); home && *home)
        return paths::appendingComponent(paths::standardize(home), ".local/share/Trash");
    return std::nullopt;
}

std::string filesFolder(const std::string& trash)
{
    return paths::appendingComponent(trash, "files");
}

std::string infoFolder(const std::string& trash)
{
    return paths::appendingComponent(trash, "info");
}

std::string infoText(std::string_view originalPath, std::time_t when)
{
    std::tm local {};
    localtime_r(&when, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + percentEncoded(originalPath) + "\nDeletionDate=" + date + "\n";
}

void prepare(const std::string& trash)
{
    openFolders(trash);
}

void check(const std::string& trash)
{
    const Accounts accounts;
    OwnedFolders::check(filesFolder(trash), trashing, accounts);
    OwnedFolders::check(infoFolder(trash), trashing, accounts);
}

std::string trashItem(const std::string& path, const std::string& trash, const FileSystem& fs)
{
    const Folders folders = openFolders(trash);
    const std::string original = absolute(path);
    const std::string name = paths::lastComponent(path);
    int takenMeanwhile = 0;
    for (uint64_t number = 0;; ++number) {
        const std::string candidate = number == 0 ? name : fileops::numberedName(name, number);
        if (existsIn(folders.files, candidate) || !reserve(folders, candidate, original))
            continue;
        try {
            moveIn(path, folders, candidate, fs);
            return paths::appendingComponent(filesFolder(folders.trash), candidate);
        } catch (const FileSystemError& error) {
            unlinkat(folders.info.get(), infoName(candidate).c_str(), 0);
            // Another process put an item there after our test: try the
            // next name rather than fail.
            if (error.code() != EEXIST || ++takenMeanwhile > 100)
                throw;
        }
    }
}

std::string freePath(
    const std::string& name, const std::string& trash, const std::function<bool(const std::string&)>& taken)
{
    for (uint64_t number = 0;; ++number) {
        const std::string candidate = number == 0 ? name : fileops::numberedName(name, number);
        const std::string target = paths::appendingComponent(filesFolder(trash), candidate);
        if (!taken(target) && !fileops::exists(infoPath(trash, candidate)))
            return target;
    }
}

void forgetItem(const std::string& trashedPath, const std::string& trash)
{
    if (paths::deletingLastComponent(paths::standardize(trashedPath)) != paths::standardize(filesFolder(trash)))
        return;
    unlink(infoPath(trash, paths::lastComponent(trashedPath)).c_str());
}

} // namespace mirabo::Trash
