#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace mirabo {

// The applications of this desktop: the .desktop entries of the XDG data
// folders, as application menus list them. The list is read once, on the
// first question, and kept for the life of the object.
class InstalledApps {
public:
    struct App {
        QString name;
        // The absolute path of the .desktop entry, which an open-application
        // action launches.
        QString path;
        // The entry's Icon: a theme icon name or an absolute file.
        QString icon;

        friend bool operator==(const App&, const App&) = default;
    };

    // The "applications" folders of $XDG_DATA_HOME (else ~/.local/share),
    // then of each $XDG_DATA_DIRS entry (else /usr/local/share and
    // /usr/share), relative values ignored as XDG says.
    static QStringList searchFolders();
    // The language variants a localized Name is looked up under, best first,
    // from LC_ALL, LC_MESSAGES or LANG ("de_AT@euro": de_AT@euro, de_AT,
    // de@euro, de).
    static QStringList localeKeys();

    explicit InstalledApps(QStringList folders = searchFolders(), QStringList locales = localeKeys());

    // Sorted by name, without regard to case, in the user's language. An
    // entry's desktop-file ID (its path below "applications" with "/" as
    // "-") seen in an earlier folder hides later ones, so the user's own
    // entries win; Hidden, NoDisplay and non-Application entries are not
    // listed, and of two entries with one name the first found is kept.
    const std::vector<App>& all() const;
    // The first listed application whose name is exactly `name`.
    std::optional<QString> path(const QString& name) const;

    // The application an entry file describes: Name[locale], else Name,
    // else the file name without ".desktop"; its Icon. Nothing when the
    // file cannot be read.
    static std::optional<App> readEntry(const QString& path, const QStringList& locales = localeKeys());

private:
    QStringList m_folders;
    QStringList m_locales;
    mutable std::optional<std::vector<App>> m_all;
};

} // namespace mirabo
