/*
 * Renders the About dialog and the quick panel to PNG files from inside an X session. Control
 * starts outside it: the first test launches the second through runInTraySession, chosen by a
 * filter on its suite name, and each asks inTraySession whether to skip.
 */
#include "shell/Screenshot.h"
#include "shell/AboutDialog.h"
#include "shell/Placeholders.h"

#include "ShellTestSupport.h"
#include "TraySession.h"

#include <QFileInfo>
#include <QImage>

#include <memory>

#include <gtest/gtest.h>

namespace mirabo {
namespace {

// Pictures for a person to review, not compared with anything: they land in
// screenshots/ beside the test program.
QString screenshotPath(const QString& name)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/") + name + QStringLiteral(".png");
}

TEST(Screenshots, AreTakenUnderXvfb)
{
    // Without this skip, a session that ran the whole program would try to start another session.
    if (testing::inTraySession())
        GTEST_SKIP() << "this is the session itself";
    testing::runInTraySession(QStringLiteral("ScreenshotsUnderXvfb.*"));
}

TEST(ScreenshotsUnderXvfb, AboutDialogAndPanel)
{
    if (!testing::inTraySession())
        GTEST_SKIP() << "runs inside the X session only";
    ASSERT_NE(testing::ensureApplication(), nullptr);

    AboutDialog about;
    const QString aboutPath = screenshotPath(QStringLiteral("about"));
    ASSERT_TRUE(Screenshot::save(&about, aboutPath));
    // Loading the file again shows that save left a readable image, not merely that it returned
    // true.
    const QImage aboutImage(aboutPath);
    EXPECT_FALSE(aboutImage.isNull());
    EXPECT_GT(aboutImage.width(), 100);

    std::unique_ptr<QWidget> panel(makeQuickPanelPlaceholder([] {}, [] {}));
    panel->setWindowFlags(Qt::Popup);
    ASSERT_TRUE(Screenshot::save(panel.get(), screenshotPath(QStringLiteral("quickPanel"))));
}

} // namespace
} // namespace mirabo
