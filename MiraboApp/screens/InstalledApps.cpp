/*
 * Builds the list of installed applications from .desktop files, for display and for lookup by
 * name. The static helpers work out the folders to search and the locale suffixes to try, both in
 * order of preference, and the constructor takes such lists. Nothing is read until the first
 * request for the list; that scan goes through the folders in order, so an earlier folder wins
 * over a later one, and its sorted result is kept for the object's later lookups.
 */
#include "screens/InstalledApps.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace mirabo {

namespace {

const QString desktopSuffix = QStringLiteral(".desktop");

// The keys of the [Desktop Entry] group, values unescaped. Other groups
// (actions of the application) are not read.
QHash<QString, QString> desktopEntryKeys(const QByteArray& contents)
{
    QHash<QString, QString> keys;
    bool inEntry = false;
    for (const auto& rawLine : contents.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            // Another group's header switches reading off again, so a Name inside an action group
            // can't replace the application's own.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        const auto equals = line.indexOf(u'=');
        // Skips lines without an equals sign and lines with nothing before it.
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString raw = line.mid(equals + 1).trimmed();
        QString value;
        // Unescaping comes after trimming, so a leading \s survives as a space. An unknown escape
        // such as \; keeps its backslash, as does a lone backslash at the end.
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] == u'\\' && i + 1 < raw.size()) {
                const QChar next = raw[++i];
                if (next == u's')
                    value += u' ';
                else if (next == u'n')
                    value += u'\n';
                else if (next == u't')
                    value += u'\t';
                else if (next == u'r')
                    value += u'\r';
                else if (next == u'\\')
                    value += u'\\';
                else
                    value += QString(u'\\') + next;
            } else {
                value += raw[i];
            }
        }
        // The first of a repeated key counts.
        if (!keys.contains(key))
            keys.insert(key, value);
    }
    return keys;
}

bool isTrue(const QHash<QString, QString>& keys, const QString& key)
{
    // Only the exact lowercase word counts; a missing key reads as false.
    return keys.value(key) == QLatin1String("true");
}

} // namespace

QStringList InstalledApps::searchFolders()
{
    QStringList bases;
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset or relative value falls back to the folder under the home directory. This base goes
    // first so that the user's entries override the system-wide ones.
    bases << (QDir::isAbsolutePath(dataHome) ? dataHome : QDir::homePath() + QStringLiteral("/.local/share"));
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share/:/usr/share/");
    for (const auto& dir : dataDirs.split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            bases << dir;
    }
    QStringList folders;
    for (const auto& base : bases)
        folders << QDir::cleanPath(base + QStringLiteral("/applications"));
    return folders;
}

QStringList InstalledApps::localeKeys()
{
    QString locale;
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        locale = qEnvironmentVariable(name);
        if (!locale.isEmpty())
            break;
    }
    QString modifier;
    // The modifier is cut off before the encoding, since it comes last: de_AT.UTF-8@euro leaves
    // de_AT and @euro, which gives de_AT@euro, de_AT, de@euro, de.
    if (const auto at = locale.indexOf(u'@'); at >= 0) {
        modifier = locale.mid(at);
        locale = locale.left(at);
    }
    if (const auto dot = locale.indexOf(u'.'); dot >= 0)
        locale = locale.left(dot);
    // With no keys, readEntry() goes straight to the unlocalized Name.
    if (locale.isEmpty() || locale == QLatin1String("C") || locale == QLatin1String("POSIX"))
        return {};
    const QString language = locale.section(u'_', 0, 0);
    const bool hasCountry = locale.contains(u'_');
    QStringList keys;
    if (hasCountry && !modifier.isEmpty())
        keys << locale + modifier;
    if (hasCountry)
        keys << locale;
    if (!modifier.isEmpty())
        keys << language + modifier;
    keys << language;
    return keys;
}

InstalledApps::InstalledApps(QStringList folders, QStringList locales)
    : m_folders(std::move(folders))
    , m_locales(std::move(locales))
{
}

// Fails only when the file can't be opened. Without any usable Name, the file name minus its
// suffix stands in, so the name isn't empty for an ordinary entry. It doesn't check Type or
// Hidden; all() does that.
std::optional<InstalledApps::App> InstalledApps::readEntry(const QString& path, const QStringList& locales)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto keys = desktopEntryKeys(file.readAll());
    QString name;
    for (const auto& locale : locales) {
        name = keys.value(QStringLiteral("Name[%1]").arg(locale));
        if (!name.isEmpty())
            break;
    }
    if (name.isEmpty())
        name = keys.value(QStringLiteral("Name"));
    if (name.isEmpty()) {
        name = QFileInfo(path).fileName();
        if (name.endsWith(desktopSuffix))
            name.chop(desktopSuffix.size());
    }
    return App { name, path, keys.value(QStringLiteral("Icon")) };
}

const std::vector<InstalledApps::App>& InstalledApps::all() const
{
    if (m_all)
        return *m_all;
    std::vector<App> apps;
    QSet<QString> idsSeen;
    QSet<QString> namesTaken;
    for (const auto& folder : m_folders) {
        QStringList entries;
        QDirIterator it(folder, { QStringLiteral("*.desktop") }, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << it.next();
        // Directory order differs between file systems; a fixed order keeps
        // which of two same-named entries wins the same on every machine.
        entries.sort();
        const QDir base(folder);
        for (const auto& path : entries) {
            // The path below the folder identifies an entry: kde/foo.desktop becomes
            // kde-foo.desktop.
            const QString id = base.relativeFilePath(path).replace(u'/', u'-');
            if (idsSeen.contains(id))
                continue;
            // Recorded before the entry is examined, so a Hidden or NoDisplay file in an earlier
            // folder also suppresses the same id in later ones.
            idsSeen.insert(id);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const auto keys = desktopEntryKeys(file.readAll());
            if (isTrue(keys, QStringLiteral("Hidden")) || isTrue(keys, QStringLiteral("NoDisplay"))
                || keys.value(QStringLiteral("Type")) != QLatin1String("Application"))
                continue;
            auto app = readEntry(path, m_locales);
            // Names stay unique in the list, which lets path() identify an application by name
            // alone.
            if (!app || namesTaken.contains(app->name))
                continue;
            namesTaken.insert(app->name);
            apps.push_back(std::move(*app));
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that compare equal, such as those differing only in case, stay in the order they were
    // found.
    std::stable_sort(apps.begin(), apps.end(),
        [&](const App& a, const App& b) { return collator.compare(a.name, b.name) < 0; });
    m_all = std::move(apps);
    return *m_all;
}

// The match is exact and case-sensitive, against the localized name as listed. The first call may
// trigger the scan.
std::optional<QString> InstalledApps::path(const QString& name) const
{
    for (const auto& app : all()) {
        if (app.name == name)
            return app.path;
    }
    return std::nullopt;
}

} // namespace mirabo
