#include "AppModelFixture.h"
#include "Launch.h"
#include "ShellTestSupport.h"
#include "support/TempDir.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mirabo::test {
namespace {

constexpr uid_t nobody = 65534;

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A folder of nobody's, made as a user who gets there first would make it.
void makeTheirs(const std::string& folder, mode_t mode)
{
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
    ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0) << folder;
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0) << folder;
}

mode_t modeOf(const std::string& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string refusal(const std::string& folder, const std::string& reason)
{
    return "Mirabo will not keep its data in \"" + folder + "\": " + reason;
}

// Starts with `env`, and runs each piece of advice a refused start gives
// (the command after its last "with: "), as the user would type it, until
// a start runs (into `model`), four starts at most. Returns what the
// refused starts said.
std::vector<std::string> followingTheAdvice(const AppModelEnvironment& env, std::unique_ptr<AppModel>& model)
{
    std::vector<std::string> said;
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto startup = AppModel::create(env);
        if (startup.model) {
            model = std::move(startup.model);
            break;
        }
        said.push_back(startup.error.toStdString());
        const auto command = said.back().substr(said.back().rfind("with: ") + 6);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    return said;
}

// Another user who makes the data home or the store folder before the
// first start would be given the store: they could read it, or put in
// their own with a rule that runs their command as the user. The start
// stops, names the folder, and makes and opens nothing there.
TEST_F(AppModelTest, AStoreFolderAnotherUserControlsEndsStartUpUntouched)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    struct Case {
        const char* what;
        mode_t homeMode;
        uid_t homeOwner;
        std::function<std::string(const std::string& home, const std::string& store)> message;
    };
    const std::vector<Case> cases {
        { "in a data home of one's own", 0755, 0,
            [](const std::string&, const std::string& store) {
                return refusal(store,
                    "the folder belongs to the user nobody, who could read or replace your rules. Use a folder of "
                    "your own.");
            } },
        // Anyone may put files there under the names the store's files
        // take, and nobody but root could close it.
        { "in a data home open to all with the sticky bit, as /tmp is", 01777, 0,
            [](const std::string& home, const std::string&) {
                return refusal(home,
                    "the folder can be changed by other users (anyone may write in it), who could read or replace "
                    "your rules. Use a folder of your own.");
            } },
        { "in a data home the other user made, open to all", 0777, nobody,
            [](const std::string& home, const std::string&) {
                return refusal(home,
                    "the folder belongs to the user nobody, who could read or replace your rules. Use a folder of "
                    "your own.");
            } },
        { "in a data home of one's own, open to all", 0777, 0,
            [](const std::string& home, const std::string&) {
                return refusal(home,
                    "the folder can be changed by other users (anyone may write in it), who could read or replace "
                    "your rules. What other users left in it is not used. Close it with: chmod o-w '"
                        + home + "'");
            } },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string home = tmp / ("shared-" + std::to_string(index++));
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(::chown(home.c_str(), c.homeOwner, c.homeOwner), 0);
        ASSERT_EQ(::chmod(home.c_str(), c.homeMode), 0);
        const std::string store = home + "/com.velquin.mirabo";
        makeTheirs(store, 0777);

        auto env = environment();
        env.dataHome = home;
        const auto startup = AppModel::create(env);
        EXPECT_FALSE(startup.model);
        EXPECT_EQ(startup.error.toStdString(), c.message(home, store));
        EXPECT_EQ(entries(store), std::vector<std::string> {});
        EXPECT_EQ(entries(home), std::vector<std::string> { "com.velquin.mirabo" });
    }
}

// A link at the store folder's place, to the store on another disk, keeps
// working while it and where it leads are the user's own.
TEST_F(AppModelTest, ALinkAtTheStoreFoldersPlaceIsFollowedOnlyToAFolderOfOnesOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    const std::string theirs = tmp / "their-store";
    makeTheirs(theirs, 0700);
    const std::string ours = tmp / "other-disk";
    ASSERT_EQ(::mkdir(ours.c_str(), 0700), 0);
    struct Case {
        const char* what;
        std::string target;
        uid_t linkOwner;
        std::string message;
    };
    const std::vector<Case> cases {
        { "one's own link to another user's folder", theirs, 0,
            refusal(dataFolder(),
                "the folder it leads to, \"" + theirs
                    + "\", belongs to the user nobody, who could read or replace your rules. Use a folder of your "
                      "own.") },
        { "another user's link to a folder of one's own", ours, nobody,
            refusal(dataFolder(),
                "the link belongs to the user nobody, who could read or replace your rules. Use a folder of your "
                "own.") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(dataFolder().c_str());
        ASSERT_EQ(::symlink(c.target.c_str(), dataFolder().c_str()), 0);
        ASSERT_EQ(::lchown(dataFolder().c_str(), c.linkOwner, c.linkOwner), 0);
        const auto startup = AppModel::create(environment());
        EXPECT_FALSE(startup.model);
        EXPECT_EQ(startup.error.toStdString(), c.message);
        EXPECT_EQ(entries(c.target), std::vector<std::string> {});
    }

    ::unlink(dataFolder().c_str());
    ASSERT_EQ(::symlink(ours.c_str(), dataFolder().c_str()), 0);
    start().togglePaused();
    model.reset();
    EXPECT_TRUE(std::filesystem::exists(ours + "/mirabo.db"));
    EXPECT_TRUE(std::filesystem::is_symlink(dataFolder()));
    EXPECT_FALSE(start().paused()) << "the store behind the link kept what was set";
}

// A link at the store folder's place to a disk that is not connected gets
// no new, empty store where the disk would be: the user's rules would seem
// gone, and the next start with the disk back would not see what this one
// did.
TEST_F(AppModelTest, ALinkToAStoreThatIsNotThereEndsStartUpMakingNothing)
{
    const std::string mountPoint = tmp / "disk";
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0700), 0);
    const std::string store = mountPoint + "/mirabo";
    ::rmdir(dataFolder().c_str());
    ASSERT_EQ(::symlink(store.c_str(), dataFolder().c_str()), 0);

    const auto startup = AppModel::create(environment());
    EXPECT_FALSE(startup.model);
    EXPECT_EQ(startup.error.toStdString(),
        "Couldn't create the folder \"" + dataFolder() + "\": the link \"" + dataFolder() + "\" leads to \"" + store
            + "\", which is not there. Connect the disk it is on, or remove the link.");
    EXPECT_EQ(entries(mountPoint), std::vector<std::string> {});
}

// Folders Mirabo makes are the user's alone, whatever the umask; one that
// already was the user's keeps the mode it was given.
TEST_F(AppModelTest, FoldersItMakesArePrivateWhateverTheUmask)
{
    for (const mode_t mask : { 0, 077, 0277 }) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mask));
        SCOPED_TRACE(std::string("umask ") + octal);
        const std::string top = tmp / ("made-" + std::to_string(mask));
        auto env = environment();
        env.dataHome = top + "/data/share";
        const mode_t before = ::umask(mask);
        auto startup = AppModel::create(env);
        ::umask(before);
        ASSERT_TRUE(startup.model) << startup.error.toStdString();
        startup.model.reset();
        for (const std::string& made : { top, top + "/data", env.dataHome, env.dataHome + "/com.velquin.mirabo" })
            EXPECT_EQ(modeOf(made), 0700u) << made;
    }

    const std::string kept = tmp / "kept";
    ASSERT_EQ(::mkdir(kept.c_str(), 0750), 0);
    ASSERT_EQ(::chmod(kept.c_str(), 0750), 0);
    auto env = environment();
    env.dataHome = kept;
    ASSERT_TRUE(AppModel::create(env).model);
    EXPECT_EQ(modeOf(kept), 0750u);
}

// The data folder was open to all, and another user put a link where the
// records of work in progress go, to the user's documents. Each piece of
// advice, run as the start gives it, until the start runs: nothing of the
// user's documents is removed, and nothing is written into them.
TEST_F(AppModelTest, FollowingTheAdviceNeverEmptiesWhereAnotherUsersLinkLeads)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a link to another user";
    start();
    model.reset();
    const std::string documents = tmp / "documents";
    ASSERT_EQ(::mkdir(documents.c_str(), 0700), 0);
    writeFile(documents + "/report.txt", "the user's report");
    const std::string records = dataFolder() + "/temporary-items";
    std::filesystem::remove_all(records);
    ASSERT_EQ(::symlink(documents.c_str(), records.c_str()), 0);
    ASSERT_EQ(::lchown(records.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(dataFolder().c_str(), 0777), 0);

    const std::vector<std::string> said = followingTheAdvice(environment(), model);
    EXPECT_EQ(said,
        (std::vector<std::string> {
            refusal(dataFolder(),
                "the folder can be changed by other users (anyone may write in it), who could read or replace your "
                "rules. What other users left in it is not used. Close it with: chmod o-w '"
                    + dataFolder() + "'"),
            "Mirabo will not keep its records of work in progress in \"" + records + "\": the link there, to \""
                + documents
                + "\", belongs to the user nobody, who could have Mirabo delete your files, and a folder kept here is "
                  "never reached through a link. Move it aside with: mv '"
                + records + "' '" + records + ".not-yours'",
        }));
    ASSERT_TRUE(model);
    EXPECT_EQ(entries(documents), std::vector<std::string> { "report.txt" });
    EXPECT_EQ(readFile(documents + "/report.txt"), "the user's report");
}

// An earlier version's folder that another user made, or left, in the
// user's data home is not moved into the data folder's place: the start
// refuses it as it found it, changing nothing, and says to use a folder of
// one's own, which, followed, lets the user start. Theirs stays as it was.
TEST_F(AppModelTest, AnEarlierVersionsFolderOfAnotherUsersIsNeverMovedIn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    const std::string home = tmp / "shared-home";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    const std::string legacy = home + "/com.velquin.mirabo-mac";
    ASSERT_EQ(::mkdir(legacy.c_str(), 0700), 0);
    writeFile(legacy + "/mirabo.db", "their store");
    makeTheirs(legacy + "/theirs", 0700);
    ASSERT_EQ(::chown(legacy.c_str(), nobody, nobody), 0);

    auto env = environment();
    env.dataHome = home;
    const auto startup = AppModel::create(env);
    EXPECT_FALSE(startup.model);
    EXPECT_EQ(startup.error.toStdString(),
        refusal(legacy,
            "the folder belongs to the user nobody, who could read or replace your rules. Use a folder of your "
            "own."));
    EXPECT_EQ(entries(home), std::vector<std::string> { "com.velquin.mirabo-mac" });

    // The advice, to the letter.
    const std::string own = tmp / "own-home";
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    env.dataHome = own;
    auto started = AppModel::create(env);
    EXPECT_TRUE(started.model) << started.error.toStdString();
    started.model.reset();
    EXPECT_EQ(entries(home), std::vector<std::string> { "com.velquin.mirabo-mac" });
    EXPECT_EQ(entries(legacy), (std::vector<std::string> { "mirabo.db", "theirs" }));
    EXPECT_EQ(readFile(legacy + "/mirabo.db"), "their store");
}

// The program itself, started as a user would, says why in the start-up
// failure, and leaves the other user's folder as it found it.
TEST(StoreFolderTrust, TheProgramSaysWhyItWillNotKeepItsStoreInAnotherUsersFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    ASSERT_NE(testing::ensureApplication(), nullptr);
    testing::TemporaryXdg xdg;
    const std::string home = QFile::encodeName(xdg.data()).toStdString();
    const std::string store = home + "/com.velquin.mirabo";
    makeTheirs(store, 0777);

    testing::Launch launch([](QProcessEnvironment&) {});
    const QByteArray expected = QByteArray::fromStdString("Mirabo cannot start: "
        + refusal(store, "the folder belongs to the user nobody, who could read or replace your rules."));
    EXPECT_TRUE(launch.waitToSay(expected)) << launch.said().toStdString();
    launch.process().terminate();
    ASSERT_TRUE(launch.process().waitForFinished(5000));
    EXPECT_EQ(launch.process().exitCode(), 1);
    EXPECT_EQ(entries(store), std::vector<std::string> {});
}

// Every entry below `folder`, hidden ones and sockets included, with its
// mode, as a start may leave them.
std::vector<std::string> everythingIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat info { };
        EXPECT_EQ(::lstat(entry.path().c_str(), &info), 0) << entry.path();
        found.push_back(entry.path().string() + " " + std::to_string(info.st_mode));
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A refused start makes nothing anywhere, with XDG_RUNTIME_DIR or without
// it: refused for its data folder (here another user's link into a folder
// of the user's own, where the hand-over's folder once went), nothing is
// made for the hand-over; refused at the instance lock (here another
// user's runtime folder), the data folder is not made; refused by the
// store, after the hand-over was set up, what was made for it goes again.
// It says why once, with nothing before it.
TEST(StoreFolderTrust, ARefusedStartMakesNothingAndSaysWhyOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a link to another user";
    ASSERT_NE(testing::ensureApplication(), nullptr);
    enum class Refused { forTheDataFolder, atTheInstanceLock, byTheStore };
    struct Case {
        const char* what;
        bool runtimeFolder;
        Refused refused;
    };
    const Case cases[] = {
        { "for its data folder, with XDG_RUNTIME_DIR", true, Refused::forTheDataFolder },
        { "for its data folder, without XDG_RUNTIME_DIR", false, Refused::forTheDataFolder },
        { "at the instance lock, in another user's runtime folder", true, Refused::atTheInstanceLock },
        { "by the store, with XDG_RUNTIME_DIR", true, Refused::byTheStore },
        { "by the store, without XDG_RUNTIME_DIR", false, Refused::byTheStore },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir top;
        for (const char* folder : { "home", "data", "config", "cache", "runtime", "ours" })
            ASSERT_EQ(::mkdir((top / folder).c_str(), 0700), 0);
        const std::string store = top / "data/com.velquin.mirabo";
        const bool byTheStore = c.refused == Refused::byTheStore;
        std::string refusal;
        if (c.refused == Refused::atTheInstanceLock) {
            ASSERT_EQ(::chown((top / "runtime").c_str(), nobody, nobody), 0);
            refusal = "Mirabo cannot start: The folder " + top / "runtime"
                + " for the instance lock is not a folder of your own. Set XDG_RUNTIME_DIR to a folder of your own, "
                  "and start Mirabo again.";
        } else if (byTheStore) {
            // A link where the store keeps its file, which the store
            // refuses as it opens.
            ASSERT_EQ(::mkdir(store.c_str(), 0700), 0);
            ASSERT_EQ(::symlink((top / "ours/mirabo.db").c_str(), (store + "/mirabo.db").c_str()), 0);
            refusal = "Mirabo cannot start: ";
        } else {
            ASSERT_EQ(::symlink((top / "ours").c_str(), store.c_str()), 0);
            ASSERT_EQ(::lchown(store.c_str(), nobody, nobody), 0);
            refusal = "Mirabo cannot start: "
                + test::refusal(store, "the link belongs to the user nobody, who could");
        }
        // What the store makes of its own as it refuses is the store's
        // business: here only the hand-over's is.
        const auto madeOutsideTheStore = [&] {
            auto found = everythingIn(top.path());
            if (byTheStore)
                std::erase_if(found, [&](const std::string& entry) { return entry.starts_with(store + "/"); });
            return found;
        };
        const auto before = madeOutsideTheStore();

        testing::Launch launch([&](QProcessEnvironment& env) {
            testing::livesIn(env, QString::fromStdString(top.path()));
            if (!c.runtimeFolder)
                env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        });
        const QByteArray refused = QByteArray::fromStdString(refusal);
        EXPECT_TRUE(launch.waitToSay(refused)) << launch.said().toStdString();
        // The hand-over is withdrawn before the refusal shows.
        EXPECT_TRUE(launch.waitToSay("Data folder: ")) << launch.said().toStdString();
        EXPECT_EQ(madeOutsideTheStore(), before);
        launch.process().terminate();
        ASSERT_TRUE(launch.process().waitForFinished(5000));
        EXPECT_EQ(launch.process().exitCode(), 1);
        QByteArray said = launch.said();
        // Qt's own, as it starts its platform before Mirabo runs a line:
        // of a runtime folder that is not there, or not the user's.
        const QByteArray qtsOwn = !c.runtimeFolder    ? "QStandardPaths: XDG_RUNTIME_DIR not set"
            : c.refused == Refused::atTheInstanceLock ? "QStandardPaths: runtime directory '"
                                                      : "";
        if (!qtsOwn.isEmpty() && said.startsWith(qtsOwn))
            said.remove(0, said.indexOf('\n') + 1);
        EXPECT_TRUE(said.startsWith(refused)) << said.toStdString();
        EXPECT_EQ(said.count("Mirabo cannot start"), 1) << said.toStdString();
        EXPECT_EQ(madeOutsideTheStore(), before);
    }
}

// The store folder was open to another user, who left their log in it,
// built from a store of theirs. Each piece of advice, run as the start
// gives it, until the start runs: nothing of theirs reaches the store.
TEST_F(AppModelTest, FollowingTheAdviceToTheLetterNeverUsesWhatAnotherUserLeft)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    start().togglePaused();
    model.reset();
    TempDir scratch;
    std::string theirLog;
    {
        Database theirs(scratch / "mirabo.db");
        theirs.withLock([](Database& db) { db.settings().set("paused", "1"); });
        theirLog = readFile(scratch / "mirabo.db-wal");
    }
    const std::string left = databasePath() + "-wal";
    writeFile(left, theirLog);
    ASSERT_EQ(::chown(left.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(left.c_str(), 0666), 0);
    // Others (sync and _apt) have nogroup as their primary group too.
    ASSERT_EQ(::chown(dataFolder().c_str(), 0, nobody), 0);
    ASSERT_EQ(::chmod(dataFolder().c_str(), 0770), 0);

    const std::vector<std::string> said = followingTheAdvice(environment(), model);
    EXPECT_EQ(said,
        (std::vector<std::string> {
            refusal(dataFolder(),
                "the folder can be changed by other users (members of its group \"nogroup\" may write in it), who "
                "could read or replace your rules. What other users left in it is not used. Close it with: chmod "
                "g-w '"
                    + dataFolder() + "'"),
            "Mirabo will not use \"" + left
                + "\": the file belongs to the user nobody, who could read or replace your rules. It is not yours: "
                  "move it aside with: mv '"
                + left + "' '" + left + ".not-yours'",
        }));
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->paused()) << "their log reached the store";
    EXPECT_EQ(readFile(left + ".not-yours"), theirLog);
}

} // namespace
} // namespace mirabo::test
