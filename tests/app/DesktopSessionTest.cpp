// What only a real desktop shows: where the window manager puts a window and
// how the tray's panel looks. These run on a private X server with openbox as
// the window manager and trayer as the tray, and save pictures for review.

#include "SettingsTestSupport.h"
#include "ThemeFixture.h"
#include "TraySession.h"

#include "screens/AboutDialog.h"
#include "shell/StatusBarController.h"
#include "shell/TrayGlyph.h"

#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace mirabo::test {
namespace {

using mirabo::testing::DesktopProgram;
using mirabo::testing::waitFor;

TEST(DesktopSession, RunsUnderXvfbWithAWindowManagerAndATray)
{
    if (mirabo::testing::inTraySession())
        GTEST_SKIP() << "this is the session itself";
    mirabo::testing::runInTraySession(QStringLiteral("UnderADesktop*"));
}

QString desktopScreenshot(const QString& name)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    return folder + u'/' + name + QStringLiteral(".png");
}

// The tray is a bar across the top right of the screen in one flat colour.
std::unique_ptr<DesktopProgram> startTray(const char* tint)
{
    auto tray = std::make_unique<DesktopProgram>(QStringLiteral("trayer"),
        QStringList { "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "28",
            "--transparent", "true", "--alpha", "0", "--tint", tint, "--SetDockType", "true" });
    EXPECT_TRUE(tray->started());
    return tray;
}

// Openbox's title bar, and then some.
constexpr int titleBarRoom = 24;

// Openbox manages every window of these tests.
class UnderADesktopSettings : public SettingsTest {
protected:
    void SetUp() override
    {
        if (!mirabo::testing::inTraySession())
            GTEST_SKIP() << "runs inside the desktop session only";
        m_windowManager = std::make_unique<DesktopProgram>(
            QStringLiteral("openbox"), QStringList { QStringLiteral("--sm-disable") });
        ASSERT_TRUE(m_windowManager->started());
    }
    void TearDown() override
    {
        window.reset();
        m_windowManager.reset();
    }

    std::unique_ptr<DesktopProgram> m_windowManager;
};

// Beside a main window that hangs off the lower right of the screen, the
// Settings window still opens wholly on the screen, and "About Mirabo" shows
// its whole title.
TEST_F(UnderADesktopSettings, SettingsOpenWhollyOnTheScreenAndAboutShowsItsTitle)
{
    QWidget mainWindow;
    mainWindow.setWindowTitle(QStringLiteral("Mirabo"));
    theme.applyTo(&mainWindow);
    mainWindow.resize(900, 700);
    mainWindow.move(640, 560);
    mainWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow, testing::desktopDeadlineMs));

    start();
    updater = std::make_unique<UpdaterManager>(model->db());
    window = std::make_unique<SettingsWindow>(*model, *updater, navigation, theme, options());
    theme.applyTo(window.get());
    window->placeOver(&mainWindow);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), testing::desktopDeadlineMs));
    // Qt learns the frame's size from the window manager some time after the
    // window is shown, so the check allows for a title bar above the window
    // rather than waiting on that.
    const QRect available = window->screen()->availableGeometry();
    const auto onScreen = [&] { return available.contains(window->geometry().adjusted(-1, -titleBarRoom, 1, 1)); };
    EXPECT_TRUE(waitFor(onScreen, testing::desktopDeadlineMs))
        << window->geometry().x() << "," << window->geometry().y();
    const QPalette desktop = QApplication::palette();
    for (const bool dark : { false, true }) {
        const QString look = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        QApplication::setPalette(desktopPalette(dark));
        QTest::qWait(300);
        EXPECT_TRUE(
            window->screen()->grabWindow(0).save(desktopScreenshot(QStringLiteral("desktop-settings-placed") + look)));

        // A fresh dialog each time, as the application makes one per opening.
        auto about = std::make_unique<AboutDialog>(theme, &mainWindow);
        theme.applyTo(about.get());
        about->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(about.get(), testing::desktopDeadlineMs));
        QTest::qWait(300);
        EXPECT_GE(about->width(), AboutDialog::titleRoomWidth);
        const QRect frame = about->geometry().adjusted(-8, -titleBarRoom - 8, 8, 8);
        EXPECT_TRUE(about->screen()
                        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                        .save(desktopScreenshot(QStringLiteral("desktop-about") + look)));
    }
    QApplication::setPalette(desktop);
}

class UnderADesktopTray : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!mirabo::testing::inTraySession())
            GTEST_SKIP() << "runs inside the desktop session only";
        ASSERT_NE(mirabo::testing::ensureApplication(), nullptr);
    }
};

// The leaf takes its ink from the panel around it, not from the application's
// palette: dark on a light panel, light on a dark one, and it follows a tray
// that comes back with another look.
TEST_F(UnderADesktopTray, TheLeafIsInkedForThePanel)
{
    auto tray = startTray("0xeeeeee");
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, testing::desktopDeadlineMs));
    // The application itself is dark: that must not decide.
    const QPalette desktop = QApplication::palette();
    QApplication::setPalette(desktopPalette(true));
    StatusBarController controller(
        false, [](std::function<void()>, std::function<void()>) { return new QWidget; }, [] {}, [] {});
    const auto inkOnPanel = [&](bool light) {
        return waitFor(
            [&] {
                controller.refreshInk();
                return (controller.ink().lightness() > 128) == light;
            },
            testing::desktopDeadlineMs);
    };
    const auto saveTray = [&](const QString& name) {
        const QRect icon = controller.trayIcon()->geometry().adjusted(-40, -6, 6, 6);
        QScreen* screen = QGuiApplication::primaryScreen();
        EXPECT_TRUE(screen->grabWindow(0, icon.x(), icon.y(), icon.width(), icon.height())
                        .scaled(icon.size() * 4)
                        .save(desktopScreenshot(name)));
    };

    // Before the panel is seen the leaf carries a rim that reads on any panel.
    EXPECT_TRUE(controller.rim().isValid());
    ASSERT_TRUE(waitFor([&] { return controller.trayIcon()->geometry().isValid(); }, testing::desktopDeadlineMs));
    EXPECT_TRUE(inkOnPanel(false));
    EXPECT_FALSE(controller.rim().isValid());
    // The glyph the tray shows is drawn in that ink.
    const QImage glyph = controller.currentGlyph();
    EXPECT_EQ(glyph.pixelColor(glyph.width() / 2, glyph.height() / 2).rgb(), controller.ink().rgb());
    QTest::qWait(300);
    saveTray(QStringLiteral("desktop-tray-light-panel"));

    tray.reset();
    tray = startTray("0x202228");
    EXPECT_TRUE(inkOnPanel(true));
    QTest::qWait(300);
    saveTray(QStringLiteral("desktop-tray-dark-panel"));
    QApplication::setPalette(desktop);
}

} // namespace
} // namespace mirabo::test
