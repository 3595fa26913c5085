#include "SingleInstance.h"

#include "platform/FileOps.h"
#include "platform/OwnedFolders.h"
#include "services/AppInfo.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace mirabo {

namespace {

const QByteArray openRequest = "open\n";
const QByteArray openAnswer = "ok\n";
constexpr const char* socketName = "socket";
constexpr const char* socketLockName = "lock";

// Only a process of the same user may ask us to open a window, and only one
// may answer us.
bool peerIsSameUser(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

// The same for every start on one data folder, however the folder was
// reached and whatever the runtime folder is.
QString instanceName(const QByteArray& canonicalDataFolder)
{
    const QByteArray key = QByteArray::number(::geteuid()) + '\0' + canonicalDataFolder;
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(AppInfo::applicationId) + u'-' + QString::fromLatin1(digest.left(32));
}

QString resolved(const QString& path)
{
    return QFile::decodeName(QByteArray::fromStdString(fileops::resolvedPath(QFile::encodeName(path).toStdString())));
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Whoever else could change the data home could put their own socket where
// later starts look for Mirabo's.
constexpr OwnedFolders::Use handingOver { "Mirabo will not answer later starts through",
    "answer them in its place" };

// Where the user is sent when a folder for the instance lock is not theirs:
// what is another user's is not the user's to remove.
const QString elsewhere = QStringLiteral(" Set XDG_RUNTIME_DIR to a folder of your own, and start Mirabo again.");

// Takes the lock `name` in `folder`, a folder that only the user may
// enter. `made` says whether the file was not there before.
OwnedFolders::Lock takeLockIn(int folder, const char* name, bool& made)
{
    struct stat status { };
    made = ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    return OwnedFolders::takeLock(folder, name);
}

// `advice` follows where another user's file is in the way.
QString lockFailure(const OwnedFolders::Lock& lock, const QString& path, const QString& advice)
{
    if (lock.foreign)
        return QStringLiteral("The file %1 belongs to another user and could not be removed: %2.%3")
            .arg(path, systemError(lock.error), advice);
    if (lock.unsettled)
        return QStringLiteral("Could not take the instance lock %1: each time it was made, it belonged to another "
                              "user or was replaced.")
            .arg(path);
    return QStringLiteral("Could not take the instance lock %1: %2").arg(path, systemError(lock.error));
}

using Problem = OwnedFolders::PrivateFolder::Problem;

// A folder made for the hand-over, or why it cannot be had.
struct HandOverFolder {
    UniqueFd fd;
    QString failure;
    bool made = false; // by this call
};

// Makes `name` in `parent` unless it is there, and opens it as a folder of
// the user's own that nobody else may enter: 0700 whatever the umask was
// when it was made (now, or by an earlier start). Every step goes through
// descriptors, as the name may lead to another folder by now. `path` names
// it and `what` tells what it holds, for the failure; `advice` follows
// where it is not the user's own.
HandOverFolder openPrivateIn(
    int parent, const QByteArray& name, const QString& path, const QString& what, const QString& advice = {})
{
    HandOverFolder result;
    result.made = ::mkdirat(parent, name.constData(), 0700) == 0;
    if (!result.made && errno != EEXIST) {
        result.failure = QStringLiteral("The folder %1 for %2 could not be made: %3")
                             .arg(path, what, systemError(errno));
        return result;
    }
    // The kernel's own link to the parent reaches the very folder it holds.
    OwnedFolders::PrivateFolder opened
        = OwnedFolders::openPrivate("/proc/self/fd/" + std::to_string(parent) + '/' + name.toStdString());
    struct stat status { };
    if (opened.problem == Problem::none
        && (::fstat(opened.folder.get(), &status) != 0
            || ((status.st_mode & 07777) != 0700 && ::fchmod(opened.folder.get(), 0700) != 0))) {
        opened.error = errno;
        opened.problem = Problem::notClosable;
    }
    switch (opened.problem) {
    case Problem::none:
        result.fd = std::move(opened.folder);
        break;
    case Problem::notOwn:
        result.failure = QStringLiteral("The folder %1 for %2 is not a folder of your own.%3").arg(path, what, advice);
        break;
    case Problem::unopenable:
        result.failure = QStringLiteral("The folder %1 for %2 could not be opened: %3")
                             .arg(path, what, systemError(opened.error));
        break;
    case Problem::notClosable:
        result.failure = QStringLiteral("The folder %1 for %2 could not be closed to other users: %3")
                             .arg(path, what, systemError(opened.error));
        break;
    }
    return result;
}

} // namespace

namespace {

// Qt's own fallback for a missing XDG_RUNTIME_DIR is /tmp/runtime-<user>,
// which another user can make first. The cache folder lies in the user's
// home.
QString cacheRuntimeFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/mirabo/instance");
}

} // namespace

QString SingleInstance::defaultRuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return QDir::isAbsolutePath(runtime) ? runtime : cacheRuntimeFolder();
}

SingleInstance::SingleInstance(QString runtimeFolder, const QString& dataFolderPath, QObject* parent)
    : QObject(parent)
    , m_runtimeFolder(std::move(runtimeFolder))
{
    const QString named = QDir::cleanPath(dataFolderPath);
    const QString name = instanceName(QFile::encodeName(resolved(named)));
    m_lockName = QFile::encodeName(name + QStringLiteral(".lock"));
    m_lockPath = m_runtimeFolder + u'/' + QFile::decodeName(m_lockName);
    // Beside the data folder as named in its home, never beside where a
    // link at its place leads: that may be the top of a disk, in a folder
    // of root's. The home's own links are resolved, so that a start that
    // reaches it another way meets this one there.
    const QFileInfo folder(named);
    m_dataHome = resolved(folder.path());
    m_besideName = QFile::encodeName(u'.' + folder.fileName() + QStringLiteral(".instance"));
    m_runtimeName = QFile::encodeName(name + QStringLiteral(".instance"));
    setSocketFolder(m_dataHome, m_besideName);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance()
{
    release();
}

void SingleInstance::setSocketFolder(const QString& parent, const QByteArray& name)
{
    m_socketFolder = parent + u'/' + QFile::decodeName(name);
    m_serverName = m_socketFolder + u'/' + QLatin1String(socketName);
}

bool SingleInstance::openRuntimeFolder()
{
    if (m_runtimeFolder.isEmpty()) {
        m_error = QStringLiteral("No runtime folder is available for the instance lock.");
        return false;
    }
    const QFileInfo folder(m_runtimeFolder);
    const std::string parent = QFile::encodeName(folder.path()).toStdString();
    // The folder above XDG_RUNTIME_DIR is the system's, such as /run/user,
    // and the runtime folder itself is checked below. The one in the cache
    // is Mirabo's, and so are the folders above it up to the cache: each
    // is checked, whether it is there or not, as the data folder's own are,
    // and what is missing is made. Another user's, or one they may write
    // in, could take the lock away or hold it.
    const bool inTheCache = m_runtimeFolder == cacheRuntimeFolder();
    UniqueFd above(inTheCache ? -1 : ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (inTheCache || (!above.valid() && errno == ENOENT)) {
        // What is missing, from the top, for withdraw().
        std::vector<QString> missing;
        for (QFileInfo up(folder.path()); !up.isRoot() && !up.exists(); up = QFileInfo(up.path()))
            missing.insert(missing.begin(), up.filePath());
        try {
            constexpr OwnedFolders::Use holdingLock { "Mirabo will not keep its instance lock in",
                "stop it from starting" };
            above = OwnedFolders::create(parent, holdingLock);
        } catch (const UntrustedFolderError& error) {
            // Advice that ends in a command is whole: closing a folder of
            // the user's own is enough.
            m_error = QString::fromUtf8(error.what());
            if (m_error.endsWith(u'.'))
                m_error += elsewhere;
            return false;
        } catch (const std::exception& error) {
            m_error = QString::fromUtf8(error.what());
            return false;
        }
        for (const QString& made : missing) {
            const QFileInfo info(made);
            const UniqueFd madeIn(::open(QFile::encodeName(info.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            // One that cannot be opened stays, as one that cannot be
            // removed would: it is the user's, and a later start uses it.
            if (madeIn.valid())
                madeHere(madeIn.get(), QFile::encodeName(info.fileName()), AT_REMOVEDIR);
        }
    }
    if (!above.valid()) {
        m_error = QStringLiteral("The folder %1 for the instance lock could not be opened: %2")
                      .arg(folder.path(), systemError(errno));
        return false;
    }
    const QByteArray name = QFile::encodeName(folder.fileName());
    HandOverFolder opened
        = openPrivateIn(above.get(), name, m_runtimeFolder, QStringLiteral("the instance lock"), elsewhere);
    if (opened.made)
        madeHere(above.get(), name, AT_REMOVEDIR);
    m_error = opened.failure;
    m_runtimeFolderFd = std::move(opened.fd);
    return m_runtimeFolderFd.valid();
}

SingleInstance::Outcome SingleInstance::start(std::chrono::milliseconds wait)
{
    if (!openRuntimeFolder())
        return Outcome::failed;
    switch (takeLock(m_runtimeFolderFd.get())) {
    case Lock::taken:
        break;
    case Lock::held:
        return askRunningInstance(wait);
    case Lock::failed:
        return Outcome::failed;
    }
    if (!openSocketFolder())
        return withoutAnswering();
    switch (takeSocketLock()) {
    case Lock::taken:
        break;
    case Lock::held:
        // An instance on this data folder with another runtime folder
        // (started with another XDG_RUNTIME_DIR, or without one) owns the
        // socket.
        releaseLock();
        return askRunningInstance(wait);
    case Lock::failed:
        return withoutAnswering();
    }
    return listen() ? Outcome::primary : withoutAnswering();
}

SingleInstance::Outcome SingleInstance::withoutAnswering()
{
    // Only the hand-over is lost: the store's own lock still keeps a second
    // Mirabo off the data folder. Refusing to start instead would let
    // whatever blocks the socket keep the user from their own program. The
    // socket's lock goes, so that a later start with another runtime folder
    // can answer in this one's place once the socket can be had.
    closeSocketFolder();
    m_error = QStringLiteral("Later starts of Mirabo on this data folder cannot ask this one to open its window. %1")
                  .arg(m_error);
    return Outcome::primary;
}

SingleInstance::Lock SingleInstance::takeLock(int runtimeFolder)
{
    bool made = false;
    OwnedFolders::Lock lock = takeLockIn(runtimeFolder, m_lockName.constData(), made);
    if (lock.state == Lock::failed)
        m_error = lockFailure(lock, m_lockPath, elsewhere);
    if (lock.state != Lock::taken)
        return lock.state;
    if (made)
        madeHere(runtimeFolder, m_lockName, 0);
    m_lockFd = std::move(lock.file);
    // For whoever looks at the file; nothing decides by it.
    const QByteArray number = QByteArray::number(::getpid()) + '\n';
    if (::ftruncate(m_lockFd.get(), 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(m_lockFd.get(), number.constData(), number.size(), 0);
    }
    return Lock::taken;
}

void SingleInstance::releaseLock()
{
    // The file stays: removing it could let a start that opened it just
    // before lock a file that no longer has the name, beside one that does.
    m_lockFd.reset();
}

void SingleInstance::madeHere(int folder, const QByteArray& name, int removal)
{
    m_made.push_back({ UniqueFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0)), name, removal });
}

void SingleInstance::withdraw()
{
    // The socket goes with the server. The rest goes, the last made first,
    // while the locks are still held: a start that opened a lock file just
    // before takes it only to find that it has lost its name, and makes it
    // anew.
    m_server.close();
    for (auto made = m_made.rbegin(); made != m_made.rend(); ++made) {
        // What cannot be removed (a folder where another start has put its
        // own lock meanwhile) is harmless: a later start takes it up.
        [[maybe_unused]] const int removed = ::unlinkat(made->folder.get(), made->name.constData(), made->removal);
    }
    m_made.clear();
    release();
}

void SingleInstance::release()
{
    // The server first: closing it removes the socket through the folder
    // that is still held open.
    m_server.close();
    releaseLock();
    closeSocketFolder();
    m_runtimeFolderFd.reset();
}

bool SingleInstance::openSocketFolder()
{
    if (m_socketFolderFd.valid())
        return true;
    UniqueFd home;
    try {
        home = OwnedFolders::open(QFile::encodeName(m_dataHome).toStdString(), handingOver);
    } catch (const std::exception& error) {
        m_error = QString::fromUtf8(error.what());
        return false;
    }
    struct stat status { };
    if (::fstat(home.get(), &status) != 0) {
        m_error = QStringLiteral("The folder %1 could not be looked at: %2").arg(m_dataHome, systemError(errno));
        return false;
    }
    // A data home of root's that holds a data folder of the user's may
    // refuse the user a folder of their own beside it; the runtime folder,
    // the user's own, never does. Every start on the data folder decides
    // the same way.
    const bool beside = status.st_uid == ::geteuid();
    if (!beside)
        setSocketFolder(m_runtimeFolder, m_runtimeName);
    // Anything but a folder of ours (a link, or a folder that another user
    // made first) could hand the socket to someone else.
    const int parent = beside ? home.get() : m_runtimeFolderFd.get();
    const QByteArray& name = beside ? m_besideName : m_runtimeName;
    HandOverFolder opened = openPrivateIn(parent, name, m_socketFolder, QStringLiteral("its socket"));
    if (opened.made)
        madeHere(parent, name, AT_REMOVEDIR);
    m_error = opened.failure;
    m_socketFolderFd = std::move(opened.fd);
    return m_socketFolderFd.valid();
}

SingleInstance::Lock SingleInstance::takeSocketLock()
{
    bool made = false;
    OwnedFolders::Lock lock = takeLockIn(m_socketFolderFd.get(), socketLockName, made);
    if (lock.state == Lock::failed)
        m_error = lockFailure(lock, m_socketFolder + u'/' + QLatin1String(socketLockName), QString());
    if (lock.state == Lock::taken && made)
        madeHere(m_socketFolderFd.get(), socketLockName, 0);
    m_socketLockFd = std::move(lock.file);
    return lock.state;
}

void SingleInstance::closeSocketFolder()
{
    m_socketLockFd.reset();
    m_socketFolderFd.reset();
}

QString SingleInstance::socketAddress() const
{
    return QStringLiteral("/proc/self/fd/%1/%2").arg(m_socketFolderFd.get()).arg(QLatin1String(socketName));
}

bool SingleInstance::listen()
{
    // Whoever holds the socket's lock owns the name, so what is there is
    // either left by an instance that was killed or another user's from
    // when the folder was open: neither is live for us, and the latter is
    // never connected to.
    if (::unlinkat(m_socketFolderFd.get(), socketName, 0) != 0 && errno != ENOENT) {
        m_error = QStringLiteral("The socket %1 could not be replaced: %2").arg(m_serverName, systemError(errno));
        return false;
    }
    // Bound here rather than by QLocalServer, which keeps the reason of a
    // failure to itself: the log must say it (no room left for the socket,
    // a read-only file system, too many open files).
    const QByteArray address = QFile::encodeName(socketAddress());
    sockaddr_un name {};
    name.sun_family = AF_UNIX;
    std::memcpy(name.sun_path, address.constData(), std::min<std::size_t>(address.size(), sizeof name.sun_path - 1));
    UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Bound with the mode the umask leaves, which may deny the user the
    // write that connecting takes.
    if (!listening.valid() || ::bind(listening.get(), reinterpret_cast<const sockaddr*>(&name), sizeof name) != 0
        || ::fchmodat(m_socketFolderFd.get(), socketName, 0600, AT_SYMLINK_NOFOLLOW) != 0
        || ::listen(listening.get(), SOMAXCONN) != 0) {
        m_error = QStringLiteral("Could not listen on %1: %2").arg(m_serverName, systemError(errno));
        return false;
    }
    if (!m_server.listen(listening.release())) {
        m_error = QStringLiteral("Could not listen on %1: %2").arg(m_serverName, m_server.errorString());
        return false;
    }
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(static_cast<int>(socket->socketDescriptor()))) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // A peer that sends more than a request line is not ours.
                if (socket->bytesAvailable() > 64)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine();
            if (line == openRequest) {
                emit openRequested();
                socket->write(openAnswer);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

SingleInstance::Outcome SingleInstance::askRunningInstance(std::chrono::milliseconds wait)
{
    const QDeadlineTimer deadline(wait);
    if (!openSocketFolder()) {
        m_error = QStringLiteral("Mirabo is already running for this data folder, but it cannot be asked to open "
                                 "its window. %1")
                      .arg(m_error);
        return Outcome::noAnswer;
    }
    // The holder of the lock may not be listening yet when both started at
    // once, so connecting is retried until the deadline. Until it listens, a
    // socket that another user left in the folder while it was open may
    // still be there: only a socket of the user's own is ever connected to.
    while (true) {
        QLocalSocket socket;
        if (OwnedFolders::isOwnSocket(m_socketFolderFd.get(), socketName)) {
            socket.connectToServer(socketAddress());
            socket.waitForConnected(static_cast<int>(deadline.remainingTime()));
        }
        if (socket.state() == QLocalSocket::ConnectedState) {
            if (!peerIsSameUser(static_cast<int>(socket.socketDescriptor()))) {
                m_error = QStringLiteral("A process of another user answers in place of Mirabo for this data "
                                         "folder (%1). Mirabo cannot start while it does.")
                              .arg(m_serverName);
                return Outcome::failed;
            }
            socket.write(openRequest);
            socket.flush();
            QByteArray answer;
            while (!answer.contains('\n') && !deadline.hasExpired()) {
                if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
                    break;
                answer += socket.readAll();
            }
            if (answer == openAnswer)
                return Outcome::answered;
            if (deadline.hasExpired())
                break;
        }
        if (deadline.hasExpired())
            break;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("Mirabo is already running for this data folder but did not answer within %1 "
                             "seconds. If it has stopped responding, quit it and start Mirabo again.")
                  .arg(wait.count() / 1000);
    return Outcome::noAnswer;
}

} // namespace mirabo
