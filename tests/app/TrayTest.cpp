#include "shell/Placeholders.h"
#include "shell/StatusBarController.h"

#include "ShellTestSupport.h"
#include "TraySession.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace mirabo {
namespace {

QWidget* findTopLevel(const QString& objectName)
{
    // Hidden widgets match too, so a caller that cares about visibility must test it as well.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == objectName)
            return widget;
    }
    return nullptr;
}

bool panelShown()
{
    // Looked up afresh on each call, so a panel not yet made, or already destroyed, counts as not
    // shown.
    QWidget* panel = findTopLevel(QStringLiteral("quickPanel"));
    return panel != nullptr && panel->isVisible();
}

TEST(Tray, RunsUnderXvfbWithATrayHost)
{
    if (testing::inTraySession())
        GTEST_SKIP() << "this is the tray session itself";
    // The filter must match only tests that run in the session: a skipped test in the child's
    // output fails this one, as does a nonzero exit code.
    testing::runInTraySession(QStringLiteral("TrayUnderXvfb.*"));
}

TEST(Tray, WithoutATrayTheItemIsStillMadeAndTheMenuWorks)
{
    if (testing::inTraySession())
        GTEST_SKIP();
    ASSERT_NE(testing::ensureApplication(), nullptr);
    int opened = 0;
    int quits = 0;
    // The counters are declared before the controller, so they outlive the callbacks that refer to
    // them.
    StatusBarController controller(
        false, [](auto open, auto quit) { return makeQuickPanelPlaceholder(open, quit); }, [&] { ++opened; },
        [&] { ++quits; });
    ASSERT_NE(controller.trayIcon(), nullptr);
    EXPECT_TRUE(controller.trayIcon()->isVisible());
    QMenu* menu = controller.contextMenu();
    // No event loop runs between the triggers and the checks, so both actions have to call back
    // directly.
    menu->findChild<QAction*>(QStringLiteral("trayOpenAction"))->trigger();
    menu->findChild<QAction*>(QStringLiteral("trayQuitAction"))->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(quits, 1);
    // Without a tray there is no icon to place the panel at; the pointer is used.
    controller.togglePopover();
    ASSERT_TRUE(panelShown());
    EXPECT_TRUE(controller.panel()->windowFlags().testFlag(Qt::Popup));
    // The menu has already raised the count to 1; the panel's button must reach the same callback
    // and make it 2.
    controller.panel()->findChild<QPushButton*>(QStringLiteral("quickPanelOpenButton"))->click();
    EXPECT_EQ(opened, 2);
    ASSERT_TRUE(testing::waitFor([&] { return !panelShown(); }));
}

class TrayUnderXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testing::inTraySession())
            GTEST_SKIP() << "runs inside the tray session only";
        ASSERT_NE(testing::ensureApplication(), nullptr);
        // Qt decides once per process whether the D-Bus tray exists, so the
        // host stays for the whole session.
        m_window = std::make_unique<QWidget>();
        m_watcher = &testing::sessionTrayHost();
        // The host outlives each test and never drops an item from its list. With one item left by
        // an earlier test, the wait ends at two, and the last one is this controller's.
        const qsizetype before = m_watcher->items().size();
        m_controller = std::make_unique<StatusBarController>(
            false, [](auto open, auto quit) { return makeQuickPanelPlaceholder(open, quit); },
            [this] { m_window->show(); }, [] {});
        ASSERT_TRUE(testing::waitFor([&] { return m_watcher->items().size() > before; }, testing::desktopDeadlineMs));
        m_item = m_watcher->items().constLast();
    }

    void callItem(const char* member, const QVariantList& arguments = {})
    {
        testing::callTrayItem(m_item, member, arguments);
    }

    QByteArray iconPixels() { return testing::trayIconPixels(m_item); }

    testing::TrayWatcherStandIn* m_watcher = nullptr;
    // Declared before the controller, so it is destroyed after it: the open callback shows this
    // window.
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<StatusBarController> m_controller;
    QString m_item;
};

TEST_F(TrayUnderXvfb, ActivateOpensThePanelAndASecondActivateClosesIt)
{
    // The two integers are the click's screen position, which the method's signature requires. The
    // reply to the call does not prove that the panel has changed, hence a wait after each call.
    callItem("Activate", { 0, 0 });
    ASSERT_TRUE(testing::waitFor([&] { return panelShown(); }));
    callItem("Activate", { 0, 0 });
    ASSERT_TRUE(testing::waitFor([&] { return !panelShown(); }));
    callItem("Activate", { 0, 0 });
    ASSERT_TRUE(testing::waitFor([&] { return panelShown(); }));
}

TEST_F(TrayUnderXvfb, OpenMiraboShowsTheWindow)
{
    ASSERT_FALSE(m_window->isVisible());
    m_controller->contextMenu()->findChild<QAction*>(QStringLiteral("trayOpenAction"))->trigger();
    EXPECT_TRUE(m_window->isVisible());
}

TEST_F(TrayUnderXvfb, PausingChangesTheIconAtOnce)
{
    const QByteArray watching = iconPixels();
    // A failed read gives empty bytes, which would differ from any real icon and let the
    // comparison below pass for nothing.
    ASSERT_FALSE(watching.isEmpty());
    m_controller->refreshGlyph(true);
    const QByteArray paused = iconPixels();
    ASSERT_FALSE(paused.isEmpty());
    EXPECT_NE(watching, paused);
    m_controller->refreshGlyph(false);
    // The bytes cover every size the item offers, so going back to watching must restore them all
    // exactly.
    EXPECT_EQ(iconPixels(), watching);
}

} // namespace
} // namespace mirabo
