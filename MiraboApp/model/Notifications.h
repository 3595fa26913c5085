#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <chrono>
#include <functional>
#include <string>

namespace mirabo {

// Shows one desktop notification. Asynchronous: returns at once, and a
// notification that cannot be shown is dropped without a word.
class NotificationPoster {
public:
    virtual ~NotificationPoster() = default;
    virtual void post(const std::string& title, const std::string& body) = 0;
};

// Posts through org.freedesktop.Notifications. Nothing is posted unless the
// name has an owner on the bus or the bus can start one (the desktop's
// stand-in for "the user allows notifications"); the server chooses the
// identifiers. Every call has a time
// limit, so a hung server holds up nothing. Servers that read the body as
// markup get "<", ">" and "&" escaped, so that rule and volume names show as
// written.
class DBusNotificationPoster final : public QObject, public NotificationPoster {
    Q_OBJECT
public:
    static constexpr const char* serviceName = "org.freedesktop.Notifications";
    static constexpr const char* objectPath = "/org/freedesktop/Notifications";

    explicit DBusNotificationPoster(QDBusConnection connection = QDBusConnection::sessionBus(),
        std::chrono::milliseconds timeLimit = std::chrono::seconds(5), QObject* parent = nullptr);

    void post(const std::string& title, const std::string& body) override;

    // The body as a server with body markup must be given it.
    static QString escapedForMarkup(const QString& text);

private:
    // Calls a method of the bus itself and hands its reply (or error) on.
    void askBus(const QString& method, const QVariantList& arguments, std::function<void(const QDBusMessage&)> then);
    void askCapabilities(const QString& title, const QString& body);
    void notify(const QString& title, const QString& body);

    QDBusConnection m_connection;
    int m_timeLimitMs;
};

} // namespace mirabo
