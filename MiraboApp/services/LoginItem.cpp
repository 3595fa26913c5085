#include "services/LoginItem.h"

#include "services/AppInfo.h"
#include "services/ReleaseTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cctype>
#include <map>
#include <optional>
#include <utility>

namespace mirabo {

namespace {

bool isAbsoluteEnvPath(const QByteArray& value)
{
    return value.startsWith('/');
}

// Inside a quoted Exec argument these four need a backslash, or the desktop's
// launcher reads them as quoting or expansion.
QString quotedArgument(const QString& argument)
{
    QString quoted = QStringLiteral("\"");
    for (QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    return quoted;
}

// The general escapes of a string value, applied after the Exec quoting. In
// Exec "%" introduces field codes and is doubled; other keys take it as is.
QString stringValue(const QString& text, bool fieldCodes = true)
{
    QString value;
    for (QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            value += QStringLiteral("\\\\");
            break;
        case '\n':
            value += QStringLiteral("\\n");
            break;
        case '\t':
            value += QStringLiteral("\\t");
            break;
        case '\r':
            value += QStringLiteral("\\r");
            break;
        case '%':
            value += fieldCodes ? QStringLiteral("%%") : QStringLiteral("%");
            break;
        default:
            value += c;
        }
    }
    return value;
}

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

QByteArray withoutLeadingSpace(const QByteArray& text)
{
    qsizetype at = 0;
    while (at < text.size() && isAsciiSpace(text[at]))
        ++at;
    return text.mid(at);
}

// A group line is "[name]", with nothing after the "]" but blanks; the name
// holds no brackets or control characters and is not empty.
std::optional<QByteArray> groupName(const QByteArray& line)
{
    if (!line.startsWith('['))
        return std::nullopt;
    const qsizetype close = line.indexOf(']');
    if (close < 0)
        return std::nullopt;
    for (qsizetype i = close + 1; i < line.size(); ++i) {
        if (line[i] != ' ' && line[i] != '\t')
            return std::nullopt;
    }
    return line.mid(1, close - 1);
}

bool isGroupName(const QByteArray& name)
{
    if (name.isEmpty())
        return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '[' || c == ']' || byte < 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

// A key is a name, perhaps with a "[locale]" after it, that neither starts
// nor ends with a space.
bool isKeyName(const QByteArray& key)
{
    qsizetype end = 0;
    while (end < key.size() && key[end] != '=' && key[end] != '[' && key[end] != ']')
        ++end;
    if (end == 0 || key.front() == ' ' || key[end - 1] == ' ')
        return false;
    if (end < key.size() && key[end] == '[') {
        ++end;
        while (end < key.size()
            && (std::isalnum(static_cast<unsigned char>(key[end])) || static_cast<unsigned char>(key[end]) >= 0x80
                || key[end] == '-' || key[end] == '_' || key[end] == '.' || key[end] == '@'))
            ++end;
        if (end >= key.size() || key[end] != ']')
            return false;
        ++end;
    }
    return end == key.size();
}

// The keys of the entry's main group as the session reads them: GLib's key
// file rules. Comments and blank lines are skipped; a repeated group adds to
// the first, and a repeated key's last value wins. None when GLib would
// refuse the file, and then the session starts nothing from it.
std::optional<std::map<QByteArray, QByteArray>> mainGroupKeys(const QByteArray& contents)
{
    std::map<QByteArray, QByteArray> keys;
    std::optional<QByteArray> group;
    bool first = true;
    QList<QByteArray> lines = contents.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        line = withoutLeadingSpace(line);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (const auto name = groupName(line)) {
            if (!isGroupName(*name))
                return std::nullopt;
            // A desktop entry must open with its main group.
            if (first && *name != "Desktop Entry")
                return std::nullopt;
            first = false;
            group = *name;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0 || !group)
            return std::nullopt;
        qsizetype keyEnd = equals;
        while (keyEnd > 0 && isAsciiSpace(line[keyEnd - 1]))
            --keyEnd;
        const QByteArray key = line.left(keyEnd);
        if (!isKeyName(key))
            return std::nullopt;
        if (*group == "Desktop Entry")
            keys[key] = withoutLeadingSpace(line.mid(equals + 1));
    }
    if (first)
        return std::nullopt;
    return keys;
}

// GLib's booleans: "true" or "1", "false" or "0", blanks after them allowed,
// case-sensitive. Anything else is no boolean.
std::optional<bool> booleanValue(const QByteArray& value)
{
    QByteArray word = value;
    while (!word.isEmpty() && isAsciiSpace(word.back()))
        word.chop(1);
    if (word == "true" || word == "1")
        return true;
    if (word == "false" || word == "0")
        return false;
    return std::nullopt;
}

// Hidden=true deletes the entry for the user; X-GNOME-Autostart-enabled
// switches it off and keeps it, which is how GNOME's and other session
// settings do it. The session reads an unreadable Hidden as false, and an
// X-GNOME-Autostart-enabled that is present but not true as off.
bool saysDisabled(const QByteArray& contents)
{
    const auto keys = mainGroupKeys(contents);
    if (!keys)
        return true;
    const auto hidden = keys->find("Hidden");
    if (hidden != keys->end() && booleanValue(hidden->second) == true)
        return true;
    const auto enabled = keys->find("X-GNOME-Autostart-enabled");
    return enabled != keys->end() && booleanValue(enabled->second) != true;
}

// Why an entry could not start this program, or nothing when it can. GLib's
// launcher refuses an Exec line with a "%" inside a quoted argument, and the
// entry is UTF-8 text: a path whose bytes are not UTF-8 reached us already
// replaced by U+FFFD and names some other file.
QString unexpressible(const QString& program)
{
    if (program.contains(u'%'))
        return QStringLiteral("The application's path %1 holds a \"%\", which a login entry cannot start.")
            .arg(program);
    if (!program.isValidUtf16() || (program.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(program)))
        return QStringLiteral("The application's path is not valid UTF-8, which a login entry cannot hold.");
    return {};
}

} // namespace

QString LoginItem::defaultAutostartFolder()
{
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    const QString base
        = isAbsoluteEnvPath(configHome) ? QFile::decodeName(configHome) : QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart");
}

QString LoginItem::launchedExecutable()
{
    const QStringList arguments = QCoreApplication::arguments();
    const QString first = arguments.isEmpty() ? QString() : arguments.first();
    if (first.contains(u'/'))
        return QDir::cleanPath(QDir::current().absoluteFilePath(first));
    if (!first.isEmpty()) {
        const QString found = QStandardPaths::findExecutable(first);
        if (!found.isEmpty())
            return QDir::cleanPath(QFileInfo(found).absoluteFilePath());
    }
    // Started in some way that left no usable name: the resolved image is the
    // best that is left.
    return QCoreApplication::applicationFilePath();
}

QString LoginItem::execValue(const QString& program)
{
    return stringValue(quotedArgument(program));
}

QString LoginItem::entryProgram(const QString& executable)
{
    const auto root = InstallRoot::ofExecutable(QFile::encodeName(executable).toStdString());
    return root ? QFile::decodeName(QByteArray::fromStdString(root->launcherPath())) : executable;
}

QString LoginItem::iconValue(const QString& program, const QStringList& dataFolders)
{
    const QString id = QString::fromLatin1(AppInfo::applicationId);
    const QString beside = QDir::cleanPath(QFileInfo(program).path()
        + QStringLiteral("/../share/icons/hicolor/256x256/apps/") + id + QStringLiteral(".png"));
    if (QFileInfo(beside).isFile())
        return beside;
    for (const QString& folder : dataFolders) {
        for (const QString& icon : { QStringLiteral("/icons/hicolor/scalable/apps/") + id + QStringLiteral(".svg"),
                 QStringLiteral("/icons/hicolor/256x256/apps/") + id + QStringLiteral(".png"),
                 QStringLiteral("/pixmaps/") + id + QStringLiteral(".png") }) {
            if (QFileInfo(folder + icon).isFile())
                return id;
        }
    }
    return {};
}

QStringList LoginItem::defaultDataFolders()
{
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    QStringList folders { isAbsoluteEnvPath(dataHome) ? QFile::decodeName(dataHome)
                                                      : QDir::homePath() + QStringLiteral("/.local/share") };
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    const QStringList listed
        = QFile::decodeName(dataDirs.isEmpty() ? QByteArray("/usr/local/share:/usr/share") : dataDirs)
              .split(u':', Qt::SkipEmptyParts);
    for (const QString& folder : listed) {
        if (folder.startsWith(u'/'))
            folders.append(folder);
    }
    return folders;
}

LoginItem::LoginItem(QString autostartFolder, QString executable)
    : m_autostartFolder(std::move(autostartFolder))
    , m_executable(std::move(executable))
{
}

QString LoginItem::entryPath() const
{
    return m_autostartFolder + u'/' + QString::fromLatin1(AppInfo::applicationId) + QStringLiteral(".desktop");
}

bool LoginItem::isEnabled() const
{
    QFile entry(entryPath());
    if (!entry.open(QIODevice::ReadOnly))
        return false;
    return !saysDisabled(entry.readAll());
}

LoginItem::Result LoginItem::setEnabled(bool enabled) const
{
    if (enabled == isEnabled())
        return {};
    if (!enabled) {
        QFile entry(entryPath());
        if (!entry.remove())
            return { entry.errorString() };
        return {};
    }
    const QString program = entryProgram(m_executable);
    if (const QString reason = unexpressible(program); !reason.isEmpty())
        return { reason };
    if (!QDir().mkpath(m_autostartFolder)) {
        return { QStringLiteral("Could not create the folder %1.").arg(m_autostartFolder) };
    }
    const QString icon = iconValue(program, defaultDataFolders());
    const QString contents
        = QStringLiteral("[Desktop Entry]\n"
                         "Type=Application\n"
                         "Name=Mirabo\n"
                         "Exec=%1\n"
                         "%2"
                         "Terminal=false\n"
                         "X-GNOME-Autostart-enabled=true\n")
              .arg(execValue(program),
                  icon.isEmpty() ? QString() : QStringLiteral("Icon=") + stringValue(icon, false) + u'\n');
    // Written under a temporary name and renamed, so a session starting while
    // we write never reads half an entry.
    QSaveFile entry(entryPath());
    if (!entry.open(QIODevice::WriteOnly))
        return { entry.errorString() };
    entry.write(contents.toUtf8());
    if (!entry.commit())
        return { entry.errorString() };
    return {};
}

} // namespace mirabo
