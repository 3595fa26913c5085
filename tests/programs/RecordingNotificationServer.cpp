// A notification server that the bus starts on demand: it takes
// org.freedesktop.Notifications on the bus that started it and writes one
// line per notice to the file named by its argument (application, summary,
// body and sound hint, separated by tabs). It ends when the bus goes away.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>

namespace {

class Server final : public QDBusVirtualObject {
public:
    explicit Server(QString recordPath)
        : m_recordPath(std::move(recordPath))
    {
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() == QStringLiteral("GetCapabilities")) {
            connection.send(message.createReply(QVariant(QStringList { QStringLiteral("body") })));
            return true;
        }
        if (message.member() != QStringLiteral("Notify") || message.arguments().size() != 8)
            return false;
        const auto args = message.arguments();
        const auto hints = qdbus_cast<QVariantMap>(args[6]);
        QFile record(m_recordPath);
        if (!record.open(QIODevice::Append | QIODevice::Text)) {
            connection.send(message.createErrorReply(QDBusError::Failed, record.errorString()));
            return true;
        }
        const QStringList fields { args[0].toString(), args[3].toString(), args[4].toString(),
            hints.value(QStringLiteral("sound-name")).toString() };
        record.write(fields.join(QLatin1Char('\t')).toUtf8() + '\n');
        record.close();
        connection.send(message.createReply(QVariant::fromValue(++m_shown)));
        return true;
    }

private:
    QString m_recordPath;
    uint m_shown = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RECORD-FILE\n", argv[0]);
        return 2;
    }
    // The bus that started this program says where it is.
    const auto address = qEnvironmentVariable("DBUS_STARTER_ADDRESS");
    auto connection = QDBusConnection::connectToBus(address, QStringLiteral("server"));
    Server server(QString::fromLocal8Bit(argv[1]));
    if (!connection.isConnected()
        || !connection.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &server)
        || !connection.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "could not serve on %s\n", qPrintable(address));
        return 1;
    }
    QTimer busGone;
    QObject::connect(&busGone, &QTimer::timeout, &app, [&] {
        if (!connection.isConnected())
            app.quit();
    });
    busGone.start(200);
    return app.exec();
}
