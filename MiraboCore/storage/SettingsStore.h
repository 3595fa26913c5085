#pragma once

#include "storage/StoreConnection.h"

#include <optional>
#include <string>
#include <vector>

namespace mirabo {

// The application's settings by key (app_settings), and the tags the user
// made (custom_tags).
class SettingsStore {
public:
    explicit SettingsStore(StoreConnection& connection)
        : m_connection(connection)
    {
    }

    std::optional<std::string> get(const std::string& key);
    void set(const std::string& key, const std::string& value);
    std::vector<std::string> customTags();
    void insertCustomTag(const std::string& name);

private:
    StoreConnection& m_connection;
};

} // namespace mirabo
