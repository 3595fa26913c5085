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

CheckedFolder openFolder(const std::string& folder, const mirabo::Accounts& accounts)
{
    CheckedFolder checked;
    try {
        checked.fd = mirabo::OwnedFolders::open(folder, runningFromFolder, accounts);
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

// Opens the shortcut at `path` as the very file that would run; a file
// another user could change is passed over with a line on stderr. A link of
// the user's own is followed the way the shortcuts folder is: the folder it
// leads into and every folder and link on the way must pass too, since
// whoever could change any of them could change what runs.
Found openShortcut(const std::string& path, const mirabo::Accounts& accounts, mirabo::UniqueFd& file)
{
    try {
        file = mirabo::OwnedFolders::openFile(path, runningFile, accounts);
    } catch (const mirabo::UntrustedFolderError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return Found::passedOver;
    } catch (const mirabo::FileSystemError& error) {
        // A name that leads nowhere is no shortcut, a dangling link among
        // them. Anything else (no permission, a loop of links, a failing
        // disk) may hide one, and is said.
        if (error.code() == ENOENT || error.code() == ENOTDIR)
            return Found::none;
        std::fprintf(stderr, "mirabo-shortcuts: skipping \"%s\": %s\n", path.c_str(), std::strerror(error.code()));
        return Found::passedOver;
    }
    struct stat status { };
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || ::faccessat(file.get(), "", X_OK, AT_EMPTY_PATH | AT_EACCESS) != 0)
        return Found::none;
    return Found::shortcut;
}

// Names that could leave the folder, or hidden files, are never Shortcuts.
bool isAllowedName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name[0] != '.';
}

int list(const mirabo::Accounts& accounts)
{
    const auto folder = shortcutsFolder();
    const CheckedFolder checked = openFolder(folder, accounts);
    if (!checked.fd.valid())
        return checked.missing ? 0 : notFound;
    const int listing = ::openat(checked.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(listing >= 0 ? ::fdopendir(listing) : nullptr, ::closedir);
    if (!dir) {
        std::fprintf(stderr, "mirabo-shortcuts: cannot list \"%s\": %s\n", folder.c_str(), std::strerror(errno));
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
        if (openShortcut(folder + "/" + name, accounts, file) == Found::shortcut)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        std::printf("%s\n", name.c_str());
    return std::fflush(stdout) == 0 ? 0 : notFound;
}

int run(const std::string& name, const char* inputPath, const mirabo::Accounts& accounts)
{
    if (!isAllowedName(name)) {
        std::fprintf(stderr, "mirabo-shortcuts: not a shortcut name: %s\n", name.c_str());
        return usageError;
    }
    const auto folder = shortcutsFolder();
    const auto path = folder + "/" + name;
    const CheckedFolder checked = openFolder(folder, accounts);
    if (!checked.fd.valid() && !checked.missing)
        return cannotRun;
    mirabo::UniqueFd file;
    const Found found = checked.fd.valid() ? openShortcut(path, accounts, file) : Found::none;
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
    // The file checked, not whatever has its name by now. The descriptor
    // stays open across exec: the kernel hands a script to its interpreter
    // as /dev/fd/N.
    if (::fcntl(file.get(), F_SETFD, 0) == 0)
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
    const mirabo::Accounts accounts;
    if (args.size() == 1 && args[0] == "list")
        return list(accounts);
    if (args.size() == 2 && args[0] == "run")
        return run(args[1], nullptr, accounts);
    if (args.size() == 4 && args[0] == "run" && args[2] == "--input-path")
        return run(args[1], argv[4], accounts);
    return usage();
}
