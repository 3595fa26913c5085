/*
 * Sends a title and body to the desktop's notification service as a chain of asynchronous D-Bus
 * calls, each made from the handler of the reply before it. The bus is asked whether the service
 * runs or can be started, then the service which features it has, and only then is the
 * notification sent. The texts travel in the lambdas' captures, not in members, so several posts
 * can be under way without mixing. Replies are handled through Qt signals, so the object's thread
 * needs a running event loop.
 */
#include "model/Notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace mirabo {

// The limit is kept as the int of milliseconds that asyncCall() takes: the default of 5 seconds
// becomes 5000.
DBusNotificationPoster::DBusNotificationPoster(
    QDBusConnection connection, std::chrono::milliseconds timeLimit, QObject* parent)
    : QObject(parent)
    , m_connection(std::move(connection))
    , m_timeLimitMs(static_cast<int>(timeLimit.count()))
{
}

QString DBusNotificationPoster::escapedForMarkup(const QString& text)
{
    QString escaped;
    escaped.reserve(text.size());
    // One pass over the input, so the ampersand that begins an inserted entity is not itself
    // escaped again.
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

void DBusNotificationPoster::post(const std::string& title, const std::string& body)
{
    if (!m_connection.isConnected())
        return;
    const QString summary = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    const QString text = QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()));
    askBus(QStringLiteral("NameHasOwner"), { QString::fromLatin1(serviceName) },
        [this, summary, text](const QDBusMessage& reply) {
            // An error or a timeout is not a ReplyMessage, so it leads to the second question just
            // as "no owner" does. value(0) of an empty argument list is an invalid QVariant, which
            // reads as false.
            if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool()) {
                askCapabilities(summary, text);
                return;
            }
            // Many servers are started by the bus on the first call made to
            // them; until then the name has no owner.
            askBus(QStringLiteral("ListActivatableNames"), {}, [this, summary, text](const QDBusMessage& names) {
                if (names.type() == QDBusMessage::ReplyMessage
                    && names.arguments().value(0).toStringList().contains(QString::fromLatin1(serviceName)))
                    askCapabilities(summary, text);
            });
        });
}

void DBusNotificationPoster::askBus(
    const QString& method, const QVariantList& arguments, std::function<void(const QDBusMessage&)> then)
{
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), method);
    message.setArguments(arguments);
    // The watcher is a child of the poster, so destroying the poster destroys it too, and no
    // handler runs with a dangling `this`.
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message, m_timeLimitMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [then = std::move(then)](QDBusPendingCallWatcher* call) {
        // Deleted later, not at once: the watcher is still emitting the signal that called this
        // handler.
        call->deleteLater();
        then(call->reply());
    });
}

void DBusNotificationPoster::askCapabilities(const QString& title, const QString& body)
{
    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
        QString::fromLatin1(serviceName), QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message, m_timeLimitMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, title, body](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QStringList> capabilities = *call;
        // A server that cannot say what it reads gets the plain text: the
        // notification protocol's default is no markup.
        const bool markup = !capabilities.isError() && capabilities.value().contains(QStringLiteral("body-markup"));
        // Only the body is escaped; the title goes out as it came.
        notify(title, markup ? escapedForMarkup(body) : body);
    });
}

void DBusNotificationPoster::notify(const QString& title, const QString& body)
{
    auto message = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
        QString::fromLatin1(serviceName), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("com.velquin.mirabo"));
    // The sound theme's name for an incoming message: the desktop's default
    // notice sound.
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    // The argument types and their order form the call's D-Bus signature, so the 0 must stay
    // unsigned. It means that no earlier notification is replaced, and -1 leaves the display time
    // to the server.
    message << QStringLiteral("Mirabo") << 0u << QString() << title << body << QStringList() << hints << -1;
    // The reply (the server's identifier) is not needed; the watcher only
    // keeps the call's time limit from leaking a pending reply.
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message, m_timeLimitMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
}

} // namespace mirabo
