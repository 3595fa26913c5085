#include "services/LaunchAtLogin.h"

#include "storage/Database.h"

#include <exception>

namespace mirabo {

LaunchAtLoginSetting::LaunchAtLoginSetting(Database& db, LoginItem item)
    : m_db(db)
    , m_item(std::move(item))
{
}

LaunchAtLoginSetting::Change LaunchAtLoginSetting::change(bool enabled)
{
    try {
        m_db.withLock([&](Database& db) { db.settings().set(settingKey, enabled ? "1" : "0"); });
    } catch (const std::exception&) {
        // The entry is what counts; the key only remembers the request.
    }
    // Outside the lock: the entry is written to disk.
    const LoginItem::Result result = m_item.setEnabled(enabled);
    return { m_item.isEnabled(), result.error };
}

} // namespace mirabo
