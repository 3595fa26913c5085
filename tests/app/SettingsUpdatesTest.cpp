/*
 * Runs the updates pane against an UpdaterManager that reads a release feed served by the fixture,
 * and the about pane against plain AboutInfo values, then checks texts, enabled states, visibility
 * and painted colours. An updates test makes a manager, builds the pane on it with show() and
 * waits on the manager's state, since checks and installations finish while events are processed.
 * The fixture holds one pane at a time, so the helpers read whichever pane show() built last. The
 * about tests need no feed and build their panes on the stack.
 */
#include "app/UpdaterTestSupport.h"

#include "PaintedInk.h"
#include "ThemeFixture.h"
#include "components/Buttons.h"
#include "components/Cards.h"
#include "components/Switch.h"
#include "components/ThemeLabel.h"
#include "services/AppInfo.h"
#include "shell/Screenshot.h"
#include "screens/SettingsPanes.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace mirabo::test {
namespace {

// An archive and its detached signature. Served under v2.0.0 they make the manager report an
// update, which the banner and installation tests depend on.
const std::vector<std::string> linuxAssets { "Mirabo-v2.0.0-linux-x86_64.tar.gz",
    "Mirabo-v2.0.0-linux-x86_64.tar.gz.sig" };

class SettingsUpdates : public UpdaterFixture {
protected:
    // The pane was built on references to the theme and a manager, so it goes before theme and
    // everything in UpdaterFixture. Keep pane declared after theme, so that the members' own order
    // of destruction agrees.
    ~SettingsUpdates() override { pane.reset(); }

    // Replaces any earlier pane. The new one is complete before the assignment destroys the old
    // one, so both exist for a moment. It has to be really shown, because isVisible() on a child
    // is false while its window is hidden.
    SettingsUpdatesPane& show(UpdaterManager& manager)
    {
        pane = std::make_unique<SettingsUpdatesPane>(manager, theme);
        theme.applyTo(pane.get());
        // The height is asked for after the theme is applied, as fonts and style can change the
        // size hint.
        pane->resize(400, pane->sizeHint().height());
        pane->show();
        return *pane;
    }

    // Needs a pane from show(). findChild() gives null when no label carries this object name, and
    // the result is used unchecked.
    QString subtitle() const
    {
        return pane->currentVersionRow()->findChild<ThemeLabel*>(QStringLiteral("subtitle"))->text();
    }
    QAbstractButton* checkNow() const { return pane->currentVersionRow()->button(); }

    MiraboTheme theme;
    std::unique_ptr<SettingsUpdatesPane> pane;
};

TEST_F(SettingsUpdates, WhileACheckRunsTheSubtitleSaysSoAndCheckNowIsDisabled)
{
    // The release on offer must not count as newer, so that the check ends without an update and
    // the banner stays hidden afterwards.
    serveFeed("v1.0.0", { "Mirabo-v1.0.0-linux-x86_64.tar.gz", "Mirabo-v1.0.0-linux-x86_64.tar.gz.sig" });
    auto manager = makeManager(options());
    // The pane has to be built while the first check is still under way. Nothing before the wait
    // below processes events on purpose, so keep slow or waiting calls out of this stretch.
    ASSERT_TRUE(manager->isChecking());
    show(*manager);
    EXPECT_EQ(subtitle(), AppInfo::version() + QStringLiteral(" — Checking…"));
    EXPECT_EQ(checkNow()->text(), QStringLiteral("Check Now"));
    EXPECT_FALSE(checkNow()->isEnabled());
    EXPECT_FALSE(pane->banner()->isVisible());

    ASSERT_TRUE(waitUntil([&] { return !manager->isChecking(); }));
    // The row takes its version from AppInfo, not from the manager's options: it reads
    // "Development" here although the manager is not treated as a development build.
    EXPECT_EQ(subtitle(), AppInfo::version());
    EXPECT_EQ(subtitle(), QStringLiteral("Development")) << "tests run a build made without a version";
    EXPECT_TRUE(checkNow()->isEnabled());
    EXPECT_FALSE(pane->banner()->isVisible());

    // The click starts the second check before it returns, so the state can be read without
    // waiting. The final wait lets that check end before the manager is destroyed.
    checkNow()->click();
    EXPECT_TRUE(manager->isChecking());
    EXPECT_FALSE(checkNow()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !manager->isChecking(); }));
}

// Where this build cannot update itself the row says why and Check Now,
// which could do nothing, is disabled.
TEST_F(SettingsUpdates, ABuildThatCannotUpdateItselfSaysWhyAndDisablesCheckNow)
{
    serveFeed("v1.0.0", { "Mirabo-v1.0.0-linux-x86_64.tar.gz", "Mirabo-v1.0.0-linux-x86_64.tar.gz.sig" });
    // Each variant differs from options() in one field, so the reason reported can come from that
    // field alone.
    UpdaterOptions development = options();
    development.currentVersion = QString::fromLatin1(AppInfo::developmentVersion);
    UpdaterOptions loose = options();
    loose.installRoot = QString::fromStdString(temp.path());
    const std::pair<UpdaterOptions, QString> cases[] = {
        { development, QStringLiteral("Development builds don't update themselves.") },
        { loose, QStringLiteral("Only a copy installed from a release updates itself.") },
    };
    for (const auto& [variant, reason] : cases) {
        SCOPED_TRACE(reason.toStdString());
        auto manager = makeManager(variant);
        show(*manager);
        EXPECT_EQ(manager->selfUpdateUnavailableReason(), reason);
        EXPECT_EQ(subtitle(), AppInfo::version() + QStringLiteral(" — ") + reason);
        EXPECT_FALSE(checkNow()->isEnabled());
        // The manager of this turn is destroyed at the closing brace, so the pane built on it goes
        // first.
        pane.reset();
    }
    // The counterpart: with the options unaltered the row shows the bare version. The button is
    // expected to be enabled without a wait, so the first check must be over when checkedManager()
    // returns.
    auto installed = checkedManager(options());
    EXPECT_TRUE(installed->canUpdateItself());
    show(*installed);
    EXPECT_EQ(subtitle(), AppInfo::version());
    EXPECT_TRUE(checkNow()->isEnabled());
}

TEST_F(SettingsUpdates, AFoundUpdateShowsTheBannerAndKeepsCheckNowDisabled)
{
    serveFeed("v2.0.0", linuxAssets);
    auto manager = makeManager(options());
    // The pane is shown before the check has ended, so the banner has to appear through the
    // manager's change of state and not just because the pane was built late.
    show(*manager);
    ASSERT_TRUE(waitUntil([&] { return !manager->isChecking(); }));
    ASSERT_TRUE(manager->updateAvailable());
    EXPECT_TRUE(pane->banner()->isVisible());
    EXPECT_EQ(pane->banner()->versionLine(), QStringLiteral("Version 2.0.0"));
    EXPECT_FALSE(checkNow()->isEnabled());
    EXPECT_EQ(subtitle(), AppInfo::version());
    EXPECT_FALSE(pane->installErrorLabel()->isVisible());
}

TEST_F(SettingsUpdates, TheAutomaticUpdatesSwitchStoresTheChoice)
{
    auto manager = checkedManager(options());
    show(*manager);
    ToggleRow* automatic = pane->automaticUpdatesRow();
    EXPECT_TRUE(automatic->isChecked());
    // From the pane to the manager: one click must clear the flag, stop the timer and store "0".
    // The value is read from the database under its lock, so a change held only in memory would
    // fail.
    automatic->toggle()->click();
    EXPECT_FALSE(manager->automaticallyChecksForUpdates());
    EXPECT_FALSE(manager->hasAutomaticCheckTimer());
    EXPECT_EQ(db->withLock([](Database& locked) { return locked.settings().get(UpdaterManager::settingKey); }), "0");
    // The opposite direction: the manager is changed directly and the switch has to follow. The
    // wait covers a check that switching on may start.
    manager->setAutomaticallyChecksForUpdates(true);
    EXPECT_TRUE(automatic->isChecked());
    ASSERT_TRUE(waitUntil([&] { return !manager->isChecking(); }));
}

TEST_F(SettingsUpdates, AFailedInstallationShowsItsReasonUnderTheBannerAsPlainText)
{
    serveFeed("v2.0.0", linuxAssets);
    const QByteArray archive = makeArchive(releaseMembers("2.0.0", "2.0.0"));
    QByteArray tampered = archive;
    // Flips the lowest bit of the middle byte, so 0x40 would become 0x41 and the length stays the
    // same. The signature below is made over the unaltered archive and therefore does not match
    // what is served.
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);
    serveRelease("v2.0.0", tampered, keys.sign(archive));
    auto manager = checkedManager(options());
    show(*manager);
    ASSERT_TRUE(manager->updateAvailable());
    // The installation counts as running as soon as the click returns; its failure is reported
    // later, hence the wait.
    pane->banner()->button()->click();
    EXPECT_TRUE(manager->isInstalling());
    EXPECT_EQ(pane->banner()->button()->text(), QStringLiteral("Installing…"));
    ASSERT_TRUE(waitUntil([&] { return !manager->isInstalling(); }));
    ASSERT_FALSE(manager->installError().isEmpty());
    QLabel* error = pane->installErrorLabel();
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Update failed: ") + manager->installError());
    // With QLabel's default format a reason that looks like markup would be rendered as such;
    // plain text shows it literally.
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    // y() grows downwards, so the larger value is the lower widget.
    EXPECT_GT(error->y(), pane->banner()->y());

    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    for (const bool dark : { false, true }) {
        QApplication::setPalette(desktopPalette(dark));
        EXPECT_TRUE(Screenshot::save(pane.get(),
            folder + (dark ? QStringLiteral("/settings-update-failed-dark.png")
                           : QStringLiteral("/settings-update-failed-light.png"))));
    }
    // The palette belongs to the whole application, and later tests in this process would
    // otherwise start dark.
    QApplication::setPalette(desktopPalette(false));
}

using SettingsAbout = ThemeTest;

TEST_F(SettingsAbout, ACopyrightRowAndItsDividerShowOnlyWithACopyright)
{
    const AboutInfo without { QStringLiteral("1.4.0"), QStringLiteral("140"), QString(),
        QUrl(QStringLiteral("https://example.test/mirabo")) };
    SettingsAboutPane plain(without, theme);
    // findChild() also finds hidden widgets, so null means the row was not created at all.
    EXPECT_EQ(plain.findChild<QWidget*>(QStringLiteral("copyrightRow")), nullptr);
    EXPECT_EQ(plain.findChild<QWidget*>(QStringLiteral("copyrightDivider")), nullptr);

    AboutInfo with = without;
    with.copyright = QStringLiteral("© 2026 Mirabo contributors");
    SettingsAboutPane full(with, theme);
    auto* row = full.findChild<QWidget*>(QStringLiteral("copyrightRow"));
    ASSERT_NE(row, nullptr);
    EXPECT_NE(full.findChild<QWidget*>(QStringLiteral("copyrightDivider")), nullptr);
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("value"))->text(), with.copyright);
}

TEST_F(SettingsAbout, TheVersionAndBuildCanBeSelectedAndTheLinkOpensTheRepository)
{
    const AboutInfo info { QStringLiteral("1.4.0"), QStringLiteral("140"), QString(),
        QUrl(QStringLiteral("https://example.test/mirabo")) };
    SettingsAboutPane pane(info, theme);
    std::vector<QUrl> opened;
    // Collects the address in place of opening a browser. Comparing with a list of one also proves
    // that a click opens the link once.
    pane.setUrlOpener([&](const QUrl& url) { opened.push_back(url); });
    for (const auto& [name, value] : { std::pair { "versionRow", info.version }, std::pair { "buildRow", info.build } }) {
        auto* label = pane.findChild<QWidget*>(QLatin1String(name))->findChild<QLabel*>(QStringLiteral("value"));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text(), value);
        EXPECT_TRUE(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        EXPECT_TRUE(label->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
    }
    EXPECT_EQ(pane.findChild<QLabel*>(QStringLiteral("aboutTagline"))->text(),
        QStringLiteral("Open-source file automation for Linux"));
    auto* link = pane.findChild<QPushButton*>(QStringLiteral("repositoryLink"));
    EXPECT_EQ(link->text(), QStringLiteral("velquin/mirabo"));
    link->click();
    EXPECT_EQ(opened, std::vector<QUrl> { info.repositoryURL });

    // Anything but a web address is not offered.
    SettingsAboutPane local({ info.version, info.build, {}, QUrl(QStringLiteral("file:///etc/passwd")) }, theme);
    EXPECT_FALSE(local.findChild<QPushButton*>(QStringLiteral("repositoryLink"))->isEnabled());
}

// An offered link is painted in the accent; one that is not offered in the
// window's disabled text, not in the same accent.
TEST_F(SettingsAbout, ALinkThatIsNotOfferedLooksDisabled)
{
    for (const bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(desktopPalette(dark));
        for (const char* address : { "https://example.test/mirabo", "file:///etc/passwd" }) {
            SettingsAboutPane pane({ "1.4.0", "140", {}, QUrl(QString::fromLatin1(address)) }, theme);
            theme.applyTo(&pane);
            pane.resize(420, pane.sizeHint().height());
            pane.show();
            auto* link = pane.findChild<QPushButton*>(QStringLiteral("repositoryLink"));
            QRect area;
            const QImage painted = paintedWindow(link, &area);
            // Sampled two pixels left of the link at half its height, where the window's
            // background shows.
            const QColor background = painted.pixelColor(area.left() - 2, area.center().y());
            // The area is cut by 4 pixels at the sides and 3 above and below, so that the button's
            // edge is not taken for ink.
            const QColor ink = paintedInk(painted, area.adjusted(4, 3, -4, -3), background);
            if (link->isEnabled()) {
                EXPECT_LT(colourDistance(ink, theme.accent()), 40) << ink.name().toStdString();
            } else {
                // Below 40 counts as the same colour and above 60 as a different one; the gap
                // keeps a borderline shade from passing as both.
                EXPECT_GT(colourDistance(ink, theme.accent()), 60) << ink.name().toStdString();
                // The secondary text colour may be translucent, so it is blended over the
                // background before it is compared with painted pixels.
                EXPECT_LT(colourDistance(ink, composited(theme.secondaryText(), background)), 40)
                    << ink.name().toStdString();
            }
        }
    }
}

} // namespace
} // namespace mirabo::test
