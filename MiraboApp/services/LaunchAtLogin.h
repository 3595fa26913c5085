#pragma once

#include "services/LoginItem.h"

#include <QString>

namespace mirabo {

class Database;

// "Start at login": the stored choice under "launch_at_login" beside the
// autostart entry that carries it out. The switch shows the entry, never the
// stored choice alone: a registration that failed must not read as on.
class LaunchAtLoginSetting {
public:
    static constexpr const char* settingKey = "launch_at_login";

    LaunchAtLoginSetting(Database& db, LoginItem item);

    // Whether Mirabo starts at login now.
    bool isEnabled() const { return m_item.isEnabled(); }

    struct Change {
        // The state after the change, which a failure leaves as it was.
        bool enabled = false;
        // Empty on success; what the system said otherwise.
        QString error;
    };
    // Records the choice, then adds or removes the autostart entry.
    Change change(bool enabled);

private:
    Database& m_db;
    LoginItem m_item;
};

} // namespace mirabo
