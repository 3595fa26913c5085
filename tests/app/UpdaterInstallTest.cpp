/*
 * Takes an update from a signed archive on a loopback server through to the swapped link and the
 * started program, and checks what is left on disk when it stops early. A sleeping process plays
 * the application: the manager downloads, verifies and unpacks first, then calls the quit hook,
 * and the installer works on after that. Because that part runs outside the manager, the tests
 * wait for files such as `started` rather than for the manager's state. A manifest of the root,
 * taken before and after, shows that a refused or abandoned update changed nothing. Two tests
 * without the fixture cover the private folders used on the way.
 */
#include "app/UpdaterTestSupport.h"

#include "ShellTestSupport.h"
#include "platform/TemporaryItems.h"
#include "services/ReleaseTree.h"
#include "support/KilledChild.h"
#include "support/ScopedUmask.h"
#include "support/TemporaryFolders.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;

namespace mirabo::test {
namespace {

// The three names build on each other in this order, and they must match what serveRelease offers,
// since the cases of bad releases replace the routes at these paths.
const std::string archiveName = "Mirabo-v2.0.0-linux-x86_64.tar.gz";
const std::string archivePath = "/download/" + archiveName;
const std::string signaturePath = archivePath + ".sig";

// Stands in for the running application: the installer waits for it, and
// the quit hook ends it.
class UpdaterInstall : public UpdaterFixture {
protected:
    // The process has to be running before installOptions() reads its id. The 60 seconds bound how
    // long it can linger if the test program dies.
    UpdaterInstall()
    {
        oldProcess.start(QStringLiteral("/bin/sleep"), { QStringLiteral("60") });
        oldProcess.waitForStarted();
    }

    // Covers tests in which the quit hook never ran or did not end the process; killing one that
    // has already ended does nothing.
    ~UpdaterInstall() override
    {
        oldProcess.kill();
        oldProcess.waitForFinished();
    }

    UpdaterOptions installOptions()
    {
        UpdaterOptions result = options();
        // The installer waits for this process instead of the test program, which has to live on
        // to look at the result.
        result.awaitedProcess = static_cast<pid_t>(oldProcess.processId());
        // The hook captures the fixture, so a manager must not outlive it. waitForFinished() also
        // reaps the child; a killed child that is not reaped keeps its process id as a zombie.
        result.quit = [this] {
            ++quitCalls;
            oldProcess.kill();
            oldProcess.waitForFinished();
        };
        return result;
    }

    // Checks, then installs, and waits until the installation failed or the
    // application was asked to quit.
    std::unique_ptr<UpdaterManager> install(UpdaterOptions options)
    {
        auto manager = checkedManager(std::move(options));
        EXPECT_TRUE(manager->updateAvailable());
        manager->installUpdate();
        // A failure clears isInstalling() while a success calls the quit hook, so either one ends
        // the wait.
        EXPECT_TRUE(waitUntil([&] { return !manager->isInstalling() || quitCalls > 0; }));
        return manager;
    }

    // The version text the started program wrote, or an empty string as long as there is none. A
    // file that exists but is not written yet also reads as empty, so a caller that waits for text
    // simply tries again.
    std::string started() const
    {
        std::error_code missing;
        return fs::exists(root + "/started", missing) ? readFile(root + "/started") : std::string();
    }

    // The first version names the folder in the archive and the second goes into its RELEASE file;
    // the bad releases below set them apart.
    QByteArray goodArchive = makeArchive(releaseMembers("2.0.0", "2.0.0"));
    QProcess oldProcess;
};

TEST_F(UpdaterInstall, SwapsTheLinkAndStartsTheNewVersion)
{
    serveRelease("v2.0.0", goodArchive, keys.sign(goodArchive));
    auto manager = install(installOptions());
    EXPECT_EQ(manager->installError(), "");
    EXPECT_EQ(quitCalls, 1);
    // The quit hook has run by now, but the swap and the start happen in another process, so they
    // are waited for.
    ASSERT_TRUE(waitUntil([&] { return !started().empty(); }));
    EXPECT_EQ(started(), "2.0.0\n");
    // The link target is a bare folder name, so the root can be moved without breaking it.
    EXPECT_EQ(fs::read_symlink(root + "/mirabo"), "mirabo-2.0.0");
    EXPECT_TRUE(fs::is_regular_file(root + "/mirabo/bin/mirabo"));
    // Waited for separately, so that the test does not depend on whether the old tree goes before
    // or after the new program starts.
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(root + "/mirabo-1.0.0"); }));
    EXPECT_TRUE(fs::is_empty(temporary));
    // Only the link, the new tree and what it wrote are left in the root.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(root))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "mirabo", "mirabo-2.0.0", "started" }));
    // The folder name is data, never code.
    for (const std::string& folder : { parent, root, temp.path(), fs::current_path().string() })
        EXPECT_FALSE(fs::exists(folder + "/pwned")) << folder;
}

TEST_F(UpdaterInstall, LeavesEverythingAsItWasWhenTheReleaseIsBad)
{
    TestKeyPair wrongKeys;
    // Target of the redirect case. It would deliver a good archive over plain HTTP, so following
    // the redirect would go unnoticed but for the request it leaves behind.
    LoopbackServer plain(true);
    const std::string outside = temp / "outside";
    fs::create_directories(outside);
    QByteArray tampered = goodArchive;
    // One flipped bit keeps the size the same, so only the signature can tell the difference.
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);
    // Properly signed, but an older release offered under a newer tag. Its members lie in
    // mirabo-1.0.0 while the tag calls for mirabo-2.0.0, which is what gives it away.
    QByteArray genuineOld = makeArchive(releaseMembers("1.0.0", "1.0.0"));
    // Here the folder name fits the tag, so only the RELEASE file inside tells that the version is
    // older.
    QByteArray olderInside = makeArchive(releaseMembers("2.0.0", "1.0.0"));
    std::vector<ArchiveMember> climbing = releaseMembers("2.0.0", "2.0.0");
    climbing.push_back({ "../x", ArchiveMember::Type::file, "escaped", "", 0644 });
    std::vector<ArchiveMember> linkedOut = releaseMembers("2.0.0", "2.0.0");
    linkedOut.push_back({ "mirabo-2.0.0/share", ArchiveMember::Type::link, "", outside, 0777 });
    // Written after the link of the same name, so an unpacker that follows links would put this
    // file into `outside`.
    linkedOut.push_back({ "mirabo-2.0.0/share/planted", ArchiveMember::Type::file, "planted", "", 0644 });
    std::vector<ArchiveMember> linkOnly = releaseMembers("2.0.0", "2.0.0");
    linkOnly.push_back({ "mirabo-2.0.0/share", ArchiveMember::Type::link, "", outside, 0777 });
    std::vector<ArchiveMember> linkClimbing = releaseMembers("2.0.0", "2.0.0");
    // From bin, the first step up reaches mirabo-2.0.0, the second the folder it was unpacked in,
    // and the third leaves that too.
    linkClimbing.push_back({ "mirabo-2.0.0/bin/up", ArchiveMember::Type::link, "", "../../..", 0777 });
    // Each target reads as inside, but `top/..` is the root's parent.
    std::vector<ArchiveMember> linkChain = releaseMembers("2.0.0", "2.0.0");
    linkChain.push_back({ "mirabo-2.0.0/top", ArchiveMember::Type::link, "", ".", 0777 });
    linkChain.push_back({ "mirabo-2.0.0/a", ArchiveMember::Type::folder, "", "", 0755 });
    // Read as text from a, this goes up to mirabo-2.0.0, into top and back to mirabo-2.0.0. On
    // disk top is mirabo-2.0.0 itself, so the last step climbs above it.
    linkChain.push_back({ "mirabo-2.0.0/a/esc", ArchiveMember::Type::link, "", "../top/..", 0777 });
    std::vector<ArchiveMember> withoutProgram = releaseMembers("2.0.0", "2.0.0");
    // The third member is the program, so this relies on the order in which releaseMembers() lists
    // them.
    withoutProgram.erase(withoutProgram.begin() + 2);
    QByteArray climbingArchive = makeArchive(climbing);
    QByteArray linkedArchive = makeArchive(linkedOut);
    QByteArray noProgramArchive = makeArchive(withoutProgram);
    QByteArray linkOnlyArchive = makeArchive(linkOnly);
    QByteArray linkClimbingArchive = makeArchive(linkClimbing);
    QByteArray linkChainArchive = makeArchive(linkChain);

    // An empty `adjust` keeps the options as they are. An empty `errorPart` is found in any
    // message, so such a case asks only for some error, whichever step reports it.
    struct Case {
        const char* what;
        Route archive;
        Route signature;
        std::function<void(UpdaterOptions&)> adjust;
        const char* errorPart;
    };
    auto served = [](const QByteArray& body) { return Route { 200, body, {}, -1, false }; };
    auto signedBy = [&](const QByteArray& body) { return served(keys.sign(body)); };
    // A signature of 65 bytes is already stopped by the download limit and one of 63 by the length
    // check, hence the two messages. The cap cases set the limit one byte below the archive's
    // size, the closest value that must fail.
    const Case cases[] = {
        { "tampered archive", served(tampered), signedBy(goodArchive), {}, "signature does not match" },
        { "wrong key", served(goodArchive), served(wrongKeys.sign(goodArchive)), {}, "signature does not match" },
        { "signature of 63 bytes", served(goodArchive), served(keys.sign(goodArchive).left(63)), {}, "not 64 bytes" },
        { "signature of 65 bytes", served(goodArchive), served(keys.sign(goodArchive) + "x"), {}, "larger than" },
        { "truncated download", Route { 200, goodArchive, {}, static_cast<int>(goodArchive.size() / 2), false },
            signedBy(goodArchive), {}, "" },
        { "body over the cap", Route { 200, goodArchive, {}, -1, true }, signedBy(goodArchive),
            [&](UpdaterOptions& o) { o.archiveLimit = goodArchive.size() - 1; }, "larger than" },
        { "announced over the cap", served(goodArchive), signedBy(goodArchive),
            [&](UpdaterOptions& o) { o.archiveLimit = goodArchive.size() - 1; }, "larger than" },
        { "404 with a body", Route { 404, goodArchive, {}, -1, false }, signedBy(goodArchive), {}, "404" },
        { "redirect to http", Route { 302, {}, { { "Location", plain.url(archivePath).toStdString() } }, -1, false },
            signedBy(goodArchive), {}, "not HTTPS" },
        { "signed 1.0.0 under tag v2.0.0", served(genuineOld), signedBy(genuineOld), {}, "outside its folder" },
        { "RELEASE older than the tag", served(olderInside), signedBy(olderInside), {}, "holds version 1.0.0" },
        { "../x member", served(climbingArchive), signedBy(climbingArchive), {}, "outside its folder: ../x" },
        { "link to an absolute path, written through", served(linkedArchive), signedBy(linkedArchive), {}, "" },
        { "link to an absolute path", served(linkOnlyArchive), signedBy(linkOnlyArchive), {},
            "leads outside it: share" },
        { "link climbing out", served(linkClimbingArchive), signedBy(linkClimbingArchive), {},
            "leads outside it: bin/up" },
        { "link chain out through a link", served(linkChainArchive), signedBy(linkChainArchive), {},
            "leads through another link: a/esc" },
        { "no bin/mirabo", served(noProgramArchive), signedBy(noProgramArchive), {}, "no bin/mirabo" },
    };
    // Taken once, so each case is held to the state before the first one and leftovers cannot pass
    // from case to case.
    const auto before = manifest(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sets up the feed that offers v2.0.0; its archive and signature routes are then replaced,
        // so this has to come first.
        serveRelease("v2.0.0", {}, {});
        server.setRoute(archivePath, c.archive);
        server.setRoute(signaturePath, c.signature);
        plain.setRoute(archivePath, served(goodArchive));
        // Fresh options for each case, so a lowered limit does not carry over to the next.
        UpdaterOptions variant = installOptions();
        if (c.adjust)
            c.adjust(variant);
        opened.clear();
        auto manager = checkedManager(variant);
        ASSERT_TRUE(manager->updateAvailable());
        manager->installUpdate();
        // Also stops when the application is asked to quit, so a bad release that gets through
        // fails at the next line instead of after the full wait.
        ASSERT_TRUE(waitUntil([&] { return !manager->isInstalling() || quitCalls > 0; }));
        // The download has to be refused while the application still runs: once it has quit,
        // nobody would see the error.
        EXPECT_EQ(quitCalls, 0);
        EXPECT_NE(manager->installError(), "");
        EXPECT_NE(manager->installError().indexOf(QString::fromUtf8(c.errorPart)), -1)
            << manager->installError().toStdString();
        EXPECT_EQ(manifest(root), before);
        EXPECT_TRUE(fs::is_empty(temporary));
        EXPECT_TRUE(fs::is_empty(outside));
        // A failed installation sends the user to the release page, once.
        EXPECT_EQ(opened, std::vector<QUrl> { QUrl("https://example.test/releases/2") });
    }
    EXPECT_TRUE(plain.requestedPaths().empty());
    // An x inside the root would already show in the manifest; these two look further up.
    EXPECT_FALSE(fs::exists(temp / "x"));
    EXPECT_FALSE(fs::exists(parent + "/x"));
}

// Picks the folders by their name prefix, in no particular order, so callers compare the names
// only when one folder is left.
std::vector<std::string> unpackFoldersIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(TemporaryItems::updatePrefix))
            names.push_back(entry.path().filename().string());
    }
    return names;
}

// A process killed while it unpacks leaves a whole release beside the
// installed tree; the next start's clean-up removes it, but never the folder
// of an update that is still running.
TEST(UpdateUnpackFolder, LeftoversOfEndedProcessesAreRemovedAtTheNextStart)
{
    TempDir temp;
    // Keeps the real data folder of whoever runs the test out of it.
    const testing::ScopedEnv data("XDG_DATA_HOME", QByteArray::fromStdString(temp / "data"));
    const std::string root = temp / "root";
    fs::create_directories(root);
    // The child makes its folder and then sleeps in pause(). The parent kills it as soon as that
    // folder shows up, so no code of the child gets to clean up.
    ASSERT_TRUE(killChildWhen(
        [&] {
            // The kill, never the destructor, ends this.
            const auto folder = PrivateFolder::recordedUnpackFolder(root);
            writeFile(folder->path() + "/half-unpacked", "release");
            pause();
        },
        [&] { return fs::exists(root) && unpackFoldersIn(root).size() == 1; }));
    // Belongs to this process, which is alive, and is held until the end of the test: the same
    // kind of folder as the child's, but one that must stay.
    const auto running = PrivateFolder::recordedUnpackFolder(root);
    ASSERT_EQ(unpackFoldersIn(root).size(), 2u);
    EXPECT_TRUE(TemporaryItems::isTemporaryName(fs::path(running->path()).filename().string()));

    // Exactly one of the two folders goes; the next line makes sure it was the child's.
    EXPECT_EQ(TemporaryItems::removeLeftovers(), 1);
    EXPECT_EQ(unpackFoldersIn(root), std::vector<std::string> { fs::path(running->path()).filename().string() });
}

// The download waits for its signature check in a folder of the temporary
// folder, and a release is unpacked beside the installed tree: each folder
// is made as mkdtemp makes one, wherever it is and whatever the umask.
TEST(UpdateFolders, PrivateWhereverTheyAreAndWhateverTheUmask)
{
    TempDir temp;
    const testing::ScopedEnv data("XDG_DATA_HOME", QByteArray::fromStdString(temp / "data"));
    for (const auto& kind : temporaryFolderKinds(temp)) {
        // The two extremes: 0277 would turn a plain 0700 into 0500, which its owner cannot write
        // to, and 0 would leave a folder made with 0777 open to everyone.
        for (const mode_t mask : { 0277, 0 }) {
            SCOPED_TRACE(kind.what + ", umask " + std::to_string(mask));
            // The umask belongs to the whole process, so it is set just around the two folders and
            // put back before the next round.
            const ScopedUmask umask(mask);
            const PrivateFolder download(kind.path, "mirabo-update-");
            expectPrivateFolderIn(download.path(), kind.target);
            const auto unpack = PrivateFolder::recordedUnpackFolder(kind.path);
            expectPrivateFolderIn(unpack->path(), kind.target);
        }
    }
}

TEST_F(UpdaterInstall, AnOldProcessThatOutlivesTheWaitKeepsTheInstalledTree)
{
    serveRelease("v2.0.0", goodArchive, keys.sign(goodArchive));
    UpdaterOptions stubborn = installOptions();
    // The application agrees to quit but stays, so the installer's wait, cut to one second here,
    // has to run out.
    stubborn.quit = [this] { ++quitCalls; };
    stubborn.oldProcessWait = std::chrono::seconds(1);
    const auto before = manifest(root);
    auto manager = install(stubborn);
    EXPECT_EQ(quitCalls, 1);
    ASSERT_TRUE(waitUntil([&] { return !started().empty(); }));
    // Giving up still ends with a running program: the installed version is started again.
    EXPECT_EQ(started(), "1.0.0\n");
    auto after = manifest(root);
    // The restarted program wrote this file, the one difference allowed. There is no wait before
    // the comparison, so the unpacked tree has to be gone before that start.
    after.erase("started");
    EXPECT_EQ(after, before);
    EXPECT_TRUE(fs::is_empty(temporary));
    // The installer gives up on the old process and does not kill it.
    EXPECT_EQ(oldProcess.state(), QProcess::Running);
}

TEST_F(UpdaterInstall, OpensTheReleasePageWhenTheRootCannotBeReplaced)
{
    serveRelease("v2.0.0", goodArchive, keys.sign(goodArchive));
    auto manager = checkedManager(installOptions());
    ASSERT_TRUE(manager->updateAvailable());
    // A root whose link has gone is no installed tree any more.
    fs::remove(root + "/mirabo");
    manager->installUpdate();
    // No wait is needed: the root is looked at within the call, before anything is downloaded, and
    // this outcome is not reported as an error.
    EXPECT_FALSE(manager->isInstalling());
    EXPECT_EQ(manager->installError(), "");
    EXPECT_EQ(opened, std::vector<QUrl> { QUrl("https://example.test/releases/2") });
    EXPECT_TRUE(requestsFor("/download").empty());
}

} // namespace
} // namespace mirabo::test
