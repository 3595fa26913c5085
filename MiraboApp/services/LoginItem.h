#pragma once

#include <QString>
#include <QStringList>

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

    // The program an entry runs: a release tree's executable through the
    // tree's `mirabo` link, which an update moves to the new tree; any other
    // path as it is.
    static QString entryProgram(const QString& executable);
    // The Icon value of an entry for `program`: the icon installed beside it
    // (`<prefix>/share/icons/…`, as a release tree and `cmake --install` lay
    // it out) by absolute path, else the icon's name when an icon theme in
    // `dataFolders` holds it; empty when neither exists, and the entry then
    // names no icon rather than a missing one.
    static QString iconValue(const QString& program, const QStringList& dataFolders);
    // $XDG_DATA_HOME (or ~/.local/share), then $XDG_DATA_DIRS (or
    // /usr/local/share:/usr/share), where icon themes are looked up.
    static QStringList defaultDataFolders();

    LoginItem(QString autostartFolder, QString executable);

    QString entryPath() const;
    // Enabled while our entry exists and says neither Hidden=true nor
    // X-GNOME-Autostart-enabled=false, and while no other user could have
    // written it: the entry, its folder and every folder on the way to it
    // are the user's (or root's), closed to other users, and the entry is a
    // file, not a link.
    bool isEnabled() const;
    // Enabling an enabled item and disabling a disabled one change nothing.
    // A path the entry cannot express is refused with the reason. The entry
    // is written only into an autostart folder of the user's, under a
    // hidden name through the checked folder, then renamed over a file of
    // the user's or a free name; another user's entry, a link or anything
    // else at the name, and a folder another user could change, refuse the
    // switch with the reason and the mend.
    Result setEnabled(bool enabled) const;

private:
    QString m_autostartFolder;
    QString m_executable;
};

} // namespace mirabo
