#pragma once

#include "model/ModelValues.h"
#include "storage/StoreConnection.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirabo {

// The watched folders (watched_folders), in the order the user gave them.
class FolderStore {
public:
    explicit FolderStore(StoreConnection& connection)
        : m_connection(connection)
    {
    }

    std::vector<WatchedFolder> list();
    void insert(const WatchedFolder& folder);
    void remove(const std::string& folderId);
    void updatePath(const std::string& folderId, const std::string& path);
    void toggle(const std::string& folderId, bool enabled);
    // Throws ReorderRefused unless the list names every folder once.
    void reorder(const std::vector<std::string>& folderIds);
    // The longest enabled folder whose path contains `path` component-wise.
    std::optional<WatchedFolder> folderForPath(const std::string& path);
    // The same choice among folders already read.
    static std::optional<WatchedFolder> folderForPath(
        const std::vector<WatchedFolder>& folders, const std::string& path);

private:
    int64_t nextPriority();
    static bool isPathPrefix(std::string_view folderPath, std::string_view path);

    StoreConnection& m_connection;
    // Kept prepared: a run's date-added notes ask for the folders with each
    // batch they store.
    std::optional<SQLiteStatement> m_list;
};

} // namespace mirabo
