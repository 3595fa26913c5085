#pragma once

#include "model/Time.h"

#include <cstdint>
#include <optional>
#include <string>

namespace mirabo {

enum class FollowLinks { no, yes };

// What the file system reports about one item, through statx.
struct FileStatus {
    bool isDirectory = false;
    uint64_t size = 0;
    // Wide times: a file stamped 2300-01-01 or 1650-01-01 is easy to make.
    WideTime modificationTime;
    // The inode change time. A rename into another folder updates it, which
    // makes it the closest Linux record of when an item arrived there.
    WideTime changeTime;
    // None on file systems that do not record a birth time.
    std::optional<WideTime> birthTime;
};

// None when the item cannot be examined (missing, no permission).
std::optional<FileStatus> fileStatus(const std::string& path, FollowLinks follow);

} // namespace mirabo
