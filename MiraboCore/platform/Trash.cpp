#include "platform/Trash.h"

#include "model/Paths.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/FileSystemError.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirabo::Trash {
namespace {

constexpr std::string_view infoExtension = ".trashinfo";

std::string infoPath(const std::string& trash, const std::string& name)
{
    return paths::appendingComponent(infoFolder(trash), name + std::string(infoExtension));
}

void makePrivateFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw fileSystemError(errno, "create the folder", path);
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

// Reserves `name` by creating its .trashinfo exclusively. False when the
// name is taken.
bool reserve(const std::string& trash, const std::string& name, const std::string& original)
{
    const std::string info = infoPath(trash, name);
    const int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        throw fileSystemError(errno, "write", info);
    }
    const std::string text = infoText(original, std::time(nullptr));
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    const int error = errno;
    close(fd);
    if (!written) {
        unlink(info.c_str());
        throw fileSystemError(error, "write", info);
    }
    return true;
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

std::string trashItem(const std::string& path, const std::string& trash, const FileSystem& fs)
{
    fs.createDirectories(paths::deletingLastComponent(trash));
    makePrivateFolder(trash);
    makePrivateFolder(filesFolder(trash));
    makePrivateFolder(infoFolder(trash));
    const std::string original = absolute(path);
    const std::string name = paths::lastComponent(path);
    int takenMeanwhile = 0;
    for (uint64_t number = 0;; ++number) {
        const std::string candidate = number == 0 ? name : fileops::numberedName(name, number);
        const std::string target = paths::appendingComponent(filesFolder(trash), candidate);
        if (fileops::exists(target) || !reserve(trash, candidate, original))
            continue;
        try {
            fs.moveItem(path, target);
            return target;
        } catch (const FileSystemError& error) {
            unlink(infoPath(trash, candidate).c_str());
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
