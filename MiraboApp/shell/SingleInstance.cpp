#include "SingleInstance.h"

#include "platform/FileOps.h"
#include "services/AppInfo.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirabo {

namespace {

const QByteArray openRequest = "open\n";
const QByteArray openAnswer = "ok\n";

// Only a process of the same user may ask us to open a window, and only one
// may answer us: anyone can connect to, or bind, a name in the abstract
// namespace.
bool peerIsSameUser(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

// The same for every start on one data folder, however the folder was
// reached and whatever the runtime folder is.
QString instanceName(const QString& dataFolderPath)
{
    const std::string canonical = fileops::resolvedPath(QFile::encodeName(dataFolderPath).toStdString());
    const QByteArray key = QByteArray::number(::getuid()) + '\0' + QByteArray::fromStdString(canonical);
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(AppInfo::applicationId) + u'-' + QString::fromLatin1(digest.left(32));
}

} // namespace

QString SingleInstance::defaultRuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime))
        return runtime;
    // Qt's own fallback is /tmp/runtime-<user>, which another user can make
    // first. The cache folder lies in the user's home.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/mirabo/instance");
}

SingleInstance::SingleInstance(QString runtimeFolder, const QString& dataFolderPath, QObject* parent)
    : QObject(parent)
    , m_runtimeFolder(std::move(runtimeFolder))
{
    m_serverName = instanceName(dataFolderPath);
    m_lockPath = m_runtimeFolder + u'/' + m_serverName + QStringLiteral(".lock");
    m_server.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
    releaseLock();
}

bool SingleInstance::prepareRuntimeFolder()
{
    if (m_runtimeFolder.isEmpty()) {
        m_error = QStringLiteral("No runtime folder is available for the instance lock.");
        return false;
    }
    const QByteArray path = QFile::encodeName(m_runtimeFolder);
    const QString parent = QFileInfo(m_runtimeFolder).path();
    if (!QDir().mkpath(parent) || (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)) {
        m_error = QStringLiteral("The folder %1 for the instance lock could not be made: %2")
                      .arg(m_runtimeFolder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat status { };
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) {
        m_error = QStringLiteral("The folder %1 for the instance lock is not a folder of your own. "
                                 "Remove it, or set XDG_RUNTIME_DIR to a private folder, and start Mirabo again.")
                      .arg(m_runtimeFolder);
        return false;
    }
    // Ours but open to others: closing it is all it takes, and nothing of
    // another user's inside it is ever trusted (the peer check stays).
    if ((status.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        m_error = QStringLiteral("The folder %1 for the instance lock is open to other users and could not be "
                                 "closed: %2")
                      .arg(m_runtimeFolder, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

SingleInstance::Outcome SingleInstance::start(std::chrono::milliseconds wait)
{
    if (!prepareRuntimeFolder())
        return Outcome::failed;
    switch (takeLock()) {
    case Lock::taken:
        break;
    case Lock::held:
        return askRunningInstance(wait);
    case Lock::failed:
        return Outcome::failed;
    }
    if (listen())
        return Outcome::primary;
    if (m_server.serverError() != QAbstractSocket::AddressInUseError)
        return Outcome::failed;
    // An instance on this data folder with another runtime folder (started
    // with another XDG_RUNTIME_DIR, or without one) answers on the name.
    releaseLock();
    return askRunningInstance(wait);
}

SingleInstance::Lock SingleInstance::takeLock()
{
    const QByteArray path = QFile::encodeName(m_lockPath);
    // Never inherited: a script that an action started must not keep the
    // lock after Mirabo has ended.
    m_lockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Left by another user (Mirabo started with sudo): an flock needs no
    // right to write, so the lock can still be taken, only not named.
    if (m_lockFd < 0 && errno == EACCES)
        m_lockFd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m_lockFd < 0) {
        m_error = errno == EACCES
            ? QStringLiteral("Mirabo was last started here by another user (for example with sudo), and its lock "
                             "cannot be read by you. Remove the file %1 and start Mirabo again.")
                  .arg(m_lockPath)
            : QStringLiteral("Could not create the instance lock %1: %2")
                  .arg(m_lockPath, QString::fromLocal8Bit(std::strerror(errno)));
        return Lock::failed;
    }
    while (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const int error = errno;
        ::close(m_lockFd);
        m_lockFd = -1;
        if (error == EWOULDBLOCK)
            return Lock::held;
        m_error = QStringLiteral("Could not take the instance lock %1: %2")
                      .arg(m_lockPath, QString::fromLocal8Bit(std::strerror(error)));
        return Lock::failed;
    }
    // For whoever looks at the file; nothing decides by it.
    const QByteArray number = QByteArray::number(::getpid()) + '\n';
    if (::ftruncate(m_lockFd, 0) == 0) {
        [[maybe_unused]] const auto written = ::pwrite(m_lockFd, number.constData(), number.size(), 0);
    }
    return Lock::taken;
}

void SingleInstance::releaseLock()
{
    // The file stays: removing it could let a start that opened it just
    // before lock a file that no longer has the name, beside one that does.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
}

void SingleInstance::release()
{
    m_server.close();
    releaseLock();
}

bool SingleInstance::listen()
{
    if (!m_server.listen(m_serverName)) {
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
    // The holder of the lock may not be listening yet when both started at
    // once, so connecting is retried until the deadline.
    while (true) {
        QLocalSocket socket;
        socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        socket.connectToServer(m_serverName);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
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
