#pragma once

#include "platform/FileSystem.h"

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

namespace mirabo::test {

// The real file systems, with the mount bases moved into a test folder and
// an optional hook that runs just before each move, where a racing process
// would strike.
class TestFileSystem : public FileSystem {
public:
    explicit TestFileSystem(std::string mountBase)
        : m_mountBase(std::move(mountBase))
    {
    }

    std::function<void(const std::string& from, const std::string& to)> beforeMove;

    void moveItem(const std::string& from, const std::string& to) const override
    {
        if (beforeMove)
            beforeMove(from, to);
        FileSystem::moveItem(from, to);
    }
    int renameItem(const std::string& from, const std::string& to) const override
    {
        if (beforeMove)
            beforeMove(from, to);
        return FileSystem::renameItem(from, to);
    }
    std::vector<VolumePaths::Mount> mounts() const override { return {}; }
    std::vector<std::string> mountBases() const override { return { m_mountBase }; }

private:
    std::string m_mountBase;
};

inline std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// FNV-1a: enough to tell whether bytes survived a round trip.
inline uint64_t contentHash(const std::string& bytes)
{
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : bytes)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

} // namespace mirabo::test
