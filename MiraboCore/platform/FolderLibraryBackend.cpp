#include "platform/FolderLibraryBackend.h"

#include "model/ActionError.h"
#include "model/Paths.h"
#include "model/Text.h"
#include "platform/FileOps.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace mirabo {
namespace {

[[noreturn]] void throwErrno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One value of user-dirs.dirs: "$HOME/Music" or "/abs/path", in double
// quotes, with backslash escapes. Anything else is not a folder.
std::optional<std::string> userDirValue(std::string_view quoted, const std::string& home)
{
    if (quoted.size() < 2 || quoted.front() != '"')
        return std::nullopt;
    std::string value;
    bool closed = false;
    for (std::size_t i = 1; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size()) {
            value += quoted[++i];
        } else if (quoted[i] == '"') {
            closed = true;
            break;
        } else {
            value += quoted[i];
        }
    }
    if (!closed)
        return std::nullopt;
    constexpr std::string_view homeVariable = "$HOME";
    if (value.compare(0, homeVariable.size(), homeVariable) == 0
        && (value.size() == homeVariable.size() || value[homeVariable.size()] == '/'))
        return paths::standardize(home + value.substr(homeVariable.size()));
    if (!value.empty() && value.front() == '/')
        return paths::standardize(value);
    return std::nullopt;
}

std::string reasonText(int error)
{
    return std::generic_category().message(error);
}

// None when `folder` is a directory we can add entries to, or when it is
// missing and its nearest existing ancestor is such a directory; otherwise
// which folder is in the way and the system's reason.
std::optional<std::string> folderProblem(const std::string& folder)
{
    const std::string library = paths::standardize(folder);
    std::string path = library;
    for (;;) {
        struct stat info { };
        int error = 0;
        if (::stat(path.c_str(), &info) != 0)
            error = errno;
        else if (!S_ISDIR(info.st_mode))
            error = ENOTDIR;
        else if (::access(path.c_str(), W_OK | X_OK) != 0)
            error = errno;
        else
            return std::nullopt;
        const auto parent = paths::deletingLastComponent(path);
        // A missing folder is made by the import: what counts is whether its
        // nearest existing ancestor takes new entries.
        if (error == ENOENT && !parent.empty() && parent != path) {
            path = parent;
            continue;
        }
        if (path == library)
            return "the folder " + library + " can't be written: " + reasonText(error) + ".";
        return "the folder " + library + " can't be created, because " + path + " can't be written: "
            + reasonText(error) + ".";
    }
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The library folder and its direct subfolders (the albums), which are
// where imports put files. Deeper trees are the user's own filing.
std::vector<std::string> libraryFolderAndAlbums(const std::string& folder)
{
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        throwErrno(errno, "cannot read " + folder);
    }
    std::vector<std::string> result { folder };
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const auto path = paths::appendingComponent(folder, name);
        struct stat info { };
        if (entry->d_type == DT_DIR
            || (entry->d_type == DT_UNKNOWN && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)))
            result.push_back(path);
    }
    return result;
}

struct ItemIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::optional<off_t> size;
};

ItemIdentity identityOf(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return { info.st_dev, info.st_ino, info.st_size };
}

// The library's copies of `path`: regular files of its name and, when its
// size can be read, its size.
std::vector<std::string> libraryCopies(const std::string& folder, const std::string& path)
{
    const auto name = paths::lastComponent(path);
    const auto source = identityOf(path);
    std::vector<std::string> copies;
    for (const auto& dir : libraryFolderAndAlbums(folder)) {
        const auto candidate = paths::appendingComponent(dir, name);
        struct stat info { };
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)
            && (!source.size || info.st_size == *source.size))
            copies.push_back(candidate);
    }
    return copies;
}

void writeAll(int fd, std::string_view bytes, const std::string& what)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(errno, what);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The bytes read at `offset`; 0 at the end of the file.
std::size_t readAt(int fd, char* buffer, std::size_t size, off_t offset, const std::string& what)
{
    for (;;) {
        const ssize_t count = ::pread(fd, buffer, size, offset);
        if (count >= 0)
            return static_cast<std::size_t>(count);
        if (errno != EINTR)
            throwErrno(errno, what);
    }
}

void copyContents(int from, int to, const std::string& what)
{
    off_t inOffset = 0;
    off_t outOffset = 0;
    bool kernelCopy = true;
    std::vector<char> buffer;
    for (;;) {
        if (kernelCopy) {
            const ssize_t copied = ::copy_file_range(from, &inOffset, to, &outOffset, std::size_t { 1 } << 30, 0);
            if (copied == 0)
                return;
            if (copied > 0)
                continue;
            if (errno == EINTR)
                continue;
            // Older kernels and some file systems refuse in-kernel copies;
            // carry on from the same offsets by hand.
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                throwErrno(errno, what);
            kernelCopy = false;
            buffer.resize(std::size_t { 1 } << 20);
        }
        const auto count = readAt(from, buffer.data(), buffer.size(), inOffset, what);
        if (count == 0)
            return;
        writeAll(to, std::string_view(buffer.data(), count), what);
        inOffset += static_cast<off_t>(count);
        outOffset += static_cast<off_t>(count);
    }
}

// Removes a half-written copy unless the copy completed.
class PartialFile {
public:
    PartialFile(int dirFd, std::string name)
        : m_dirFd(dirFd)
        , m_name(std::move(name))
    {
    }
    ~PartialFile()
    {
        if (!m_kept)
            ::unlinkat(m_dirFd, m_name.c_str(), 0);
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    void keep() { m_kept = true; }

private:
    int m_dirFd;
    std::string m_name;
    bool m_kept = false;
};

// Copies `source` into the folder `dirFd` under its own name or the first
// free numbered form of it; O_EXCL makes taking the name and creating the
// file one step, so a file that appears meanwhile is never overwritten.
// Looking for a free name first and copying after would leave that gap open.
// Returns the name used.
std::string copyWithoutReplacing(const std::string& source, int dirFd, const std::string& dirPath)
{
    // O_NONBLOCK keeps a FIFO that merely has an audio name from blocking
    // the run; regular files ignore it.
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.valid())
        throwErrno(errno, "cannot open " + source);
    struct stat info { };
    if (::fstat(in.get(), &info) != 0)
        throwErrno(errno, "cannot read " + source);
    if (!S_ISREG(info.st_mode))
        throwErrno(EINVAL, source + " is not a regular file");

    const auto name = paths::lastComponent(source);
    for (unsigned attempt = 0;; ++attempt) {
        const auto candidate = attempt == 0 ? name : fileops::numberedName(name, attempt);
        UniqueFd out(::openat(dirFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 0777));
        if (!out.valid()) {
            if (errno == EEXIST)
                continue;
            throwErrno(errno, "cannot create " + paths::appendingComponent(dirPath, candidate));
        }
        PartialFile partial(dirFd, candidate);
        const auto what = "cannot copy " + source + " to " + paths::appendingComponent(dirPath, candidate);
        copyContents(in.get(), out.get(), what);
        const std::array<timespec, 2> times { info.st_atim, info.st_mtim };
        ::futimens(out.get(), times.data());
        if (::fsync(out.get()) != 0)
            throwErrno(errno, what);
        partial.keep();
        return candidate;
    }
}

UniqueFd openDirectory(const std::string& path, int extraFlags = 0)
{
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags));
}

bool isUnreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~' || c == '/';
}

// The playlist line for a file in the library folder. A plain relative name
// keeps the playlist working when the folder moves; a name that would read
// as a comment gets "./", and a name that cannot stand on one UTF-8 line
// becomes a file URL.
std::string playlistEntry(const std::string& folder, const std::string& name)
{
    if (isValidUtf8(name) && name.find_first_of("\r\n") == std::string::npos)
        return name.front() == '#' ? "./" + name : name;
    static constexpr std::string_view hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char c : paths::appendingComponent(folder, name)) {
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte)) {
            url += c;
        } else {
            url += '%';
            url += hex[byte >> 4];
            url += hex[byte & 0xF];
        }
    }
    return url;
}

std::string readAllFrom(int fd, const std::string& what)
{
    std::string contents;
    std::array<char, 65536> buffer {};
    for (off_t offset = 0;;) {
        const auto count = readAt(fd, buffer.data(), buffer.size(), offset, what);
        if (count == 0)
            return contents;
        contents.append(buffer.data(), count);
        offset += static_cast<off_t>(count);
    }
}

bool holdsLine(std::string_view contents, std::string_view line)
{
    while (!contents.empty()) {
        const auto end = contents.find('\n');
        auto current = contents.substr(0, end);
        if (!current.empty() && current.back() == '\r')
            current.remove_suffix(1);
        if (current == line)
            return true;
        contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
    }
    return false;
}

// Adds the line unless the playlist already lists it: after the replace
// policy put a fresh copy under the same name, the old line already names
// it.
void appendToPlaylist(int playlistFd, const std::string& playlistPath, const std::string& entry)
{
    const auto what = "cannot write " + playlistPath;
    const auto contents = readAllFrom(playlistFd, what);
    if (holdsLine(contents, entry))
        return;
    std::string addition;
    if (contents.empty())
        addition = "#EXTM3U\n";
    else if (contents.back() != '\n')
        addition = "\n";
    addition += entry + "\n";
    writeAll(playlistFd, addition, what);
    if (::fsync(playlistFd) != 0)
        throwErrno(errno, what);
}

} // namespace

const std::string& LibraryFolders::folder(LibraryType type) const
{
    switch (type) {
    case LibraryType::photos:
        return photos;
    case LibraryType::tv:
        return tv;
    case LibraryType::music:
        break;
    }
    return music;
}

LibraryFolders LibraryFolders::fromUserDirs(std::string_view userDirsText, const std::string& home)
{
    LibraryFolders folders { paths::appendingComponent(home, "Music"), paths::appendingComponent(home, "Videos"),
        paths::appendingComponent(home, "Pictures") };
    const std::string homeFolder = paths::standardize(home);
    while (!userDirsText.empty()) {
        const auto end = userDirsText.find('\n');
        const auto trimmed = trimWhitespace(userDirsText.substr(0, end));
        const std::string_view line = trimmed;
        userDirsText.remove_prefix(end == std::string_view::npos ? userDirsText.size() : end + 1);
        const auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos)
            continue;
        const auto key = line.substr(0, equals);
        std::string* target = key == "XDG_MUSIC_DIR" ? &folders.music
            : key == "XDG_VIDEOS_DIR"                ? &folders.tv
            : key == "XDG_PICTURES_DIR"              ? &folders.photos
                                                     : nullptr;
        if (!target)
            continue;
        // xdg-user-dirs marks a disabled folder by pointing it at the home
        // folder itself; taking that literally would copy imports straight
        // into the home folder.
        if (auto value = userDirValue(line.substr(equals + 1), home); value && *value != homeFolder)
            *target = std::move(*value);
    }
    return folders;
}

LibraryFolders LibraryFolders::fromEnvironment()
{
    const auto home = paths::homeDirectory();
    // The XDG base directory rules ignore a relative XDG_CONFIG_HOME.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::string config
        = configHome && configHome[0] == '/' ? std::string(configHome) : paths::appendingComponent(home, ".config");
    return fromUserDirs(readWholeFile(paths::appendingComponent(config, "user-dirs.dirs")), home);
}

FolderLibraryBackend::FolderLibraryBackend(LibraryFolders folders)
    : m_folders(std::move(folders))
{
}

PermissionStatus FolderLibraryBackend::access(LibraryType type, bool)
{
    return accessProblem(type) ? PermissionStatus::denied : PermissionStatus::granted;
}

PermissionStatus FolderLibraryBackend::photosAccessStatus() const
{
    return accessProblem(LibraryType::photos) ? PermissionStatus::denied : PermissionStatus::granted;
}

std::optional<std::string> FolderLibraryBackend::accessProblem(LibraryType type) const
{
    return folderProblem(m_folders.folder(type));
}

std::optional<std::string> FolderLibraryBackend::collectionNameProblem(LibraryType type, const std::string& name) const
{
    if (name.empty() || (name.front() != '.' && name.find_first_of(std::string_view("/\0", 2)) == std::string::npos))
        return std::nullopt;
    const std::string what = type == LibraryType::photos ? "album" : "playlist";
    return "the " + what + " name can't start with \".\" or contain \"/\" or a null character.";
}

std::vector<std::string> FolderLibraryBackend::collectionNames(LibraryType type) const
{
    if (type == LibraryType::photos && photosAccessStatus() != PermissionStatus::granted)
        return {};
    const auto& folder = m_folders.folder(type);
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir)
        return {};
    constexpr std::string_view playlistExtension = ".m3u8";
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        struct stat info { };
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (type == LibraryType::photos) {
            if (!S_ISDIR(info.st_mode))
                continue;
        } else {
            if (!S_ISREG(info.st_mode) || name.size() <= playlistExtension.size()
                || !name.ends_with(playlistExtension))
                continue;
            name.resize(name.size() - playlistExtension.size());
        }
        if (name.empty() || name.front() == '.' || !isValidUtf8(name) || collectionNameProblem(type, name))
            continue;
        names.push_back(std::move(name));
    }
    // UTF-8 byte order is code point order.
    std::sort(names.begin(), names.end());
    return names;
}

bool FolderLibraryBackend::contains(LibraryType type, const std::string& path, bool)
{
    return !libraryCopies(m_folders.folder(type), path).empty();
}

void FolderLibraryBackend::removeCopies(LibraryType type, const std::string& path)
{
    const auto source = identityOf(path);
    for (const auto& copy : libraryCopies(m_folders.folder(type), path)) {
        const auto identity = identityOf(copy);
        if (source.size && identity.device == source.device && identity.inode == source.inode)
            continue;
        if (::unlink(copy.c_str()) != 0 && errno != ENOENT)
            throwErrno(errno, "cannot remove " + copy);
    }
}

void FolderLibraryBackend::importFile(LibraryType type, const std::string& path, const std::string& collection)
{
    if (auto problem = collectionNameProblem(type, collection))
        throw ActionError("Import to " + std::string(label(type)) + " — " + *problem);

    const auto& folder = m_folders.folder(type);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        throw std::system_error(error, "cannot create " + folder);
    const auto libraryFd = openDirectory(folder);
    if (!libraryFd.valid())
        throwErrno(errno, "cannot open " + folder);

    if (type == LibraryType::photos) {
        // An album that is a link could lead anywhere; only a real
        // subfolder is an album.
        const auto album = collection.empty() ? std::string() : paths::appendingComponent(folder, collection);
        if (auto albumFd = collection.empty() ? UniqueFd() : openDirectory(album, O_NOFOLLOW); albumFd.valid()) {
            copyWithoutReplacing(path, albumFd.get(), album);
            return;
        }
        copyWithoutReplacing(path, libraryFd.get(), folder);
        return;
    }

    if (collection.empty()) {
        copyWithoutReplacing(path, libraryFd.get(), folder);
        return;
    }
    // The playlist is opened before the copy so that a playlist that cannot
    // be written leaves no stray copy. O_NOFOLLOW: a playlist name that is a
    // link must not carry the write out of the library.
    const auto playlistName = collection + ".m3u8";
    const auto playlistPath = paths::appendingComponent(folder, playlistName);
    UniqueFd playlist(::openat(libraryFd.get(), playlistName.c_str(),
        O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!playlist.valid())
        throwErrno(errno, "cannot open " + playlistPath);
    struct stat info { };
    if (::fstat(playlist.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throwErrno(EINVAL, playlistPath + " is not a playlist file");
    const auto copied = copyWithoutReplacing(path, libraryFd.get(), folder);
    appendToPlaylist(playlist.get(), playlistPath, playlistEntry(folder, copied));
}

} // namespace mirabo
