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

// Opens `name` in the checked folder as the very file that would run: a
// link, or a file another user could change, is passed over with a line on
// stderr. The descriptor stays open across exec: the kernel hands a script
// to its interpreter as /dev/fd/N.
Found openShortcut(int folder, const std::string& name, const std::string& path, mirabo::UniqueFd& file)
{
    mirabo::UniqueFd fd(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW));
    struct stat status { };
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0)
        return Found::none;
    if (S_ISLNK(status.st_mode)) {
        std::fprintf(stderr,
            "mirabo-shortcuts: skipping \"%s\": it is a link, and only a file in the folder itself runs\n",
            path.c_str());
        return Found::passedOver;
    }
    if (!S_ISREG(status.st_mode) || ::faccessat(folder, name.c_str(), X_OK, 0) != 0)
        return Found::none;
    if (const auto why = mirabo::OwnedFolders::distrust(path, status, runningFile)) {
        std::fprintf(stderr, "%s\n", why->c_str());
        return Found::passedOver;
    }
    file = std::move(fd);
    return Found::shortcut;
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
