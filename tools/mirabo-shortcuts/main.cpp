// mirabo-shortcuts: the user's Shortcuts are the executables in
// $XDG_DATA_HOME/mirabo/shortcuts (else ~/.local/share/mirabo/shortcuts).
//
//   mirabo-shortcuts list
//       prints their names, one a line, sorted
//   mirabo-shortcuts run NAME [--input-path PATH]
//       runs one of them in place of this process, with PATH as its only
//       argument when given, so its exit status and signals are the run's
//
// A shortcut runs as the user, so only a folder and files that no other
// user can change are used: another user's file, or one they may write,
// would be their command run as the user. What is passed over is said on
// stderr.

#include "model/Paths.h"
#include "model/Text.h"
#include "platform/FileSystemError.h"
#include "platform/OwnedFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int usageError = 2;
constexpr int notFound = 1;
constexpr int cannotRun = 126;

std::string shortcutsFolder()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // The XDG rules ignore a relative value.
    const std::string base
        = dataHome && dataHome[0] == '/' ? std::string(dataHome) : mirabo::paths::homeDirectory() + "/.local/share";
    return base + "/mirabo/shortcuts";
}

constexpr mirabo::OwnedFolders::Use runningFromFolder { "mirabo-shortcuts: will not run shortcuts from",
    "change what your shortcuts run" };
constexpr mirabo::OwnedFolders::Use runningFile { "mirabo-shortcuts: skipping", "change what it runs" };

// The shortcuts folder, once it and every folder on the way to it passed.
// A folder that did not pass, or could not be followed, is said on stderr;
// a missing one just has no shortcuts.
struct CheckedFolder {
    mirabo::UniqueFd fd;
    bool missing = false;
};

CheckedFolder openFolder(const std::string& folder)
{
    CheckedFolder checked;
    try {
        checked.fd = mirabo::OwnedFolders::open(folder, runningFromFolder);
    } catch (const mirabo::FileSystemError& error) {
        checked.missing = error.code() == ENOENT;
        if (!checked.missing)
            std::fprintf(stderr, "mirabo-shortcuts: %s\n", error.what());
    } catch (const mirabo::UntrustedFolderError& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    return checked;
}

enum class Found { none, passedOver, shortcut };

constexpr mirabo::OwnedFolders::Use followingLink { "mirabo-shortcuts: skipping a shortcut that leads into",
    "change what it runs" };

// As many links as the kernel follows in one path before ELOOP.
constexpr int maxLinks = 40;

std::string linkTarget(int link)
{
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(link, "", target.data(), target.size());
        if (length < 0)
            return {};
        if (static_cast<size_t>(length) < target.size())
            return target.substr(0, static_cast<size_t>(length));
        target.resize(target.size() * 2);
    }
}

// Opens `name` in the checked folder as the very file that would run; a
// file another user could change is passed over with a line on stderr. A
// link of the user's own is followed the way the shortcuts folder is: the
// folder it leads into and every folder and link on the way must pass too,
// since whoever could change any of them could change what runs. The
// descriptor stays open across exec: the kernel hands a script to its
// interpreter as /dev/fd/N.
Found openShortcut(int folder, const std::string& name, const std::string& path, mirabo::UniqueFd& file)
{
    mirabo::UniqueFd linkedFolder;
    int at = folder;
    std::string entry = name;
    std::string shown = path;
    for (int links = 0;; ++links) {
        mirabo::UniqueFd fd(::openat(at, entry.c_str(), O_PATH | O_NOFOLLOW));
        struct stat status { };
        if (!fd.valid() || ::fstat(fd.get(), &status) != 0)
            return Found::none;
        if (const auto why = mirabo::OwnedFolders::distrust(shown, status, runningFile)) {
            std::fprintf(stderr, "%s\n", why->c_str());
            return Found::passedOver;
        }
        if (!S_ISLNK(status.st_mode)) {
            if (!S_ISREG(status.st_mode) || ::faccessat(at, entry.c_str(), X_OK, 0) != 0)
                return Found::none;
            file = std::move(fd);
            return Found::shortcut;
        }
        if (links == maxLinks) {
            std::fprintf(stderr, "mirabo-shortcuts: skipping \"%s\": %s\n", path.c_str(), std::strerror(ELOOP));
            return Found::passedOver;
        }
        const std::string target = linkTarget(fd.get());
        const std::string absolute = !target.empty() && target.front() == '/'
            ? target
            : mirabo::paths::appendingComponent(mirabo::paths::deletingLastComponent(shown), target);
        entry = mirabo::paths::lastComponent(absolute);
        // A link to a folder, or one that leads nowhere, names no file.
        if (target.empty() || entry == "." || entry == ".." || absolute.back() == '/')
            return Found::none;
        try {
            linkedFolder = mirabo::OwnedFolders::open(mirabo::paths::deletingLastComponent(absolute), followingLink);
        } catch (const mirabo::UntrustedFolderError& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return Found::passedOver;
        } catch (const mirabo::FileSystemError&) {
            // A link into a folder that is not there is no shortcut, as a
            // dangling link in the folder itself is none.
            return Found::none;
        }
        at = linkedFolder.get();
        shown = absolute;
    }
}

// Names that could leave the folder, or hidden files, are never Shortcuts.
bool isAllowedName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name[0] != '.';
}

int list()
{
    const auto folder = shortcutsFolder();
    const CheckedFolder checked = openFolder(folder);
    if (!checked.fd.valid())
        return checked.missing ? 0 : notFound;
    const int listing = ::openat(checked.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(listing >= 0 ? ::fdopendir(listing) : nullptr, ::closedir);
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return notFound;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // One name a line in UTF-8: a name that breaks either would spoil
        // the whole list for its reader.
        if (!isAllowedName(name) || name.find_first_of("\n\r\v\f") != std::string::npos || !mirabo::isValidUtf8(name))
            continue;
        mirabo::UniqueFd file;
        if (openShortcut(checked.fd.get(), name, folder + "/" + name, file) == Found::shortcut)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        std::printf("%s\n", name.c_str());
    return std::fflush(stdout) == 0 ? 0 : notFound;
}

int run(const std::string& name, const char* inputPath)
{
    if (!isAllowedName(name)) {
        std::fprintf(stderr, "mirabo-shortcuts: not a shortcut name: %s\n", name.c_str());
        return usageError;
    }
    const auto folder = shortcutsFolder();
    const auto path = folder + "/" + name;
    const CheckedFolder checked = openFolder(folder);
    if (!checked.fd.valid() && !checked.missing)
        return cannotRun;
    mirabo::UniqueFd file;
    const Found found = checked.fd.valid() ? openShortcut(checked.fd.get(), name, path, file) : Found::none;
    if (found == Found::passedOver)
        return cannotRun;
    if (found == Found::none) {
        std::fprintf(stderr, "mirabo-shortcuts: no shortcut named %s\n", name.c_str());
        return notFound;
    }
    std::vector<char*> argv { const_cast<char*>(path.c_str()) };
    if (inputPath)
        argv.push_back(const_cast<char*>(inputPath));
    argv.push_back(nullptr);
    // The file checked, not whatever has its name by now.
    ::fexecve(file.get(), argv.data(), environ);
    std::fprintf(stderr, "mirabo-shortcuts: cannot run %s: %s\n", name.c_str(), std::strerror(errno));
    return cannotRun;
}

int usage()
{
    std::fprintf(stderr, "usage: mirabo-shortcuts list\n       mirabo-shortcuts run NAME [--input-path PATH]\n");
    return usageError;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "list")
        return list();
    if (args.size() == 2 && args[0] == "run")
        return run(args[1], nullptr);
    if (args.size() == 4 && args[0] == "run" && args[2] == "--input-path")
        return run(args[1], argv[4]);
    return usage();
}
