#include "services/LoginItem.h"

#include "model/Identifiers.h"
#include "model/Paths.h"
#include "platform/FileSystemError.h"
#include "platform/OwnedFolders.h"
#include "services/AppInfo.h"
#include "services/ReleaseTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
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

// The session runs whatever the entry says as the user: whoever may change
// the autostart folder, a folder on the way to it or the entry, starts their
// program at the user's next login.
constexpr OwnedFolders::Use startingAtLogin { "Mirabo will not start at login through",
    "change what starts at your login" };

QString textOf(const std::exception& error)
{
    return QString::fromStdString(error.what());
}

std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The refusal of an autostart folder that another user holds, at its place
// or where the user's link there leads. The folder above it is the user's,
// so moving the name aside there asks nothing of them, and the next switch
// makes a folder of the user's own in its place.
QString folderRefusal(const UntrustedFolderError& error, const std::string& folder)
{
    const std::string message = error.what();
    const std::string risk = ", who could " + std::string(startingAtLogin.risk) + ".";
    const auto end = message.find(risk);
    const Accounts accounts;
    struct stat status { };
    if (end == std::string::npos || ::lstat(error.path().c_str(), &status) != 0
        || !accounts.isAnotherUser(status.st_uid))
        return QString::fromStdString(message);
    try {
        OwnedFolders::open(paths::deletingLastComponent(folder), startingAtLogin, accounts);
    } catch (const std::runtime_error&) {
        // What is wrong lies further up, and the refusal as it stands says
        // what.
        return QString::fromStdString(message);
    }
    return QString::fromStdString(message.substr(0, end + risk.size())
        + " Use an autostart folder of your own, which Mirabo makes once this one is moved aside with: mv "
        + shellQuoted(folder) + " " + shellQuoted(folder + ".not-yours"));
}

// The folder as given, made absolute without following links.
std::string absolutePath(const QString& folder)
{
    return QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(folder))).toStdString();
}

// Writes `contents` under a new hidden name in `folder`, through its
// descriptor: a session that starts meanwhile never reads half an entry, nor
// takes the hidden name for one.
std::string writeTemporary(int folder, const std::string& name, const QByteArray& contents, const std::string& path)
{
    for (;;) {
        const std::string temporary = "." + name + "." + makeIdentifier();
        const UniqueFd file(
            ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid()) {
            if (errno == EEXIST)
                continue;
            throw fileSystemError(errno, "write", path);
        }
        qsizetype written = 0;
        while (written < contents.size()) {
            const ssize_t step
                = ::write(file.get(), contents.constData() + written, static_cast<size_t>(contents.size() - written));
            if (step < 0 && errno == EINTR)
                continue;
            if (step <= 0)
                break;
            written += step;
        }
        // Readable by the session whatever the umask, writable by the user
        // alone.
        if (written != contents.size() || ::fchmod(file.get(), 0644) != 0 || ::fsync(file.get()) != 0) {
            const int error = errno;
            ::unlinkat(folder, temporary.c_str(), 0);
            throw fileSystemError(error, "write", path);
        }
        return temporary;
    }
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
    const std::string folder = absolutePath(m_autostartFolder);
    const std::string path = absolutePath(entryPath());
    UniqueFd entry;
    try {
        const UniqueFd checked = OwnedFolders::open(folder, startingAtLogin);
        entry = OwnedFolders::openKept(checked.get(), paths::lastComponent(path),
            { path, OwnedFolders::Keeps::data, O_RDONLY, false }, startingAtLogin);
    } catch (const std::runtime_error&) {
        // An entry that another user could have written, or one that cannot
        // be read, is not the user's: the switch shows off, and turning it
        // on says why.
        return false;
    }
    QFile file;
    if (!entry.valid() || !file.open(entry.get(), QIODevice::ReadOnly))
        return false;
    return !saysDisabled(file.readAll());
}

LoginItem::Result LoginItem::setEnabled(bool enabled) const
{
    if (enabled == isEnabled())
        return {};
    const std::string folder = absolutePath(m_autostartFolder);
    const std::string path = absolutePath(entryPath());
    const std::string name = paths::lastComponent(path);
    if (!enabled) {
        // The entry that isEnabled() found, removed through the folder that
        // was checked.
        try {
            const UniqueFd checked = OwnedFolders::open(folder, startingAtLogin);
            if (::unlinkat(checked.get(), name.c_str(), 0) != 0 && errno != ENOENT)
                throw fileSystemError(errno, "remove", path);
        } catch (const std::runtime_error& error) {
            return { textOf(error) };
        }
        return {};
    }
    const QString program = entryProgram(m_executable);
    if (const QString reason = unexpressible(program); !reason.isEmpty())
        return { reason };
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
    UniqueFd checked;
    try {
        checked = OwnedFolders::create(folder, startingAtLogin);
    } catch (const UntrustedFolderError& error) {
        return { folderRefusal(error, folder) };
    } catch (const std::runtime_error& error) {
        return { textOf(error) };
    }
    try {
        // What stands at the name is replaced only when it is a file of the
        // user's: the rename takes the name, never what a link there leads
        // to, and another user's entry is theirs to keep. Anything else is
        // refused with what it is and the mend.
        struct stat found { };
        if (::fstatat(checked.get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(found.st_mode) || Accounts().isAnotherUser(found.st_uid))
                OwnedFolders::openKept(
                    checked.get(), name, { path, OwnedFolders::Keeps::data, O_PATH, false }, startingAtLogin);
        } else if (errno != ENOENT) {
            throw fileSystemError(errno, "write", path);
        }
        const std::string temporary = writeTemporary(checked.get(), name, contents.toUtf8(), path);
        if (::renameat(checked.get(), temporary.c_str(), checked.get(), name.c_str()) != 0) {
            const int error = errno;
            ::unlinkat(checked.get(), temporary.c_str(), 0);
            throw fileSystemError(error, "write", path);
        }
    } catch (const std::runtime_error& error) {
        return { textOf(error) };
    }
    return {};
}

} // namespace mirabo
