#pragma once

#include <QString>

namespace mirabo {

// Starting at login through an XDG autostart entry. The entry runs the path
// the application was started by, so an installation reached through the
// release link keeps working after an update swaps the link.
class LoginItem {
public:
    // Success carries no error text; a failure carries what the system said.
    struct Result {
        QString error;
        bool ok() const { return error.isEmpty(); }
    };

    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when the variable is
    // unset or not absolute.
    static QString defaultAutostartFolder();
    // The first program argument made absolute against the working folder (or
    // found on PATH when it has no slash), without resolving symbolic links.
    static QString launchedExecutable();

    // A Desktop Entry "Exec" value that runs exactly this program: quoted,
    // with the characters the format reserves escaped, ready to be written as
    // the key's string value.
    static QString execValue(const QString& program);

    LoginItem(QString autostartFolder, QString executable);

    QString entryPath() const;
    // Enabled while our entry exists and says neither Hidden=true nor
    // X-GNOME-Autostart-enabled=false.
    bool isEnabled() const;
    // Enabling an enabled item and disabling a disabled one change nothing.
    // A path the entry cannot express is refused with the reason.
    Result setEnabled(bool enabled) const;

private:
    QString m_autostartFolder;
    QString m_executable;
};

} // namespace mirabo
