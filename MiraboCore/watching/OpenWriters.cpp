/*
 * Walks /proc/<pid>/fd for every numeric process entry, resolves each descriptor's link, and keeps
 * regular files whose fdinfo shows a writing access mode. The paths gather in a set, so a file
 * held by several descriptors appears once and the result is sorted.
 */
#include "watching/OpenWriters.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string_view>

namespace mirabo {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool isNumber(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// The "flags:" line of a descriptor's fdinfo is the open flags in octal.
bool isOpenForWriting(const std::string& fdinfo)
{
    std::ifstream info(fdinfo);
    std::string line;
    while (std::getline(info, line)) {
        if (!line.starts_with("flags:"))
            continue;
        // Skips the six characters of "flags:"; strtoul passes over the blanks. For example,
        // 0100002 masked with O_ACCMODE leaves 2, which is O_RDWR.
        const unsigned long flags = std::strtoul(line.c_str() + 6, nullptr, 8);
        const unsigned long access = flags & O_ACCMODE;
        return access == O_WRONLY || access == O_RDWR;
    }
    return false;
}

} // namespace

std::vector<std::string> filesOpenForWriting()
{
    std::set<std::string> found;
    DirHandle processes(opendir("/proc"));
    if (!processes)
        return {};
    while (const dirent* process = readdir(processes.get())) {
        if (!isNumber(process->d_name))
            continue;
        const std::string base = std::string("/proc/") + process->d_name;
        DirHandle descriptors(opendir((base + "/fd").c_str()));
        // The process may have ended since it was listed, or may belong to another user; either
        // way it is passed over.
        if (!descriptors)
            continue;
        while (const dirent* descriptor = readdir(descriptors.get())) {
            if (!isNumber(descriptor->d_name))
                continue;
            const std::string link = base + "/fd/" + descriptor->d_name;
            char target[4096];
            const ssize_t length = readlink(link.c_str(), target, sizeof target);
            // readlink adds no terminator and cuts long targets silently, so a completely filled
            // buffer is treated as cut off and skipped.
            if (length <= 0 || static_cast<size_t>(length) >= sizeof target || target[0] != '/')
                continue;
            // Only regular files: the link of a pipe or socket is no path.
            struct stat info { };
            if (stat(link.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                continue;
            if (isOpenForWriting(base + "/fdinfo/" + descriptor->d_name))
                found.emplace(target, static_cast<size_t>(length));
        }
    }
    return { found.begin(), found.end() };
}

} // namespace mirabo
