/*
 * Tests small parts of the application shell: build information, the icon, the About dialog with
 * its link, and the turning of termination signals into a Qt signal. Tests that need pixmaps,
 * widgets or an event loop first call testing::ensureApplication(), since Qt requires an
 * application object for these. The dialog is checked by object names, by its painted colours and
 * by closing it from the keyboard.
 */
#include "screens/AboutDialog.h"
#include "components/AppIcons.h"
#include "components/Buttons.h"
#include "components/Theme.h"
#include "services/AppInfo.h"
#include "shell/QuitSignals.h"

#include "PaintedInk.h"
#include "ShellTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace mirabo {
namespace {

TEST(AppInfo, ADevelopmentBuildSaysSo)
{
    // Holds for a build made without a version, where version and build fall back to the same
    // word; a versioned build would fail here.
    EXPECT_EQ(AppInfo::version(), QStringLiteral("Development"));
    EXPECT_EQ(AppInfo::build(), QStringLiteral("Development"));
    EXPECT_EQ(AppInfo::repositoryURL().scheme(), QStringLiteral("https"));
}

TEST(AppIcons, TheIconComesFromTheResources)
{
    ASSERT_NE(testing::ensureApplication(), nullptr);
    // A resource that is not linked in gives a null icon and no error, so this is where its
    // absence shows.
    EXPECT_FALSE(AppIcons::appIcon().isNull());
    EXPECT_EQ(AppIcons::appIconPixmap(64).size(), QSize(64, 64));
}

TEST(AboutDialog, ShowsNameVersionBuildAndTheRepositoryLink)
{
    ASSERT_NE(testing::ensureApplication(), nullptr);
    MiraboTheme theme;
    AboutDialog dialog(theme);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("aboutDialog"));
    // A label that is not found yields a marker text, so the comparison fails with a readable
    // message instead of following a null pointer.
    auto text = [&](const char* name) {
        auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<missing>");
    };
    EXPECT_EQ(text("aboutName"), QStringLiteral("Mirabo"));
    EXPECT_EQ(text("aboutVersion"), QStringLiteral("Development"));
    EXPECT_EQ(text("aboutBuild"), QStringLiteral("Build Development"));
    auto* link = dialog.findChild<QLabel*>(QStringLiteral("aboutRepositoryLink"));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->text().contains(QStringLiteral(">GitHub Repository</a>")));
    EXPECT_TRUE(link->text().contains(AppInfo::repositoryURL().toString()));
    EXPECT_TRUE(link->openExternalLinks());
    auto* icon = dialog.findChild<QLabel*>(QStringLiteral("aboutIcon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());
}

// The window manager titles the dialog "About Mirabo" across its width; a
// dialog as narrow as its short lines cuts that title. It closes through the
// application's own button, from the mouse or the keyboard.
TEST(AboutDialog, IsWideEnoughForItsTitleAndClosesWithTheSharedButton)
{
    ASSERT_NE(testing::ensureApplication(), nullptr);
    MiraboTheme theme;
    // On the heap because WA_DeleteOnClose makes closing delete it; a dialog on the stack would be
    // destroyed twice.
    auto* dialog = new AboutDialog(theme);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    QCoreApplication::processEvents();
    // The title is measured in the application's font and given 160 pixels to spare beside it.
    EXPECT_GE(dialog->width(), QFontMetrics(QApplication::font()).horizontalAdvance(dialog->windowTitle()) + 160);
    auto* close = dialog->findChild<StyledButton*>(QStringLiteral("aboutCloseButton"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->buttonStyle(), ButtonStyle::primary);
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    // The button keeps its natural size; a layout that stretched it across the dialog would fail.
    EXPECT_EQ(close->size(), close->sizeHint());
    for (auto* label : dialog->findChildren<QLabel*>())
        EXPECT_LE(label->geometry().right(), dialog->width()) << label->objectName().toStdString();
    // The button holds the focus from the start, so a key closes the dialog without tabbing to it.
    EXPECT_EQ(dialog->focusWidget(), close);

    // The link reads in the accent on a light and on a dark desktop.
    auto* link = dialog->findChild<QLabel*>(QStringLiteral("aboutRepositoryLink"));
    ASSERT_NE(link, nullptr);
    const QPalette desktop = QApplication::palette();
    for (const bool dark : { false, true }) {
        QPalette palette = desktop;
        palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(239, 239, 239));
        palette.setColor(QPalette::WindowText, dark ? QColor(230, 230, 230) : QColor(20, 20, 20));
        QApplication::setPalette(palette);
        // Applied again after each palette change, so that the link is painted with colours for
        // the new background.
        theme.applyTo(dialog);
        QRect area;
        const QImage painted = test::paintedWindow(link, &area);
        // One pixel inside the corner of the link's area, where no letter is expected to reach.
        const QColor background = painted.pixelColor(area.left() + 1, area.top() + 1);
        EXPECT_LT(test::colourDistance(test::paintedInk(painted, area, background), theme.accent()), 40)
            << (dark ? "dark" : "light");
    }
    QApplication::setPalette(desktop);

    // Becomes null when the dialog is destroyed, so it can be tested after the close, unlike the
    // raw pointer.
    QPointer<AboutDialog> guarded(dialog);
    QTest::keyClick(close, Qt::Key_Space);
    EXPECT_FALSE(guarded && guarded->isVisible());
    // Deletion on close is deferred to the event loop, which is not running here, so the pending
    // delete is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guarded.isNull());
}

TEST(AboutDialog, OnlyHttpsAddressesWithAHostAreOffered)
{
    const struct {
        const char* url;
        bool offered;
    } cases[] = {
        { "https://github.com/velquin/mirabo", true },
        { "http://github.com/velquin/mirabo", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "https://", false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AboutDialog::isOfferedLink(QUrl(QString::fromLatin1(c.url))), c.offered) << c.url;
    }
}

TEST(QuitSignals, TermAndIntBecomeAQuitRequestOnTheEventLoop)
{
    ASSERT_NE(testing::ensureApplication(), nullptr);
    for (int signalNumber : { SIGTERM, SIGINT }) {
        // One handler for each signal, destroyed at the end of the turn so that the next can
        // install itself.
        QuitSignals handler;
        // Must hold before the signal is raised: with the default disposition it would end the
        // test process.
        ASSERT_TRUE(handler.isInstalled());
        QSignalSpy requested(&handler, &QuitSignals::quitRequested);
        ASSERT_EQ(std::raise(signalNumber), 0);
        // The request arrives through the event loop, which wait() runs for up to two seconds. The
        // spy is connected beforehand so that it cannot be missed.
        ASSERT_TRUE(requested.wait(2000));
        EXPECT_EQ(requested.takeFirst().at(0).toInt(), signalNumber);
    }
    // Only one may own the process's dispositions at a time.
    QuitSignals first;
    // Made while the first is alive, so it stays uninstalled and leaves the first one in charge.
    QuitSignals second;
    EXPECT_TRUE(first.isInstalled());
    EXPECT_FALSE(second.isInstalled());
}

} // namespace
} // namespace mirabo
