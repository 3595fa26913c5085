/*
 * Reads and writes settings, one text per key, and the user's tag names as SQL on the borrowed
 * store connection, holding no copy in memory.
 */
#include "storage/SettingsStore.h"

namespace mirabo {

// A missing key gives nullopt and a stored empty value an empty text, so a caller can tell them
// apart.
std::optional<std::string> SettingsStore::get(const std::string& key)
{
    auto statement = m_connection.prepare("SELECT value FROM app_settings WHERE key = ?1");
    statement.bind(1, key);
    if (!statement.step())
        return std::nullopt;
    return statement.text(0);
}

void SettingsStore::set(const std::string& key, const std::string& value)
{
    m_connection
        .prepare("INSERT INTO app_settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
                 "excluded.value")
        .bind(1, key)
        .bind(2, value)
        .run();
}

std::vector<std::string> SettingsStore::customTags()
{
    auto statement = m_connection.prepare("SELECT name FROM custom_tags ORDER BY name");
    std::vector<std::string> names;
    while (statement.step())
        names.push_back(statement.text(0));
    return names;
}

void SettingsStore::insertCustomTag(const std::string& name)
{
    // IGNORE makes adding a name already there a silent no-op.
    m_connection.prepare("INSERT OR IGNORE INTO custom_tags (name) VALUES (?1)").bind(1, name).run();
}

} // namespace mirabo
