// Where the tray panel opens on a real desktop: openbox keeps the tray's strip
// out of the screen's free area, and trayer holds the icon at the top or at
// the bottom of the screen. The panel's feed loads only once the panel is
// shown, so the panel grows after it was first placed.

#include "ScreenFixture.h"
#include "TraySession.h"

#include "components/LazyColumn.h"
#include "screens/QuickActivityFeed.h"
#include "screens/QuickPanelView.h"
#include "shell/StatusBarController.h"

#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace mirabo::test {
namespace {

using mirabo::testing::desktopDeadlineMs;
using mirabo::testing::DesktopProgram;
using mirabo::testing::serverGeometry;
using mirabo::testing::waitFor;

// The tray case a session runs; set only in the sessions the outer test
// starts, where the session's own test is registered.
constexpr const char* edgeVariable = "MIRABO_TRAY_PANEL_EDGE";

constexpr const char* edges[] = { "top", "bottom" };

// The height of trayer's strip.
constexpr int trayHeight = 28;

TEST(TrayPanelPlace, ThePanelStaysBesideItsIconAfterItsFeedLoadsAtTheTopAndAtTheBottom)
{
    if (mirabo::testing::inTraySession())
        GTEST_SKIP() << "this is the session itself";
    for (const char* edge : edges) {
        SCOPED_TRACE(edge);
        QProcessEnvironment environment;
        environment.insert(QString::fromLatin1(edgeVariable), QString::fromLatin1(edge));
        mirabo::testing::runInTraySession(QStringLiteral("TrayPanelPlaceSession.*"), {}, environment);
    }
}

// Records where the window stood each time it was painted.
class PaintedPlaces : public QObject {
public:
    std::vector<QRect> places;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            places.push_back(static_cast<QWidget*>(watched)->geometry());
        return QObject::eventFilter(watched, event);
    }
};

class TrayPanelPlaceSession : public ScreenTest {
public:
    explicit TrayPanelPlaceSession(QString edge)
        : m_edge(std::move(edge))
    {
    }

    void TestBody() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        for (const char* program : { "openbox", "trayer", "xprop", "xwininfo" }) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                << program << " is missing; scripts/install-deps.sh installs it";
        }
        QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        DesktopProgram windowManager(QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
        ASSERT_TRUE(windowManager.started());
        // Openbox tells the free area once it is ready to manage windows; a
        // tray mapped before then may stay where it was first mapped.
        ASSERT_TRUE(waitFor(
            [] {
                QProcess xprop;
                xprop.start(QStringLiteral("xprop"), { QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA") });
                xprop.waitForFinished(desktopDeadlineMs);
                return xprop.readAllStandardOutput().contains("=");
            },
            desktopDeadlineMs))
            << "openbox did not start";
        start();
        std::vector<HistoryEntry> rows;
        for (int i = 0; i < 12; ++i) {
            const std::string name = "/f" + std::to_string(i) + ".pdf";
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "2026-12-01T10:%02d:00Z", i);
            rows.push_back(moveEntry("h" + std::to_string(i), "b", tmp / "In" + name, tmp / "Out" + name, stamp));
        }
        storeHistory(rows);

        PaintedPlaces painted;
        std::optional<size_t> entriesWhenMade;
        QuickPanelView* panel = nullptr;
        StatusBarController controller(
            false,
            [&](auto open, auto quit) {
                panel = new QuickPanelView(*model, nullptr, *theme, std::move(open), std::move(quit));
                theme->applyTo(panel);
                entriesWhenMade = panel->feed()->feed().entries().size();
                panel->installEventFilter(&painted);
                return panel;
            },
            [] {}, [] {});
        // The tray comes after the icon, as when a desktop restarts its
        // panel: Qt then docks the icon as soon as the tray announces itself.
        DesktopProgram tray(QStringLiteral("trayer"), mirabo::testing::dockedTrayArguments(m_edge, trayHeight));
        ASSERT_TRUE(tray.started()) << "trayer did not start";
        const bool top = m_edge == QStringLiteral("top");
        const QRect screenArea = screen->geometry();
        ASSERT_TRUE(waitFor(
            [&] {
                const QRect icon = controller.trayIcon()->geometry();
                // The tray starts at the top left corner before the window
                // manager has put it in its place at the right.
                return icon.isValid() && icon.left() >= screenArea.right() - 64
                    && (top ? icon.top() < trayHeight : icon.bottom() >= screenArea.bottom() - trayHeight);
            },
            desktopDeadlineMs))
            << "the icon was not placed in the tray: " << controller.trayIcon()->geometry().x() << ","
            << controller.trayIcon()->geometry().y();
        // The window manager keeps the tray's strip out of the free area once
        // the tray has taken in an icon.
        ASSERT_TRUE(waitFor(
            [&] { return screen->availableGeometry().height() <= screen->geometry().height() - trayHeight; },
            desktopDeadlineMs))
            << "the free area did not leave out the tray";
        const QRect icon = controller.trayIcon()->geometry();

        controller.togglePopover();
        ASSERT_NE(panel, nullptr);
        ASSERT_EQ(controller.panel(), panel);
        const int openedHeight = panel->height();
        // The panel was made, sized and placed before its feed read the store.
        EXPECT_EQ(entriesWhenMade, std::optional<size_t>(0));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, desktopDeadlineMs));
        QuickActivityFeed* feed = panel->feed();
        ASSERT_TRUE(waitFor([&] {
            return feed->feed().entries().size() == 10 && feed->list()->isVisible()
                && panel->height() == panel->sizeHint().height();
        }));
        const QRect available = screen->availableGeometry();
        // The empty feed's line was 56 rows high.
        ASSERT_GE(panel->height(), openedHeight + QuickActivityFeed::listHeight - 56)
            << "the feed did not make the panel taller";
        // What Qt asked of the server reaches it as the event loop turns.
        QRect onServer;
        EXPECT_TRUE(waitFor([&] {
            onServer = serverGeometry(panel->winId());
            return onServer == panel->geometry();
        })) << "the server holds the panel at "
            << onServer.y() << "+" << onServer.height();
        EXPECT_TRUE(available.contains(onServer)) << "panel at " << onServer.y() << "+" << onServer.height()
                                                  << ", free area " << available.y() << "+" << available.height();
        EXPECT_FALSE(onServer.intersects(icon)) << "the panel covers its icon";
        if (top) {
            EXPECT_GT(onServer.top(), icon.bottom());
            EXPECT_LE(onServer.top() - icon.bottom(), trayHeight);
        } else {
            EXPECT_LT(onServer.bottom(), icon.top());
            EXPECT_LE(icon.top() - onServer.bottom(), trayHeight);
        }
        QWidget* viewport = panel->scrollArea()->viewport();
        const QRect inView(viewport->mapTo(panel, QPoint(0, 0)), viewport->size());
        for (const char* name : { "quickPanelOpenButton", "quickPanelQuitButton" }) {
            auto* button = panel->findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_NE(button, nullptr) << name;
            const QRect inPanel(button->mapTo(panel, QPoint(0, 0)), button->size());
            EXPECT_TRUE(inView.contains(inPanel)) << name << " is scrolled out of view";
            EXPECT_TRUE(available.contains(inPanel.translated(onServer.topLeft())))
                << name << " at " << inPanel.translated(onServer.topLeft()).y();
        }
        // Growing, the panel was never painted where it did not fit.
        ASSERT_FALSE(painted.places.empty());
        for (const QRect& place : painted.places) {
            EXPECT_TRUE(available.contains(place)) << "painted at " << place.y() << "+" << place.height();
            EXPECT_FALSE(place.intersects(icon)) << "painted over the icon at " << place.y() << "+" << place.height();
        }

        // For review: the whole screen, light and dark.
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        for (const bool dark : { false, true }) {
            QApplication::setPalette(desktopPalette(dark));
            QTest::qWait(300);
            const QString file = folder + QStringLiteral("/tray-panel-") + m_edge
                + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
            EXPECT_TRUE(screen->grabWindow(0).save(file)) << file.toStdString();
        }
        QApplication::setPalette(desktopPalette(false));
        panel->close();
    }

private:
    QString m_edge;
};

// Listed only inside a session, so that a run of the suite never finds it
// waiting for a display.
[[maybe_unused]] const bool sessionTestRegistered = [] {
    const QByteArray wanted = qgetenv(edgeVariable);
    for (const char* edge : edges) {
        if (wanted == edge) {
            ::testing::RegisterTest("TrayPanelPlaceSession", edge, nullptr, nullptr, __FILE__, __LINE__,
                [edge]() -> ::testing::Test* { return new TrayPanelPlaceSession(QString::fromLatin1(edge)); });
        }
    }
    return true;
}();

} // namespace
} // namespace mirabo::test
