#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace mirabo::test {

inline void makeDir(const std::string& path)
{
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
}

inline void makeLink(const std::string& target, const std::string& path)
{
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

// Modified on 1 June 2020: before any "after 2024" date and older than
// any "within the last" span a case uses.
inline void makeOld(const std::string& path)
{
    const timespec times[2] = { { 0, UTIME_OMIT }, { 1590969600, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Bytes that do not compress, the same on every run.
inline std::string noise(std::size_t size)
{
    std::string text(size, '\0');
    uint32_t state = 2463534242u;
    for (auto& byte : text) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state & 0xFF);
    }
    return text;
}

} // namespace mirabo::test
