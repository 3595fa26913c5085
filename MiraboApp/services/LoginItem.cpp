#include "services/LoginItem.h"

#include "services/AppInfo.h"
#include "services/ReleaseTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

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

// The general escapes of a string value, applied after the Exec quoting; "%"
// introduces field codes and is doubled.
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

// Hidden=true deletes the entry for the user; X-GNOME-Autostart-enabled=false
// is how GNOME's and other session settings switch one off and keep it.
bool saysDisabled(const QByteArray& contents)
{
    bool inMainGroup = false;
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        const int equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return true;
    }
    return false;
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
    const QString beside = QDir::cleanPath(
        QFileInfo(program).path() + QStringLiteral("/../share/icons/hicolor/256x256/apps/") + id + QStringLiteral(".png"));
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
    const QStringList listed = QFile::decodeName(dataDirs.isEmpty() ? QByteArray("/usr/local/share:/usr/share") : dataDirs)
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
    const QString contents = QStringLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=Mirabo\n"
                                            "Exec=%1\n"
                                            "%2"
                                            "Terminal=false\n"
                                            "X-GNOME-Autostart-enabled=true\n")
                                 .arg(execValue(program),
                                     icon.isEmpty() ? QString()
                                                    : QStringLiteral("Icon=") + stringValue(icon, false) + u'\n');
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
