#include "shell/Placeholders.h"
#include "shell/StatusBarController.h"

#include "ShellTestSupport.h"
#include "TraySession.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <cstdlib>

namespace mirabo {
namespace {

// The tray case a session runs; set only in the sessions the outer test
// starts, where the session's own test is registered.
constexpr const char* inkCaseVariable = "MIRABO_TRAY_INK_CASE";

struct InkCase {
    const char* name;
    // Sized to its icons, or a wide panel with room around them.
    bool tight;
    bool darkPanel;
};

constexpr InkCase inkCases[] = {
    { "tight_light", true, false },
    { "tight_dark", true, true },
    { "wide_light", false, false },
    { "wide_dark", false, true },
};

QColor panelColour(const InkCase& c)
{
    return c.darkPanel ? QColor(0x20, 0x22, 0x28) : QColor(0xee, 0xee, 0xee);
}

// In a panel that trayer draws in the case's colour, at the top right of a
// desktop of the other lightness, the leaf's ink stands out from the panel
// once Mirabo has looked at it.
void leafReadsOnThePanel(const InkCase& c)
{
    ASSERT_NE(testing::ensureApplication(), nullptr);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QColor panel = panelColour(c);
    QStringList arguments { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
        QStringLiteral("right"), QStringLiteral("--heighttype"), QStringLiteral("pixel"), QStringLiteral("--height"),
        QStringLiteral("24"), QStringLiteral("--transparent"), QStringLiteral("true"), QStringLiteral("--alpha"),
        QStringLiteral("0"), QStringLiteral("--tint"), QStringLiteral("0x") + panel.name().mid(1),
        QStringLiteral("--SetDockType"), QStringLiteral("false") };
    arguments += c.tight ? QStringList { QStringLiteral("--widthtype"), QStringLiteral("request") }
                         : QStringList { QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                               QStringLiteral("--width"), QStringLiteral("300") };
    QProcess trayer;
    trayer.setProcessChannelMode(QProcess::ForwardedChannels);
    trayer.start(QStringLiteral("trayer"), arguments);
    ASSERT_TRUE(trayer.waitForStarted()) << "trayer is missing; scripts/install-deps.sh installs it";
    ASSERT_TRUE(
        testing::waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, testing::desktopDeadlineMs));

    StatusBarController controller(
        false, [](auto open, auto quit) { return makeQuickPanelPlaceholder(open, quit); }, [] {}, [] {});
    QSystemTrayIcon* tray = controller.trayIcon();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(testing::waitFor(
        [&] {
            const QRect icon = tray->geometry();
            return icon.isValid() && icon.top() < 24 && icon.right() > screen->geometry().width() - 320;
        },
        testing::desktopDeadlineMs))
        << "the icon was not placed in the tray";

    // What lies behind the panel has the other lightness: ink picked from
    // it would vanish on the panel.
    const QColor desktop = screen->grabWindow(0, 640, 600, 1, 1).toImage().pixelColor(0, 0);
    ASSERT_GT(std::abs(desktop.lightness() - panel.lightness()), 150) << desktop.name().toStdString();

    // Pixels of the icon that stand clearly apart from the panel: the leaf.
    const auto standingOut = [&] {
        const QRect icon = tray->geometry();
        const QImage seen = screen->grabWindow(0, icon.x(), icon.y(), icon.width(), icon.height()).toImage();
        int count = 0;
        for (int y = 0; y < seen.height(); ++y) {
            for (int x = 0; x < seen.width(); ++x) {
                if (std::abs(seen.pixelColor(x, y).lightness() - panel.lightness()) > 90)
                    ++count;
            }
        }
        return count;
    };
    // Until Mirabo has seen the panel the leaf carries a rim that reads
    // anywhere; then one plain ink is chosen.
    ASSERT_TRUE(testing::waitFor([&] { return !controller.rim().isValid(); }, testing::desktopDeadlineMs))
        << "no ink was chosen";
    const bool readable = testing::waitFor([&] { return standingOut() >= 40; }, 5000);
    EXPECT_TRUE(readable) << "ink " << controller.ink().name().toStdString() << " on a panel of "
                          << panel.name().toStdString() << ": " << standingOut() << " pixels stand out";
    EXPECT_GT(std::abs(controller.ink().lightness() - panel.lightness()), 90);

    // For review: the tray corner, three times enlarged.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    const QRect corner(screen->geometry().width() - 320, 0, 320, 40);
    screen->grabWindow(0, corner.x(), corner.y(), corner.width(), corner.height())
        .toImage()
        .scaled(corner.size() * 3)
        .save(folder + QStringLiteral("/tray-ink-") + QString::fromLatin1(c.name) + QStringLiteral(".png"));

    trayer.terminate();
    if (!trayer.waitForFinished(3000))
        trayer.kill();
}

// Each case in a display of its own; a dark panel sits on a white desktop,
// a light one on the black default.
TEST(TrayInk, TheLeafReadsOnLightAndDarkPanelsInTightAndWideTrays)
{
    for (const InkCase& c : inkCases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment;
        environment.insert(QString::fromLatin1(inkCaseVariable), QString::fromLatin1(c.name));
        testing::runInTraySession(QStringLiteral("TrayInkSession.*"),
            c.darkPanel ? QStringLiteral("-wr") : QString(), environment);
    }
}

class TrayInkSession : public ::testing::Test {
public:
    explicit TrayInkSession(const InkCase& inkCase)
        : m_case(inkCase)
    {
    }
    void TestBody() override { leafReadsOnThePanel(m_case); }

private:
    InkCase m_case;
};

// Listed only inside a session, so that a run of the suite never finds it
// waiting for a display.
[[maybe_unused]] const bool sessionTestRegistered = [] {
    const QByteArray wanted = qgetenv(inkCaseVariable);
    for (const InkCase& c : inkCases) {
        if (wanted == c.name) {
            ::testing::RegisterTest("TrayInkSession", c.name, nullptr, nullptr, __FILE__, __LINE__,
                [c]() -> ::testing::Test* { return new TrayInkSession(c); });
        }
    }
    return true;
}();

} // namespace
} // namespace mirabo
