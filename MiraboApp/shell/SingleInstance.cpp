#include "SingleInstance.h"

#include "services/AppInfo.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirabo {

namespace {

const QByteArray openRequest = "open\n";
const QByteArray openAnswer = "ok\n";

// Only a process of the same user may ask us to open a window. The folder is
// private already; this holds even where it is not.
bool peerIsSameUser(QLocalSocket* socket)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    const int fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

QString nameStem(const QString& runtimeFolder, const QString& dataFolderPath)
{
    const QByteArray digest
        = QCryptographicHash::hash(QFile::encodeName(dataFolderPath), QCryptographicHash::Sha256).toHex();
    return runtimeFolder + u'/' + QString::fromLatin1(AppInfo::applicationId) + u'-'
        + QString::fromLatin1(digest.left(32));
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
    const QString stem = nameStem(m_runtimeFolder, QDir::cleanPath(dataFolderPath));
    m_lockPath = stem + QStringLiteral(".lock");
    m_serverPath = stem + QStringLiteral(".socket");
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
    if (m_lock && m_lock->isLocked())
        QFile::remove(m_serverPath);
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
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // A lock is stale only when its process is gone, never by age: Mirabo
    // runs for weeks. QLockFile checks the recorded process itself.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return listen() ? Outcome::primary : Outcome::failed;
    if (m_lock->error() != QLockFile::LockFailedError) {
        m_error = QStringLiteral("Could not create the instance lock %1.").arg(m_lockPath);
        return Outcome::failed;
    }
    if (lockedByAnotherUsersEndedProcess()) {
        m_error = QStringLiteral("Mirabo was last started here by another user (for example with sudo) and has "
                                 "ended, but its lock cannot be removed by you. Remove the file %1 and start Mirabo "
                                 "again.")
                      .arg(m_lockPath);
        return Outcome::failed;
    }
    return askRunningInstance(wait);
}

bool SingleInstance::lockedByAnotherUsersEndedProcess()
{
    // QLockFile takes over the lock of an ended process only when it may
    // open the file for writing, which a lock left by root is not.
    qint64 pid = 0;
    QString host;
    QString application;
    if (!m_lock->getLockInfo(&pid, &host, &application) || pid <= 0 || host != QSysInfo::machineHostName())
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
        return false;
    struct stat status { };
    return ::lstat(QFile::encodeName(m_lockPath).constData(), &status) == 0 && status.st_uid != ::getuid();
}

void SingleInstance::release()
{
    m_server.close();
    if (m_lock && m_lock->isLocked()) {
        QFile::remove(m_serverPath);
        m_lock->unlock();
    }
}

bool SingleInstance::listen()
{
    // We hold the lock, so a socket file left here belongs to a process that
    // has gone.
    QLocalServer::removeServer(m_serverPath);
    if (!m_server.listen(m_serverPath)) {
        m_error = QStringLiteral("Could not listen on %1: %2").arg(m_serverPath, m_server.errorString());
        return false;
    }
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket)) {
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
        socket.connectToServer(m_serverPath);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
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
