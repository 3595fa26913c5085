/*
 * Encodes a raw path as a file URI and asks the file manager on the session bus to select it,
 * opening the parent folder when that fails. The fallback runs inside reveal when the bus or the
 * service is absent, and later, from the reply watcher, when the call ends in an error or a
 * timeout. Whatever openFolder captures must therefore outlive the call to reveal.
 */
#include "screens/FileManagerReveal.h"

#include "model/Paths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QStringList>

namespace mirabo::FileManagerReveal {

namespace {

constexpr const char* service = "org.freedesktop.FileManager1";

void openWithGio(const QString& uri)
{
    // An argument vector: the URI is never read by a shell.
    QProcess::startDetached(QStringLiteral("gio"), { QStringLiteral("open"), uri });
}

} // namespace

QString fileUri(const std::string& path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    QString uri = QStringLiteral("file://");
    // Unsigned, so that a byte above 0x7F gives table indexes from 0 to 15: 0xE9 splits into 14
    // and 9 and becomes "%E9".
    for (const unsigned char byte : path) {
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            uri += QChar(byte);
        } else {
            uri += u'%';
            uri += QChar(hex[byte >> 4]);
            uri += QChar(hex[byte & 0x0F]);
        }
    }
    return uri;
}

void reveal(const std::string& path, std::function<void(const QString& folderUri)> openFolder)
{
    if (!openFolder)
        openFolder = openWithGio;
    const QString parentUri = fileUri(paths::deletingLastComponent(path));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr
        || !bus.interface()->isServiceRegistered(QString::fromLatin1(service)).value()) {
        openFolder(parentUri);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service),
        QStringLiteral("/org/freedesktop/FileManager1"), QString::fromLatin1(service), QStringLiteral("ShowItems"));
    call << QStringList { fileUri(path) } << QString();
    // The watcher has no parent and frees itself once finished. An answer that takes over 5000 ms
    // arrives as an error, so the fallback still runs.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [watcher, parentUri, openFolder = std::move(openFolder)] {
            if (watcher->isError())
                openFolder(parentUri);
            watcher->deleteLater();
        });
}

} // namespace mirabo::FileManagerReveal
