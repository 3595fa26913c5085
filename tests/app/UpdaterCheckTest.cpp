/*
 * Runs the updater's check against a feed on a loopback server and looks at what it publishes,
 * stores, requests and opens. Making a manager already starts a check when automatic checks are
 * on, so a test sets up the feed and the stored setting first, then makes the manager and waits
 * for the check to end. The server, the database and the list of opened pages belong to the
 * fixture, so tests that loop over cases set them anew for each case.
 */
#include "app/UpdaterTestSupport.h"
#include "services/AppInfo.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace mirabo::test {
namespace {

using UpdaterCheck = UpdaterFixture;

// A release counts as an update only with both names: the archive without its .sig is one of the
// cases that offer nothing.
const std::vector<std::string> linuxAssets { "Mirabo-v2.0.0-linux-x86_64.tar.gz",
    "Mirabo-v2.0.0-linux-x86_64.tar.gz.sig" };

TEST_F(UpdaterCheck, PublishesANewerReleaseWithItsArchive)
{
    serveFeed("v2.0.0", linuxAssets);
    auto manager = makeManager(options());
    // The check has started but cannot finish before the wait below runs the event loop, so the
    // spy attached next still sees the signal.
    EXPECT_TRUE(manager->isChecking());
    QSignalSpy available(manager.get(), &UpdaterManager::updateAvailableChanged);
    ASSERT_TRUE(waitUntil([&] { return !manager->isChecking(); }));
    EXPECT_TRUE(manager->updateAvailable());
    EXPECT_EQ(available.count(), 1);
    EXPECT_EQ(manager->latestVersion(), "2.0.0");
    EXPECT_EQ(manager->releaseURL(), QUrl("https://example.test/releases/2"));
    EXPECT_EQ(requestsFor("/feed"), std::vector<std::string> { "/feed" });
}

TEST_F(UpdaterCheck, LeavesEverythingAsItWasWhenTheFeedOffersNothing)
{
    // A case with an untouched Route has its feed built from `assets` instead; the others serve
    // their Route as it stands.
    struct Case {
        const char* what;
        Route feed;
        std::vector<std::string> assets;
    };
    // A newer, published release that lacks the assets key altogether, as opposed to one with an
    // empty list.
    const QByteArray noAssets
        = R"([{"tag_name":"v2.0.0","html_url":"https://e.test/2","draft":false,"prerelease":false}])";
    const Case cases[] = {
        { "304", Route { 304, {}, {}, -1, false }, {} },
        { "403", Route { 403, "[]", {}, -1, false }, {} },
        { "500", Route { 500, "oops", {}, -1, false }, {} },
        { "no assets key", Route { 200, noAssets, {}, -1, false }, {} },
        { "archive without signature", Route {}, { "Mirabo-v2.0.0-linux-x86_64.tar.gz" } },
        { "same version", Route {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 304 has no body but is told apart by its status, and the case without assets has status
        // 200 but is told apart by its body. What is left has its feed generated.
        if (c.feed.status != 200 || !c.feed.body.isEmpty())
            server.setRoute("/feed", c.feed);
        else if (std::string(c.what) == "same version")
            serveFeed("v1.0.0", { "Mirabo-v1.0.0-linux-x86_64.tar.gz", "Mirabo-v1.0.0-linux-x86_64.tar.gz.sig" });
        else
            serveFeed("v2.0.0", c.assets);
        auto manager = checkedManager(options());
        EXPECT_FALSE(manager->updateAvailable());
        EXPECT_TRUE(manager->latestVersion().isEmpty());
        EXPECT_TRUE(manager->releaseURL().isEmpty());
        // With nothing found, the install call must neither start an installation nor fall back to
        // opening a page.
        manager->installUpdate();
        EXPECT_FALSE(manager->isInstalling());
        EXPECT_TRUE(opened.empty());
    }
}

TEST_F(UpdaterCheck, KeepsAFoundUpdateWhenALaterCheckFails)
{
    serveFeed("v2.0.0", linuxAssets);
    auto manager = checkedManager(options());
    ASSERT_TRUE(manager->updateAvailable());
    // The same manager checks twice: the failed answer ends the second check without clearing what
    // the first one found.
    server.setRoute("/feed", Route { 500, {}, {}, -1, false });
    manager->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return !manager->isChecking(); }));
    EXPECT_TRUE(manager->updateAvailable());
    EXPECT_EQ(manager->latestVersion(), "2.0.0");
}

TEST_F(UpdaterCheck, RefusesAFeedThatIsNotHttpsOrTooLarge)
{
    LoopbackServer plain(true);
    plain.setRoute("/feed", Route { 200, "[]", {}, -1, false });
    UpdaterOptions overHttp = options();
    overHttp.feedUrl = plain.url("/feed");
    auto manager = checkedManager(overHttp);
    EXPECT_FALSE(manager->updateAvailable());
    // The address is refused before a connection is used: an answer that was fetched and then
    // dropped would leave a path here.
    EXPECT_TRUE(plain.requestedPaths().empty());

    serveFeed("v2.0.0", linuxAssets);
    UpdaterOptions small = options();
    // The two asset names alone take 33 + 37 = 70 bytes, so a feed that would otherwise offer an
    // update is over this limit.
    small.feedLimit = 64;
    manager = checkedManager(small);
    EXPECT_FALSE(manager->updateAvailable());
}

TEST_F(UpdaterCheck, DoesNothingInADevelopmentBuildOrOutsideAnInstalledTree)
{
    serveFeed("v2.0.0", linuxAssets);
    UpdaterOptions development = options();
    development.currentVersion = QString::fromLatin1(AppInfo::developmentVersion);
    UpdaterOptions loose = options();
    // The folder above the installation holds no installed tree of its own, so there would be
    // nothing to replace.
    loose.installRoot = QString::fromStdString(temp.path());
    for (const UpdaterOptions& variant : { development, loose }) {
        auto manager = makeManager(variant);
        EXPECT_FALSE(manager->isChecking());
        // An explicit check is held back too, not just the automatic one at the start.
        manager->checkForUpdates();
        EXPECT_FALSE(manager->isChecking());
    }
    // The condition is never met on purpose: the event loop runs for 200 ms, so that a request
    // sent late would still be seen below.
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(requestsFor("/feed").empty());
}

TEST_F(UpdaterCheck, ReadsTheAutomaticCheckSetting)
{
    server.setRoute("/feed", Route { 500, {}, {}, -1, false });
    struct Case {
        std::optional<std::string> stored;
        bool on;
    };
    // Only the exact text 0 switches checks off. An absent key, an empty value and even a 0 with a
    // space before it leave them on.
    const Case cases[]
        = { { "0", false }, { std::nullopt, true }, { "", true }, { "1", true }, { "x", true }, { " 0", true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(absent)"));
        db->withLock([&](Database& database) {
            // Clears what the case before stored. The key is spelled out here and must stay equal
            // to settingKey, or the absent case would still read the 0 of the first one.
            database.connection().exec("DELETE FROM app_settings WHERE key = 'auto_update_checks'");
            if (c.stored)
                database.settings().set(UpdaterManager::settingKey, *c.stored);
        });
        auto manager = makeManager(options());
        EXPECT_EQ(manager->automaticallyChecksForUpdates(), c.on);
        // The setting governs both the repeating timer and the check made at the start.
        EXPECT_EQ(manager->hasAutomaticCheckTimer(), c.on);
        EXPECT_EQ(manager->isChecking(), c.on);
        ASSERT_TRUE(waitUntil([&] { return !manager->isChecking(); }));
        // Reading never writes the key.
        EXPECT_EQ(db->withLock([](Database& database) { return database.settings().get(UpdaterManager::settingKey); }),
            c.stored);
    }
}

TEST_F(UpdaterCheck, SwitchingAutomaticChecksStoresTheChoiceAndRunsTheTimer)
{
    server.setRoute("/feed", Route { 500, {}, {}, -1, false });
    auto stored = [&] {
        return db->withLock([](Database& database) { return database.settings().get(UpdaterManager::settingKey); });
    };
    // x reads as on but is not what the setter writes, so an unwanted write of 1 shows up in the
    // next step.
    db->withLock([](Database& database) { database.settings().set(UpdaterManager::settingKey, "x"); });
    auto manager = checkedManager(options());
    QSignalSpy announced(manager.get(), &UpdaterManager::automaticallyChecksForUpdatesChanged);

    // The same value is announced but changes nothing.
    manager->setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(stored(), "x");
    // Only a change from off to on starts a check at once, as the last step shows.
    EXPECT_FALSE(manager->isChecking());

    manager->setAutomaticallyChecksForUpdates(false);
    EXPECT_EQ(stored(), "0");
    EXPECT_FALSE(manager->hasAutomaticCheckTimer());
    EXPECT_FALSE(manager->isChecking());

    manager->setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(stored(), "1");
    EXPECT_TRUE(manager->hasAutomaticCheckTimer());
    EXPECT_TRUE(manager->isChecking());
    ASSERT_TRUE(waitUntil([&] { return !manager->isChecking(); }));
}

TEST_F(UpdaterCheck, TheTimerChecksAgain)
{
    server.setRoute("/feed", Route { 500, {}, {}, -1, false });
    UpdaterOptions frequent = options();
    frequent.checkInterval = std::chrono::milliseconds(50);
    auto manager = makeManager(frequent);
    // One request comes from the check at the start, so three prove that the timer fired at least
    // twice and goes on after failed checks.
    EXPECT_TRUE(waitUntil([&] { return requestsFor("/feed").size() >= 3; }));
}

TEST_F(UpdaterCheck, OpensOnlyHttpsReleasePages)
{
    struct Case {
        const char* page;
        bool opens;
    };
    // The page address comes from the feed, so it needs the https scheme and a host; the last case
    // has the scheme but an empty host.
    const Case cases[] = {
        { "https://example.test/releases/2", true },
        { "http://example.test/releases/2", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "https:///no-host", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        opened.clear();
        serveFeed("v2.0.0", linuxAssets, c.page);
        auto manager = checkedManager(options());
        manager->openReleasePage();
        // Comparing whole lists also catches a page that is opened twice or in a changed form.
        std::vector<QUrl> expected;
        if (c.opens)
            expected.push_back(QUrl(c.page));
        EXPECT_EQ(opened, expected);
    }
}

} // namespace
} // namespace mirabo::test
