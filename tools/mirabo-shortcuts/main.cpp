// mirabo-shortcuts: the user's Shortcuts are the executables in
// $XDG_DATA_HOME/mirabo/shortcuts (else ~/.local/share/mirabo/shortcuts).
//
//   mirabo-shortcuts list
//       prints their names, one a line, sorted
//   mirabo-shortcuts run NAME [--input-path PATH]
//       runs one of them in place of this process, with PATH as its only
//       argument when given, so its exit status and signals are the run's

#include "model/Paths.h"
#include "model/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

bool isShortcut(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Names that could leave the folder, or hidden files, are never Shortcuts.
bool isAllowedName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name[0] != '.';
}

int list()
{
    const auto folder = shortcutsFolder();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return errno == ENOENT ? 0 : notFound;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // One name a line in UTF-8: a name that breaks either would spoil
        // the whole list for its reader.
        if (!isAllowedName(name) || name.find_first_of("\n\r\v\f") != std::string::npos || !mirabo::isValidUtf8(name))
            continue;
        if (isShortcut(folder + "/" + name))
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
    const auto path = shortcutsFolder() + "/" + name;
    if (!isShortcut(path)) {
        std::fprintf(stderr, "mirabo-shortcuts: no shortcut named %s\n", name.c_str());
        return notFound;
    }
    std::vector<char*> argv { const_cast<char*>(path.c_str()) };
    if (inputPath)
        argv.push_back(const_cast<char*>(inputPath));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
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
