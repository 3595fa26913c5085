#pragma once

// Tray tests need a real X server and a session bus on which a tray host is
// registered, so that Qt shows its item over D-Bus. The outer test starts this
// same program again under dbus-run-session and xvfb-run, running only the
// tests that ask for the session; those skip themselves anywhere else.

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QMargins>
#include <QMutex>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <vector>

#include <gtest/gtest.h>

#include "ShellTestSupport.h"

namespace mirabo::testing {

inline constexpr const char* traySessionVariable = "MIRABO_TRAY_SESSION";

// How long one wait on the desktop may last. Each wait ends on its event,
// so this is only a safety net: on a cold start beside other test programs
// the X server, openbox and trayer can each be held up for many seconds.
inline constexpr int desktopDeadlineMs = 120000;

// A whole session: its program starts and loads, then waits many times.
// Under ctest's limit for a test (tests/CMakeLists.txt), so that a session
// that does not end is told as such.
inline constexpr int sessionDeadlineMs = 420000;

inline bool inTraySession()
{
    return qEnvironmentVariableIsSet(traySessionVariable);
}

// Runs the tests matching `filter` in a private X server and session bus
// with one screen of `screen` pixels; `serverOptions` go to the X server (as
// "-wr" for a white desktop), and `environment` is added to the tests'.
inline void runInTraySession(const QString& filter, const QString& serverOptions = {},
    const QProcessEnvironment& environment = {}, QSize screen = QSize(1280, 1024))
{
    ASSERT_NE(ensureApplication(), nullptr);
    for (const char* tool : { "dbus-run-session", "xvfb-run", "xauth" }) {
        ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            << tool << " is missing; scripts/install-deps.sh installs it";
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(traySessionVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(environment);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The standard session bus, but with its socket in the run's temporary
    // folder rather than the machine's /tmp.
    const QString busConfig = QDir::tempPath() + QStringLiteral("/tray-session-bus.conf");
    QFile config(busConfig);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate)) << busConfig.toStdString();
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><keep_umask/><listen>unix:tmpdir="
        + QFile::encodeName(QDir::tempPath())
        + "</listen><auth>EXTERNAL</auth><standard_session_servicedirs/><policy context=\"default\">"
          "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
          "</policy></busconfig>\n");
    config.close();
    child.start(QStringLiteral("dbus-run-session"),
        { QStringLiteral("--config-file=") + busConfig, QStringLiteral("--"), QStringLiteral("xvfb-run"), QStringLiteral("-a"), QStringLiteral("-s"),
            QStringLiteral("-screen 0 %1x%2x24 ").arg(screen.width()).arg(screen.height()) + serverOptions,
            QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + filter });
    ASSERT_TRUE(child.waitForFinished(sessionDeadlineMs)) << "the tray session did not end";
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ]"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("[  SKIPPED ]"))) << output.toStdString();
}

// A program of the desktop, ended with the test.
class DesktopProgram {
public:
    DesktopProgram(const QString& program, const QStringList& arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(program, arguments);
    }
    ~DesktopProgram() { stop(); }

    bool started() { return m_process.waitForStarted(desktopDeadlineMs); }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

private:
    QProcess m_process;
};

// trayer's arguments for a tray at the right end of `edge` ("top" or
// "bottom"), `height` pixels high, as a dock whose strip the window manager
// keeps out of the screen's free area.
inline QStringList dockedTrayArguments(const QString& edge, int height)
{
    return { QStringLiteral("--edge"), edge, QStringLiteral("--align"), QStringLiteral("right"),
        QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("120"),
        QStringLiteral("--heighttype"), QStringLiteral("pixel"), QStringLiteral("--height"), QString::number(height),
        QStringLiteral("--SetDockType"), QStringLiteral("true"), QStringLiteral("--SetPartialStrut"),
        QStringLiteral("true") };
}

// Runs a desktop tool to its end; says whether it did what it was asked.
inline bool runDesktopTool(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.start(program, arguments);
    return process.waitForFinished(desktopDeadlineMs) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

inline bool runDesktopTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    return runDesktopTool(process, program, arguments);
}

// What a desktop tool prints, by lines; empty when it failed.
inline QStringList desktopToolOutput(const QString& program, const QStringList& arguments)
{
    QProcess process;
    if (!runDesktopTool(process, program, arguments))
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// Tells a wait each event that the X server delivers to this application.
class XEventWake : public QAbstractNativeEventFilter {
public:
    XEventWake() { QCoreApplication::instance()->installNativeEventFilter(this); }
    ~XEventWake() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    XEventWake(const XEventWake&) = delete;
    XEventWake& operator=(const XEventWake&) = delete;

    quint64 count() const { return m_count; }
    // The loop that the next event ends; none once it has ended.
    void endsOnNextEvent(QEventLoop* loop) { m_loop = loop; }

    bool nativeEventFilter(const QByteArray& type, void*, qintptr*) override
    {
        if (type == "xcb_generic_event_t") {
            ++m_count;
            if (m_loop != nullptr)
                m_loop->quit();
        }
        return false;
    }

private:
    quint64 m_count = 0;
    QEventLoop* m_loop = nullptr;
};

// Waits until `condition` holds, checking it each time the X server has
// told this application something, and never in between: what the window
// manager, the tray and the server do (a property set, a window framed,
// moved or exposed, a click) reaches the application as an X event.
// `deadlineMs` is only a safety net.
template <typename Condition> bool waitForDesktop(Condition condition, int deadlineMs = desktopDeadlineMs)
{
    XEventWake wake;
    const QDeadlineTimer deadline(deadlineMs);
    for (;;) {
        const quint64 before = wake.count();
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        // An event that came in while the condition was checked (as
        // QGuiApplication::sync() lets them in) may already have changed
        // the answer.
        if (wake.count() != before)
            continue;
        QEventLoop loop;
        wake.endsOnNextEvent(&loop);
        QTimer::singleShot(deadline.remainingTime(), &loop, &QEventLoop::quit);
        loop.exec();
        wake.endsOnNextEvent(nullptr);
    }
}

// The geometry the X server holds for a window, as another client sees it.
inline QRect serverGeometry(WId window)
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    for (const QString& line :
        desktopToolOutput(QStringLiteral("xwininfo"), { QStringLiteral("-id"), QString::number(window) })) {
        const QString value = line.section(u':', 1).trimmed();
        if (line.contains(QStringLiteral("Absolute upper-left X:")))
            x = value.toInt();
        else if (line.contains(QStringLiteral("Absolute upper-left Y:")))
            y = value.toInt();
        else if (line.trimmed().startsWith(QStringLiteral("Width:")))
            width = value.toInt();
        else if (line.trimmed().startsWith(QStringLiteral("Height:")))
            height = value.toInt();
    }
    return { x, y, width, height };
}

// The numbers of a CARDINAL property as xprop prints it, of the root window
// when `window` is 0.
inline std::vector<int> cardinals(WId window, const char* property)
{
    QStringList arguments = window == 0 ? QStringList { QStringLiteral("-root") }
                                        : QStringList { QStringLiteral("-id"), QString::number(window) };
    arguments << QString::fromLatin1(property);
    std::vector<int> numbers;
    const QString line = desktopToolOutput(QStringLiteral("xprop"), arguments).value(0);
    if (!line.contains(u'='))
        return numbers;
    for (const QString& number : line.section(u'=', 1).split(u',', Qt::SkipEmptyParts))
        numbers.push_back(number.trimmed().toInt());
    return numbers;
}

// The frame the window manager drew around a window; null before it did.
inline QMargins frameExtents(WId window)
{
    const std::vector<int> extents = cardinals(window, "_NET_FRAME_EXTENTS");
    // Left, right, top, bottom.
    return extents.size() == 4 ? QMargins(extents[0], extents[2], extents[1], extents[3]) : QMargins();
}

// The free area the window manager leaves on the first desktop: the
// screen less the panels' and trays' strips.
inline QRect workArea()
{
    const std::vector<int> area = cardinals(0, "_NET_WORKAREA");
    return area.size() >= 4 ? QRect(area[0], area[1], area[2], area[3]) : QRect();
}

// A stand-in for the desktop's tray host: it owns
// org.kde.StatusNotifierWatcher, says a host is registered, and records the
// items that register. It answers from the bus thread, so the main thread may
// block on it, as Qt does when it asks whether a tray exists.
class TrayWatcherStandIn : public QDBusVirtualObject {
public:
    static constexpr const char* service = "org.kde.StatusNotifierWatcher";
    static constexpr const char* path = "/StatusNotifierWatcher";

    TrayWatcherStandIn()
        : m_connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tray-host")))
    {
        // Qt asks the host synchronously from the main thread whether it is
        // there, so the answers come from a thread of their own.
        m_thread.start();
        moveToThread(&m_thread);
    }

    ~TrayWatcherStandIn() override
    {
        m_connection.unregisterObject(QString::fromLatin1(path));
        m_connection.unregisterService(QString::fromLatin1(service));
        QDBusConnection::disconnectFromBus(QStringLiteral("tray-host"));
        m_thread.quit();
        m_thread.wait();
    }

    bool registerOnBus()
    {
        return m_connection.registerVirtualObject(QString::fromLatin1(path), this)
            && m_connection.registerService(QString::fromLatin1(service));
    }

    QStringList items() const
    {
        QMutexLocker lock(&m_mutex);
        return m_items;
    }

    QString introspect(const QString&) const override
    {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            if (member == QLatin1String("Get") && message.arguments().size() == 2) {
                connection.send(message.createReply(
                    QVariant::fromValue(QDBusVariant(property(message.arguments()[1].toString())))));
                return true;
            }
            if (member == QLatin1String("GetAll")) {
                QVariantMap all;
                for (const char* name :
                    { "RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion" }) {
                    all.insert(QString::fromLatin1(name), property(QString::fromLatin1(name)));
                }
                connection.send(message.createReply(all));
                return true;
            }
            return false;
        }
        if (member == QLatin1String("RegisterStatusNotifierItem")) {
            QString item = message.arguments().value(0).toString();
            // Items may register by object path only; then the sender is the service.
            if (item.startsWith(u'/'))
                item = message.service();
            {
                QMutexLocker lock(&m_mutex);
                m_items.append(item);
            }
            connection.send(message.createReply());
            return true;
        }
        if (member == QLatin1String("RegisterStatusNotifierHost")) {
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    QVariant property(const QString& name) const
    {
        if (name == QLatin1String("IsStatusNotifierHostRegistered"))
            return true;
        if (name == QLatin1String("ProtocolVersion"))
            return 0;
        if (name == QLatin1String("RegisteredStatusNotifierItems"))
            return items();
        return {};
    }

    QDBusConnection m_connection;
    QThread m_thread;
    mutable QMutex m_mutex;
    QStringList m_items;
};

// The one tray host of the session: Qt decides once per process whether the
// D-Bus tray exists, so the host is registered before the first tray item
// and stays for the whole session.
inline TrayWatcherStandIn& sessionTrayHost()
{
    static TrayWatcherStandIn* host = [] {
        auto* standIn = new TrayWatcherStandIn;
        EXPECT_TRUE(standIn->registerOnBus());
        return standIn;
    }();
    return *host;
}

// Calls a method of a tray item as the tray host does when the user clicks.
inline void callTrayItem(const QString& item, const char* member, const QVariantList& arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
        QStringLiteral("org.kde.StatusNotifierItem"), QString::fromLatin1(member));
    call.setArguments(arguments);
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
    ASSERT_TRUE(waitFor([&] { return pending.isFinished(); }));
    ASSERT_FALSE(pending.isError()) << pending.error().message().toStdString();
}

// The pixels of every size of the icon the item shows the tray host.
inline QByteArray trayIconPixels(const QString& item)
{
    QDBusMessage get = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({ QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("IconPixmap") });
    QDBusPendingReply<QDBusVariant> reply = QDBusConnection::sessionBus().asyncCall(get);
    if (!waitFor([&] { return reply.isFinished(); }) || reply.isError()) {
        ADD_FAILURE() << "no icon from the tray item: " << reply.error().message().toStdString();
        return {};
    }
    const QDBusArgument pixmaps = reply.value().variant().value<QDBusArgument>();
    QByteArray all;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray data;
        pixmaps.beginStructure();
        pixmaps >> width >> height >> data;
        pixmaps.endStructure();
        all += data;
    }
    pixmaps.endArray();
    return all;
}

} // namespace mirabo::testing
