#pragma once

#include "watching/WatcherReports.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace mirabo {

// The automatic-run activity gathered since the last notice: one
// notification sums up every run of its five-second window.
struct PendingWatcherNotification {
    int64_t actionCount = 0;
    int64_t fileCount = 0;
    // For each rule name, how many of the window's runs applied it.
    std::map<std::string, int64_t> ruleCounts;

    void add(const WatcherActivitySummary& summary);
    // (title, body); none when no action was applied.
    std::optional<std::pair<std::string, std::string>> makeNotification() const;

    friend bool operator==(const PendingWatcherNotification&, const PendingWatcherNotification&) = default;
};

} // namespace mirabo
