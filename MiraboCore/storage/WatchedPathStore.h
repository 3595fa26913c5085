#pragma once

#include "model/ModelValues.h"
#include "storage/StoreConnection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirabo {

// The watcher's record of each path it has seen (watched_path_state): the
// item's identity and fingerprint when it was last evaluated. It sees only
// what is stored: callers reach it through WatchedPaths (WaitingItems.h),
// which makes the records of items still waiting count.
class WatchedPathStore {
public:
    explicit WatchedPathStore(StoreConnection& connection)
        : m_connection(connection)
    {
    }

    std::optional<WatchedPathState> get(const std::string& path);
    // The paths whose record names this identity.
    std::vector<std::string> paths(int64_t volumeId, int64_t fileId);
    // The paths at or below `root` whose row has no fingerprint: items the
    // watcher saw but could not evaluate yet. Byte comparison, in path order.
    std::vector<std::string> withoutFingerprint(const std::string& root);
    void upsert(const WatchedPathState& state);

private:
    StoreConnection& m_connection;
    // Kept prepared: the watcher asks for every arriving item, and a run
    // writes a record per item.
    std::optional<SQLiteStatement> m_upsert;
    std::optional<SQLiteStatement> m_get;
    std::optional<SQLiteStatement> m_paths;
};

} // namespace mirabo
