/*
 * Checks what DBusNotificationPoster puts on the bus, using a dbus-daemon started for the test
 * instead of the desktop's session bus. In the fixture's tests the server lives in the test
 * process, on a connection separate from the poster's, and keeps the calls it receives in a
 * vector. The last test instead lets the bus start an external server, which reports through a
 * text file. Delivery is asynchronous, so the tests wait on a condition, or for a fixed time where
 * nothing should arrive.
 */
#include "AppModelFixture.h"
#include "ShellTestSupport.h"

#include "model/Notifications.h"
#include "support/TempDir.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include <sys/stat.h>

#include <filesystem>

namespace mirabo::test {

namespace {

// Stands in for the desktop's notification server on a private bus, and
// writes down what it is asked to show.
class RecordingNotificationServer final : public QDBusVirtualObject {
public:
    explicit RecordingNotificationServer(QStringList capabilities)
        : m_capabilities(std::move(capabilities))
    {
    }

    struct Shown {
        QString application;
        QString summary;
        QString body;
    };
    std::vector<Shown> shown;

    QString introspect(const QString&) const override { return {}; }

    // Returning true tells QtDBus that the call was dealt with here; after false it answers the
    // caller with a D-Bus error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() == QStringLiteral("GetCapabilities")) {
            // The list travels as one QVariant, so the reply has a single string-array argument.
            connection.send(message.createReply(QVariant(m_capabilities)));
            return true;
        }
        // The desktop notification interface gives Notify eight arguments. Of these, 0 is the
        // application name, 3 the summary and 4 the body; checking the count first keeps the
        // indexing below in range.
        if (message.member() == QStringLiteral("Notify") && message.arguments().size() == 8) {
            const auto args = message.arguments();
            shown.push_back({ args[0].toString(), args[3].toString(), args[4].toString() });
            // The size after the push serves as the notification id, so the first notice gets 1
            // and the second 2. The cast gives the reply the unsigned 32-bit type the interface
            // asks for.
            connection.send(message.createReply(QVariant::fromValue(static_cast<uint>(shown.size()))));
            return true;
        }
        return false;
    }

private:
    QStringList m_capabilities;
};

// A bus of the test's own: dbus-daemon, stopped with the test.
class PrivateBus {
public:
    // With a configuration file instead of the standard session bus's: one
    // that names the test's own service folder.
    explicit PrivateBus(const QString& configFile = {})
    {
        // Its socket goes in the test's temporary folder, which is removed
        // however the daemon ends, not in the machine's /tmp.
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { configFile.isEmpty() ? QStringLiteral("--session") : QStringLiteral("--config-file=") + configFile,
                QStringLiteral("--address=unix:tmpdir=") + QDir::tempPath(), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1") });
        // The wait also ends when the daemon is no longer running, so a failed start doesn't use
        // up the whole waiting time. Since the wait can end without a line, canReadLine() is asked
        // again before reading; otherwise m_address stays empty and ready() is false.
        if (testing::waitForWork(
                [&] { return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning; })
            && m_daemon.canReadLine())
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Qt keeps connections by name for the whole process, and the tests use the names "client"
        // and "server" again. A name left registered would hand the next test its old connection
        // to a stopped bus.
        for (const auto& name : m_names)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    QDBusConnection connect(const QString& name)
    {
        // Remembered so that the destructor can drop the connection.
        m_names << name;
        return QDBusConnection::connectToBus(m_address, name);
    }
    // False when the daemon printed no address. Tests assert this before they rely on a
    // connection.
    bool ready() const { return !m_address.isEmpty(); }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

class NotificationsTest : public ::testing::Test {
protected:
    NotificationsTest() { ensureApplication(); }

    // Returns void because the ASSERT macros leave the function they stand in with a plain return.
    void serve(RecordingNotificationServer& server)
    {
        auto connection = bus.connect(QStringLiteral("server"));
        ASSERT_TRUE(connection.isConnected());
        // The object is registered before the name is claimed, so a client that sees the name
        // owned also finds the object behind it.
        ASSERT_TRUE(connection.registerVirtualObject(QString::fromLatin1(DBusNotificationPoster::objectPath), &server));
        ASSERT_TRUE(connection.registerService(QString::fromLatin1(DBusNotificationPoster::serviceName)));
    }

    PrivateBus bus;
};

TEST_F(NotificationsTest, NothingIsPostedWithoutAServer)
{
    ASSERT_TRUE(bus.ready());
    DBusNotificationPoster poster(bus.connect(QStringLiteral("client")));
    poster.post("Mirabo applied 1 action", "1 file processed. Rules: R.");
    // Gives the first post time to fail while the name has no owner. Without this pause the server
    // below could appear early enough to receive it.
    spinFor(std::chrono::milliseconds(300));

    RecordingNotificationServer server({ QStringLiteral("body") });
    serve(server);
    spinFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(server.shown.empty()) << "the post was dropped, not kept for later";

    poster.post("Mirabo applied 2 actions", "2 files processed. Rules: R & <S>.");
    // A count of exactly one also shows that the earlier notice still hasn't turned up.
    ASSERT_TRUE(waitUntil([&] { return server.shown.size() == 1; }));
    EXPECT_EQ(server.shown[0].application, "Mirabo");
    EXPECT_EQ(server.shown[0].summary, "Mirabo applied 2 actions");
    EXPECT_EQ(server.shown[0].body, "2 files processed. Rules: R & <S>.") << "no markup: the text as it is";
}

TEST_F(NotificationsTest, MarkupServersGetEscapedBodies)
{
    ASSERT_TRUE(bus.ready());
    // The "body-markup" capability makes the difference: the server in the test above offers
    // "body" alone and gets the text unescaped.
    RecordingNotificationServer server({ QStringLiteral("body"), QStringLiteral("body-markup") });
    serve(server);
    DBusNotificationPoster poster(bus.connect(QStringLiteral("client")));
    poster.post("\u201C<b>x</b>\u201D isn't connected", "1 file couldn't be moved or copied. Rules: A & <B>.");
    ASSERT_TRUE(waitUntil([&] { return server.shown.size() == 1; }));
    // The summary keeps its angle brackets even for a markup server; escaping applies to the body
    // alone.
    EXPECT_EQ(server.shown[0].summary, QString::fromUtf8("\u201C<b>x</b>\u201D isn't connected"));
    // "A & <B>" becomes "A &amp; &lt;B&gt;", while the apostrophe in "couldn't" stays as it is.
    EXPECT_EQ(server.shown[0].body, "1 file couldn't be moved or copied. Rules: A &amp; &lt;B&gt;.");
}

TEST(NotificationActivation, AServerTheBusStartsOnDemandGetsTheNotice)
{
    ensureApplication();
    TempDir tmp;
    const auto services = tmp / "services";
    const auto record = tmp / "shown.txt";
    ::mkdir(services.c_str(), 0700);
    // The service file ties the bus name to a command line, with the record file as the program's
    // argument. The macro has to be a string literal, since it is joined to its neighbours at
    // compile time.
    writeFile(services + "/org.freedesktop.Notifications.service",
        "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=" MIRABO_RECORDING_NOTIFICATION_SERVER " " + record
            + "\n");
    // A bus refuses sending and owning names unless a policy allows it, so this configuration has
    // to allow both. Its servicedir makes the bus look for startable services in the test's
    // folder.
    writeFile(tmp / "bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir="
            + tmp.path() + "</listen><servicedir>"
            + services
            + "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
              "</policy></busconfig>\n");
    PrivateBus bus(QString::fromStdString(tmp / "bus.conf"));
    ASSERT_TRUE(bus.ready());
    auto client = bus.connect(QStringLiteral("client"));
    // Guards the point of the test: with an owner already present, the notice would arrive without
    // the bus starting anything.
    ASSERT_FALSE(client.interface()->isServiceRegistered(QString::fromLatin1(DBusNotificationPoster::serviceName)))
        << "nobody owns the name until the bus starts the server";

    DBusNotificationPoster poster(client);
    poster.post("Mirabo applied 1 action", "1 file processed. Rules: R.");
    // The file can exist before its line is complete, so the wait also asks for the final newline.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(record) && readFile(record).ends_with('\n'); }));
    EXPECT_EQ(readFile(record), "Mirabo\tMirabo applied 1 action\t1 file processed. Rules: R.\tmessage-new-instant\n");
}

} // namespace
} // namespace mirabo::test
