#include "shell/SingleInstance.h"

#include "Launch.h"
#include "ShellTestSupport.h"
#include "model/AppModel.h"
#include "platform/FileOps.h"
#include "services/AppInfo.h"
#include "storage/StoreOwnerLock.h"
#include "support/PrivateMounts.h"
#include "support/Unprivileged.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirabo {
namespace {

using namespace std::chrono_literals;
using testing::Launch;

// A later start blocks while it waits for the answer, so it runs on its own
// thread while this one answers.
SingleInstance::Outcome startElsewhere(const QString& runtime, const QString& data, std::chrono::milliseconds wait)
{
    std::atomic<int> outcome { -1 };
    QThread* thread = QThread::create([&] {
        SingleInstance second(runtime, data);
        outcome = static_cast<int>(second.start(wait));
    });
    thread->start();
    const QDeadlineTimer deadline(wait + test::longestWait);
    while (!thread->isFinished()) {
        if (deadline.hasExpired()) {
            // The start still uses this frame's objects, so it can be
            // neither left behind nor waited for: the program ends here,
            // after saying why.
            ADD_FAILURE() << "a later start still waits for its answer long after its own wait of " << wait.count()
                          << " ms";
            std::abort();
        }
        QTest::qWait(10);
    }
    thread->wait();
    delete thread;
    return static_cast<SingleInstance::Outcome>(outcome.load());
}

qint64 endedProcess()
{
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    gone.waitForFinished();
    return gone.processId() != 0 ? gone.processId() : 999999;
}

void writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(testing::ensureApplication(), nullptr);
        ASSERT_TRUE(QDir().mkpath(data));
    }
    QTemporaryDir runtime;
    // A folder of the test's own: the socket's name is the same for every
    // start on one data folder, whatever its runtime folder.
    QTemporaryDir dataHome;
    const QString data = dataHome.path() + QStringLiteral("/com.velquin.mirabo");
};

TEST_F(SingleInstanceTest, ALaterStartIsAnsweredAndAsksForTheWindow)
{
    SingleInstance first(runtime.path(), data);
    ASSERT_EQ(first.start(), SingleInstance::Outcome::primary) << first.errorString().toStdString();
    QSignalSpy opened(&first, &SingleInstance::openRequested);

    EXPECT_EQ(startElsewhere(runtime.path(), data, 3s), SingleInstance::Outcome::answered);
    EXPECT_EQ(opened.count(), 1);

    // The lock is in the runtime folder, named from the data folder, so
    // another data folder is another instance.
    EXPECT_TRUE(first.lockPath().startsWith(runtime.path() + QStringLiteral("/com.velquin.mirabo-")));
    EXPECT_TRUE(testing::instanceAnswersOn(first.serverName()));
    SingleInstance other(runtime.path(), data + QStringLiteral("-other"));
    EXPECT_EQ(other.start(), SingleInstance::Outcome::primary);
}

// A start from ssh or cron has another runtime folder, or none, and a start
// may reach the data folder through a symbolic link: each still finds the
// running instance rather than starting a second one on the same data.
TEST_F(SingleInstanceTest, AStartWithAnotherRuntimeFolderOrThroughALinkIsAnswered)
{
    QTemporaryDir otherRuntime;
    QTemporaryDir links;
    const QString linkedHome = links.path() + QStringLiteral("/home");
    ASSERT_EQ(::symlink(QFile::encodeName(dataHome.path()).constData(), QFile::encodeName(linkedHome).constData()), 0);
    const QString throughLink = linkedHome + QStringLiteral("/com.velquin.mirabo");

    SingleInstance first(runtime.path(), data);
    ASSERT_EQ(first.start(), SingleInstance::Outcome::primary) << first.errorString().toStdString();
    QSignalSpy opened(&first, &SingleInstance::openRequested);

    struct Case {
        const char* what;
        QString runtimeFolder;
        QString dataFolder;
    };
    const Case cases[] = {
        { "the same runtime folder", runtime.path(), data },
        { "another runtime folder", otherRuntime.path(), data },
        { "through a link", runtime.path(), throughLink },
        { "through a link with another runtime folder", otherRuntime.path(), throughLink },
        { "written with a trailing slash", otherRuntime.path(), data + QStringLiteral("/") },
    };
    int asked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(startElsewhere(c.runtimeFolder, c.dataFolder, 3s), SingleInstance::Outcome::answered);
        EXPECT_EQ(opened.count(), ++asked);
    }
}

TEST_F(SingleInstanceTest, AHolderThatDoesNotAnswerMakesTheLaterStartGiveUp)
{
    SingleInstance first(runtime.path(), data);
    ASSERT_EQ(first.start(), SingleInstance::Outcome::primary);
    // This thread does not run its event loop while the second one waits.
    SingleInstance second(runtime.path(), data);
    EXPECT_EQ(second.start(200ms), SingleInstance::Outcome::noAnswer);
    EXPECT_TRUE(second.errorString().contains(QStringLiteral("did not answer")));
}

// A kill while the lock file is made, or a power cut, leaves a lock file
// that nobody holds, with any contents: it never stands in the way.
TEST_F(SingleInstanceTest, ALockFileThatNobodyHoldsIsTakenOver)
{
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const QByteArray liveButNotOurs = QByteArray::number(::getppid());
    struct Case {
        const char* what;
        QByteArray contents;
    };
    const Case cases[] = {
        { "empty", {} },
        { "an ended process", QByteArray::number(endedProcess()) + "\n" + host + "\nmirabo\n" },
        { "a live process that holds nothing", liveButNotOurs + "\n" + host + "\nmirabo\n" },
        { "unreadable", "\x01\x02 garbage" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SingleInstance first(runtime.path(), data);
        writeFile(first.lockPath(), c.contents);
        ASSERT_EQ(first.start(200ms), SingleInstance::Outcome::primary) << first.errorString().toStdString();
        EXPECT_EQ(startElsewhere(runtime.path(), data, 3s), SingleInstance::Outcome::answered);
    }
}

TEST_F(SingleInstanceTest, ARequestFromSomethingElseOpensNothing)
{
    SingleInstance first(runtime.path(), data);
    ASSERT_EQ(first.start(), SingleInstance::Outcome::primary);
    QSignalSpy opened(&first, &SingleInstance::openRequested);
    QLocalSocket socket;
    socket.connectToServer(first.serverName());
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write("quit\n");
    socket.flush();
    ASSERT_TRUE(testing::waitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(opened.count(), 0);
}

constexpr uid_t otherUser = 65534;

// A lock file left by another user (as after `sudo mirabo`) is made anew,
// whether the start may read it or not: a lock of another user's is never
// used. The start gives up root's rights, so that permission bits mean to it
// what they mean to an ordinary user.
TEST_F(SingleInstanceTest, AnotherUsersLockFileIsMadeAnewWhetherReadableOrNot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can leave a file owned by another user";
    for (const mode_t mode : { 0644, 0600 }) {
        SCOPED_TRACE(mode);
        SingleInstance first(runtime.path(), data);
        const QByteArray lock = QFile::encodeName(first.lockPath());
        writeFile(first.lockPath(), QByteArray::number(endedProcess()));
        ASSERT_EQ(::chown(lock.constData(), otherUser, otherUser), 0);
        ASSERT_EQ(::chmod(lock.constData(), mode), 0);
        SingleInstance::Outcome outcome {};
        test::runAsOrdinaryUser([&] { outcome = first.start(200ms); });
        EXPECT_EQ(outcome, SingleInstance::Outcome::primary) << first.errorString().toStdString();
        struct stat status { };
        ASSERT_EQ(::stat(lock.constData(), &status), 0);
        EXPECT_EQ(status.st_uid, ::getuid());
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
}

// A name in the abstract namespace that anyone could work out from the
// user's number and the data folder.
std::string guessableName(const QString& dataFolder)
{
    const QByteArray canonical
        = QByteArray::fromStdString(fileops::resolvedPath(QFile::encodeName(dataFolder).toStdString()));
    const QByteArray key = QByteArray::number(::geteuid()) + '\0' + canonical;
    return std::string(AppInfo::applicationId) + '-'
        + QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32).toStdString();
}

void openToOthers(const QString& folder)
{
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
}

struct stat statusOf(const QString& path)
{
    struct stat status { };
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status;
}

// Another user who binds every name Mirabo could answer on, makes or fills
// its socket's folder where they can, and holds its lock in a runtime folder
// that was left open to all, never keeps Mirabo from starting. Where the
// socket's folder is the user's, a later start is handed over, and nothing
// of the other user's is used or connected to; where it is not, Mirabo goes
// without the hand-over and says why, and a later start is told that it
// runs.
TEST_F(SingleInstanceTest, AnotherUserInTheWayNeverStopsAStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start a process of another user";
    QTemporaryDir otherRuntime;
    QTemporaryDir ours;
    // Deeper than a socket's address can name.
    const QString deepData = dataHome.path() + QStringLiteral("/%1/%1/com.velquin.mirabo").arg(QString(60, u'd'));
    ASSERT_TRUE(QDir().mkpath(deepData));
    ASSERT_GT(QFile::encodeName(SingleInstance(runtime.path(), deepData).serverName()).size(), 108);
    const auto leaveOpen = [](const QByteArray& folder) {
        ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
        ASSERT_EQ(::chmod(folder.constData(), 0777), 0);
    };
    const auto nothing = [](const QByteArray&) {};
    struct Case {
        const char* what;
        QString dataFolder;
        std::function<void(const QByteArray& folder)> prepare;
        bool handsOver;
        mode_t runtimeMode = 0700;
        // After the other user has taken what they could.
        std::function<void(const QByteArray& folder)> then = [](const QByteArray&) {};
    };
    const Case cases[] = {
        { "a data home closed to others", data, nothing, true },
        { "a deep data home closed to others", deepData, nothing, true },
        { "a runtime folder open to all", data, nothing, true, 0777 },
        { "a runtime folder open to all with the sticky bit", data, nothing, true, 01777 },
        { "its folder made first by the other user", data, [&](const QByteArray&) { openToOthers(dataHome.path()); },
            false },
        { "a folder of ours left open where nobody else could reach", data, leaveOpen, true },
        { "a folder of ours open to others", data,
            [&](const QByteArray& folder) {
                openToOthers(dataHome.path());
                leaveOpen(folder);
            },
            true },
        { "a folder of ours closed again with the other user's socket and lock inside", data,
            [&](const QByteArray& folder) {
                openToOthers(dataHome.path());
                leaveOpen(folder);
            },
            true, 0700, [](const QByteArray& folder) { ASSERT_EQ(::chmod(folder.constData(), 0700), 0); } },
        { "a link to a folder of ours", data,
            [&](const QByteArray& folder) {
                openToOthers(dataHome.path());
                ASSERT_EQ(::symlink(QFile::encodeName(ours.path()).constData(), folder.constData()), 0);
            },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = SingleInstance(runtime.path(), c.dataFolder).socketFolder();
        const QByteArray folderPath = QFile::encodeName(folder);
        ::unlink(folderPath.constData());
        QDir(folder).removeRecursively();
        ASSERT_EQ(::chmod(QFile::encodeName(dataHome.path()).constData(), 0700), 0);
        const QString lockPath = SingleInstance(runtime.path(), c.dataFolder).lockPath();
        ::unlink(QFile::encodeName(lockPath).constData());
        ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), c.runtimeMode), 0);
        c.prepare(folderPath);
        test::AnotherUsersProcess other(
            guessableName(c.dataFolder), folderPath.toStdString(), QFile::encodeName(lockPath).toStdString());
        ASSERT_TRUE(other.holds().name);
        ASSERT_EQ(other.holds().otherLock, c.runtimeMode != 0700);
        c.then(folderPath);
        // A data home that others may write in keeps Mirabo from starting at
        // all; what they put in it while it was open stays.
        ASSERT_EQ(::chmod(QFile::encodeName(dataHome.path()).constData(), 0700), 0);

        SingleInstance first(runtime.path(), c.dataFolder);
        ASSERT_EQ(first.start(200ms), SingleInstance::Outcome::primary) << first.errorString().toStdString();
        if (c.handsOver) {
            EXPECT_FALSE(other.holds().folder);
            EXPECT_TRUE(first.errorString().isEmpty()) << first.errorString().toStdString();
            QSignalSpy opened(&first, &SingleInstance::openRequested);
            EXPECT_EQ(startElsewhere(runtime.path(), c.dataFolder, 3s), SingleInstance::Outcome::answered);
            EXPECT_EQ(startElsewhere(otherRuntime.path(), c.dataFolder, 3s), SingleInstance::Outcome::answered);
            EXPECT_EQ(opened.count(), 2);
            EXPECT_EQ(statusOf(runtime.path()).st_mode & 07777, 0700u);
            EXPECT_EQ(statusOf(folder).st_mode & 07777, 0700u);
            for (const QString& file : { lockPath, folder + QStringLiteral("/lock"), first.serverName() })
                EXPECT_EQ(statusOf(file).st_uid, ::getuid()) << file.toStdString();
        } else {
            EXPECT_TRUE(first.errorString().contains(folder)) << first.errorString().toStdString();
            SingleInstance later(runtime.path(), c.dataFolder);
            EXPECT_EQ(later.start(200ms), SingleInstance::Outcome::noAnswer);
            EXPECT_TRUE(
                later.errorString().startsWith(QStringLiteral("Mirabo is already running for this data folder")))
                << later.errorString().toStdString();
            EXPECT_TRUE(later.errorString().contains(folder));
        }
        EXPECT_EQ(other.connectionsTaken(), 0);
    }
}

// The same for the program itself, as the user starts it: it runs on its
// store, and a later start is handed over, also past the other user's lock
// in a runtime folder that was open to all; where the socket's folder is in
// the other user's reach, a later start opens no second writer and says why.
TEST_F(SingleInstanceTest, TheProgramRunsOnItsStoreWhileAnotherUserIsInTheWay)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start a process of another user";
    const auto keepStderr = [](QProcessEnvironment&) {};
    struct Case {
        const char* what;
        bool dataHomeOpen;
        bool runtimeOpen;
    };
    const Case cases[] = {
        { "a data home closed to others", false, false },
        { "a data home that was open to others", true, false },
        { "a runtime folder open to all", false, true },
    };
    for (const auto& [what, dataHomeOpen, runtimeOpen] : cases) {
        SCOPED_TRACE(what);
        testing::TemporaryXdg xdg;
        const QString dataFolder = xdg.data() + u'/' + QLatin1String(AppModel::dataFolderName);
        const QString storeLock = QString::fromStdString(
            StoreOwnerLock::lockPath(QFile::encodeName(dataFolder).toStdString() + "/mirabo.db"));
        if (dataHomeOpen || runtimeOpen) {
            ASSERT_EQ(::chmod(QFile::encodeName(xdg.root()).constData(), 0711), 0);
        }
        if (dataHomeOpen)
            openToOthers(xdg.data());
        if (runtimeOpen)
            openToOthers(xdg.runtime());
        const SingleInstance names(xdg.runtime(), dataFolder);
        test::AnotherUsersProcess other(guessableName(dataFolder),
            QFile::encodeName(names.socketFolder()).toStdString(), QFile::encodeName(names.lockPath()).toStdString());
        ASSERT_TRUE(other.holds().name);
        ASSERT_EQ(other.holds().socket, dataHomeOpen);
        ASSERT_EQ(other.holds().otherLock, runtimeOpen);
        // As above: what the other user made stays, the data home is closed.
        ASSERT_EQ(::chmod(QFile::encodeName(xdg.data()).constData(), 0700), 0);

        Launch first(keepStderr);
        ASSERT_TRUE(first.process().waitForStarted());
        const QByteArray pid = QByteArray::number(first.process().processId());
        // The store's lock names its holder once taken.
        ASSERT_TRUE(testing::waitForWork([&] {
            QFile lock(storeLock);
            return lock.open(QIODevice::ReadOnly) && lock.readAll() == pid + '\n';
        })) << first.said().toStdString();
        if (!dataHomeOpen) {
            Launch second;
            ASSERT_TRUE(testing::waitForEnd(second.process()));
            EXPECT_EQ(second.process().exitCode(), 0);
        } else {
            EXPECT_TRUE(first.waitToSay("cannot ask this one to open its window")) << first.said().toStdString();
            Launch second(keepStderr);
            EXPECT_TRUE(second.waitToSay("Mirabo is already running for this data folder"))
                << second.said().toStdString();
            QTemporaryDir otherRuntime;
            Launch third(
                [&](QProcessEnvironment& env) { env.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime.path()); });
            EXPECT_TRUE(third.waitToSay("Mirabo is already using this data folder (process " + pid + ")"))
                << third.said().toStdString();
        }
        QTest::qWait(500);
        EXPECT_TRUE(first.running());
        QFile lock(storeLock);
        ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
        EXPECT_EQ(lock.readAll(), pid + '\n');
        EXPECT_EQ(statusOf(xdg.runtime()).st_mode & 07777, 0700u);
        EXPECT_EQ(other.connectionsTaken(), 0);
    }
}

// Where the socket cannot be made (here the data home's file system has no
// inode left), only the hand-over is lost: the log says the real reason, and
// the socket's lock goes, so a start with another runtime folder can answer
// in this one's place once the socket can be had.
TEST_F(SingleInstanceTest, AFailedListenSaysWhyAndLeavesTheSocketToALaterStart)
{
    QTemporaryDir otherRuntime;
    const QByteArray home = QFile::encodeName(dataHome.path());
    const auto unavailable = test::inPrivateMounts([&] {
        test::mounts::tmpfs(home.toStdString(), "size=1m,nr_inodes=64,mode=0700");
        // A first start, ended again, leaves the socket's folder and lock;
        // then every inode left is taken.
        {
            SingleInstance maker(runtime.path(), data);
            ASSERT_EQ(maker.start(200ms), SingleInstance::Outcome::primary) << maker.errorString().toStdString();
        }
        std::vector<QByteArray> fillers;
        for (;;) {
            const QByteArray filler = home + "/filler-" + QByteArray::number(fillers.size());
            const UniqueFd made(::open(filler.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (!made.valid()) {
                ASSERT_EQ(errno, ENOSPC);
                break;
            }
            fillers.push_back(filler);
        }

        SingleInstance first(runtime.path(), data);
        ASSERT_EQ(first.start(200ms), SingleInstance::Outcome::primary) << first.errorString().toStdString();
        EXPECT_EQ(first.errorString().toStdString(),
            QStringLiteral("Later starts of Mirabo on this data folder cannot ask this one to open its window. "
                           "Could not listen on %1: %2")
                .arg(first.serverName(), QString::fromLocal8Bit(std::strerror(ENOSPC)))
                .toStdString());

        ASSERT_FALSE(fillers.empty());
        ASSERT_EQ(::unlink(fillers.back().constData()), 0);
        SingleInstance later(otherRuntime.path(), data);
        EXPECT_EQ(later.start(200ms), SingleInstance::Outcome::primary);
        EXPECT_TRUE(later.errorString().isEmpty()) << later.errorString().toStdString();
        EXPECT_TRUE(testing::instanceAnswersOn(later.serverName()));
    });
    if (unavailable)
        GTEST_SKIP() << *unavailable;
}

TEST_F(SingleInstanceTest, ReleasingLetsALaterStartTakeOver)
{
    SingleInstance first(runtime.path(), data);
    ASSERT_EQ(first.start(), SingleInstance::Outcome::primary);
    first.release();
    EXPECT_FALSE(testing::instanceAnswersOn(first.serverName()));
    SingleInstance second(runtime.path(), data);
    EXPECT_EQ(second.start(), SingleInstance::Outcome::primary) << second.errorString().toStdString();
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderTheLockGoesToAPrivateFolderInTheCache)
{
    QTemporaryDir cache;
    testing::ScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    testing::ScopedEnv runtimeHome("XDG_RUNTIME_DIR", "");
    qunsetenv("XDG_RUNTIME_DIR");
    const QString folder = SingleInstance::defaultRuntimeFolder();
    EXPECT_EQ(folder, cache.path() + QStringLiteral("/mirabo/instance"));
    const QByteArray path = QFile::encodeName(folder);
    struct stat status { };

    struct Case {
        const char* what;
        std::function<void()> prepare;
        bool starts;
    };
    const Case cases[] = {
        { "made afresh", [] {}, true },
        { "ours but open to others",
            [&] {
                ::mkdir(path.constData(), 0777);
                ::chmod(path.constData(), 0777);
            },
            true },
        { "made first by another user",
            [&] {
                ::mkdir(path.constData(), 0777);
                [[maybe_unused]] const int changed = ::chown(path.constData(), otherUser, otherUser);
            },
            false },
        { "a link to a folder of ours",
            [&] {
                [[maybe_unused]] const int linked
                    = ::symlink(QFile::encodeName(cache.path()).constData(), path.constData());
            },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder).removeRecursively();
        ::unlink(path.constData());
        QDir().mkpath(cache.path() + QStringLiteral("/mirabo"));
        c.prepare();
        if (std::string(c.what) == "made first by another user" && ::geteuid() != 0)
            continue;
        SingleInstance instance(folder, data);
        const SingleInstance::Outcome outcome = instance.start(200ms);
        if (c.starts) {
            EXPECT_EQ(outcome, SingleInstance::Outcome::primary) << instance.errorString().toStdString();
            ASSERT_EQ(::lstat(path.constData(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0700u);
        } else {
            EXPECT_EQ(outcome, SingleInstance::Outcome::failed);
            EXPECT_TRUE(instance.errorString().contains(folder)) << instance.errorString().toStdString();
        }
    }
}

// A folder for the instance lock that is another user's, or in their reach,
// is never used, with XDG_RUNTIME_DIR or without it (the cache's), root
// included: the start is refused with advice that asks nobody to remove or
// change what is another user's, and following it to the letter, command
// after command, lets the user start. Their folders stay as they were.
TEST_F(SingleInstanceTest, AnotherUsersFolderForTheLockIsNeverUsedAndTheAdviceLetsTheUserStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    QTemporaryDir cache;
    const QString mirabo = cache.path() + QStringLiteral("/mirabo");
    const QString instance = mirabo + QStringLiteral("/instance");
    const QString theirRuntime = cache.path() + QStringLiteral("/their-runtime");
    const auto folder = [](const QString& path, mode_t mode, uid_t owner) {
        const QByteArray name = QFile::encodeName(path);
        ASSERT_EQ(::mkdir(name.constData(), 0700), 0) << name.toStdString();
        ASSERT_EQ(::chown(name.constData(), owner, owner), 0);
        ASSERT_EQ(::chmod(name.constData(), mode), 0);
    };
    const QString elsewhere = QStringLiteral(" Set XDG_RUNTIME_DIR to a folder of your own, and start Mirabo again.");
    const auto notOwn = [&](const QString& path) {
        return QStringLiteral("The folder %1 for the instance lock is not a folder of your own.").arg(path) + elsewhere;
    };
    struct Case {
        const char* what;
        QString runtime; // XDG_RUNTIME_DIR, or none for the cache's
        std::function<void()> prepare;
        QStringList said;
        QString theirs; // to be left as it was
    };
    const Case cases[] = {
        { "their cache folder, open to all", {}, [&] { folder(mirabo, 0777, otherUser); },
            { QStringLiteral("Mirabo will not keep its instance lock in \"%1\": the folder belongs to the user "
                             "nobody, who could stop it from starting. Use a folder of your own.")
                    .arg(mirabo)
                + elsewhere },
            mirabo },
        { "their swap of the instance folder", {},
            [&] {
                folder(mirabo, 0700, 0);
                folder(instance, 0700, otherUser);
            },
            { notOwn(instance) }, instance },
        { "the cache folder of one's own open to all, with their instance folder", {},
            [&] {
                folder(mirabo, 0777, 0);
                folder(instance, 0777, otherUser);
            },
            { QStringLiteral("Mirabo will not keep its instance lock in \"%1\": the folder can be changed by other "
                             "users (anyone may write in it), who could stop it from starting. What other users left "
                             "in it is not used. Close it with: chmod o-w '%1'")
                    .arg(mirabo),
                notOwn(instance) },
            instance },
        { "root with another user's runtime folder", theirRuntime, [&] { folder(theirRuntime, 0700, otherUser); },
            { notOwn(theirRuntime) }, theirRuntime },
    };
    testing::ScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& made : { theirRuntime, mirabo }) {
            QDir(made).removeRecursively();
            ::rmdir(QFile::encodeName(made).constData());
        }
        c.prepare();
        const auto theirsNow = [&] {
            const struct stat status = statusOf(c.theirs);
            return std::to_string(status.st_uid) + " " + std::to_string(status.st_mode) + " "
                + QDir(c.theirs)
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                      .join(u' ')
                      .toStdString();
        };
        const auto theirsBefore = theirsNow();
        QTemporaryDir own;
        QString runtime = c.runtime;
        QStringList said;
        for (int attempt = 0; attempt < 4; ++attempt) {
            testing::ScopedEnv runtimeHome("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
            if (runtime.isEmpty())
                qunsetenv("XDG_RUNTIME_DIR");
            SingleInstance instance(SingleInstance::defaultRuntimeFolder(), data);
            if (instance.start(200ms) == SingleInstance::Outcome::primary)
                break;
            said.push_back(instance.errorString());
            instance.withdraw();
            if (said.back().endsWith(elsewhere)) {
                runtime = own.path();
                continue;
            }
            const QByteArray command = said.back().mid(said.back().lastIndexOf(QStringLiteral("with: ")) + 6).toUtf8();
            ASSERT_EQ(std::system(command.constData()), 0) << command.toStdString();
        }
        EXPECT_EQ(said, c.said);
        EXPECT_EQ(runtime, own.path()) << "the start ran";
        EXPECT_EQ(theirsNow(), theirsBefore);
    }
}

// A lock file that is not the user's alone is never locked or written,
// however it came there: one found readable by others (a backup put back
// as 0644), whom its shared lock then kept from every start, or another
// name (a hard link) of a file of a team the user is in. It is made anew,
// the user's alone, and the team's file keeps what it holds and its mode.
TEST_F(SingleInstanceTest, ALockFileThatIsNotTheUsersAloneIsMadeAnew)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start a process of another user";
    QTemporaryDir team;
    const QString report = team.path() + QStringLiteral("/report.txt");
    enum class Kind { readable, linked };
    for (const Kind kind : { Kind::readable, Kind::linked }) {
        SCOPED_TRACE(kind == Kind::readable ? "readable, held by another user" : "another name of a team's file");
        SingleInstance first(runtime.path(), data);
        const QByteArray lock = QFile::encodeName(first.lockPath());
        ::unlink(lock.constData());
        ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0755), 0);
        std::unique_ptr<test::AnotherUsersSharedLock> theirs;
        if (kind == Kind::readable) {
            writeFile(first.lockPath(), "20377\n");
            ASSERT_EQ(::chmod(lock.constData(), 0644), 0);
            theirs = std::make_unique<test::AnotherUsersSharedLock>(lock.toStdString());
            ASSERT_TRUE(theirs->held());
        } else {
            writeFile(report, "the team's report");
            ASSERT_EQ(::chown(QFile::encodeName(report).constData(), 0, otherUser), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(report).constData(), 0660), 0);
            ASSERT_EQ(::link(QFile::encodeName(report).constData(), lock.constData()), 0);
        }
        EXPECT_EQ(first.start(200ms), SingleInstance::Outcome::primary) << first.errorString().toStdString();
        const struct stat made = statusOf(first.lockPath());
        EXPECT_EQ(made.st_mode & 07777, 0600u);
        EXPECT_EQ(made.st_nlink, 1u);
        if (kind == Kind::linked) {
            QFile file(report);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), "the team's report");
            EXPECT_EQ(statusOf(report).st_mode & 07777, 0660u);
        }
    }
}

// Folders of `user`'s own below a folder of root's that anyone may enter,
// as a home folder is below /home: "user", with the home folder in it, for
// the start's own folders (testing::livesIn).
QString usersFolderIn(const QTemporaryDir& top, uid_t user)
{
    const QString folder = top.path() + QStringLiteral("/user");
    EXPECT_EQ(::chmod(QFile::encodeName(top.path()).constData(), 0755), 0);
    for (const QString& own : { folder, folder + QStringLiteral("/home") }) {
        const QByteArray path = QFile::encodeName(own);
        EXPECT_EQ(::mkdir(path.constData(), 0700), 0) << path.toStdString();
        EXPECT_EQ(::chown(path.constData(), user, user), 0) << path.toStdString();
    }
    return folder;
}

// Whether the store in `dataFolder` is held by `launch`, as it is once the
// start has opened it: its lock names its holder.
bool holdsStore(Launch& launch, const QString& dataFolder)
{
    QFile lock(QString::fromStdString(
        StoreOwnerLock::lockPath(QFile::encodeName(dataFolder).toStdString() + "/mirabo.db")));
    return lock.open(QIODevice::ReadOnly)
        && lock.readAll() == QByteArray::number(launch.process().processId()) + '\n';
}

// Starts Mirabo on `dataFolder` twice, with `environment`, as the user who
// is not root and with `mask` as the umask: the first runs on its store,
// and the second is answered and ends at once, as it does only once the
// first has said it opens its window. Only what waits by itself is used,
// so that it serves on a thread without an event loop too.
void expectASecondStartAnswered(
    const std::function<void(QProcessEnvironment&)>& environment, const QString& dataFolder, mode_t mask = 022)
{
    Launch first(environment, testing::asUser(otherUser, mask));
    ASSERT_TRUE(first.process().waitForStarted());
    const QDeadlineTimer opened(10000);
    while (!holdsStore(first, dataFolder) && !opened.hasExpired())
        QThread::msleep(20);
    ASSERT_TRUE(holdsStore(first, dataFolder)) << first.said().toStdString();

    Launch second(environment, testing::asUser(otherUser, mask));
    ASSERT_TRUE(second.process().waitForFinished(10000)) << second.said().toStdString();
    EXPECT_EQ(second.process().exitCode(), 0) << second.said().toStdString();
    EXPECT_EQ(first.process().state(), QProcess::Running) << first.said().toStdString();
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The hand-over goes where the user may always make a folder, and a second
// start brings the window back: for a data folder that is a link to
// the top of a disk of the user's own, mounted in a folder of root's as
// /mnt is, beside the link, never beside the disk in root's folder; for a
// data folder in a data home of root's, in the runtime folder. Both starts
// are a user's who is not root, whom root's folders keep out.
TEST_F(SingleInstanceTest, TheHandOverGoesWhereTheUserMayMakeIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can mount a disk and start as another user";
    struct Case {
        const char* what;
        bool linkedToDisk;
    };
    const Case cases[] = {
        { "a data folder linked to the top of a disk", true },
        { "a data folder in a data home of root's", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir top;
        const QString user = usersFolderIn(top, otherUser);
        const QString mountBase = top.path() + QStringLiteral("/mnt");
        const QString disk = mountBase + QStringLiteral("/x");
        ASSERT_TRUE(QDir().mkpath(disk));
        ASSERT_EQ(::chmod(QFile::encodeName(mountBase).constData(), 0755), 0);
        const QString dataHome = user + QStringLiteral("/data");
        const QString dataFolder = dataHome + u'/' + QLatin1String(AppModel::dataFolderName);
        const QString runtime = user + QStringLiteral("/runtime");
        for (const QString& own : { dataHome, runtime }) {
            ASSERT_EQ(::mkdir(QFile::encodeName(own).constData(), 0700), 0);
            ASSERT_EQ(::chown(QFile::encodeName(own).constData(), otherUser, otherUser), 0);
        }
        if (c.linkedToDisk) {
            ASSERT_EQ(::symlink(QFile::encodeName(disk).constData(), QFile::encodeName(dataFolder).constData()), 0);
            ASSERT_EQ(::lchown(QFile::encodeName(dataFolder).constData(), otherUser, otherUser), 0);
        } else {
            ASSERT_EQ(::chown(QFile::encodeName(dataHome).constData(), 0, 0), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(dataHome).constData(), 0755), 0);
            ASSERT_EQ(::mkdir(QFile::encodeName(dataFolder).constData(), 0700), 0);
            ASSERT_EQ(::chown(QFile::encodeName(dataFolder).constData(), otherUser, otherUser), 0);
        }
        const auto environment = [&](QProcessEnvironment& env) { testing::livesIn(env, user); };

        const auto unavailable = test::inPrivateMounts([&] {
            test::mounts::tmpfs(QFile::encodeName(disk).toStdString(), "size=8m,mode=0700,uid=65534,gid=65534");
            expectASecondStartAnswered(environment, dataFolder);
            EXPECT_EQ(entriesOf(mountBase), QStringList { QStringLiteral("x") });
            const QStringList handOver = entriesOf(runtime).filter(QStringLiteral(".instance"));
            if (c.linkedToDisk) {
                EXPECT_TRUE(entriesOf(dataHome).contains(QStringLiteral(".com.velquin.mirabo.instance")));
                EXPECT_EQ(handOver, QStringList {});
            } else {
                EXPECT_EQ(entriesOf(dataHome), QStringList { QLatin1String(AppModel::dataFolderName) });
                EXPECT_EQ(handOver.size(), 1) << handOver.join(u' ').toStdString();
            }
        });
        if (unavailable)
            GTEST_SKIP() << *unavailable;
    }
}

// Under umask 0277 a plain mkdir would make the folders for the hand-over
// 0500, and the start could not make its lock in them: each is 0700, so the
// first start runs and a second is answered, with XDG_RUNTIME_DIR or
// without it (its folder is then in the cache). As a user who is not root,
// to whom a folder's mode means what it says.
TEST_F(SingleInstanceTest, UnderUmask0277BothStartsWork)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start as another user";
    struct Case {
        const char* what;
        bool runtimeFolder;
    };
    const Case cases[] = {
        { "with XDG_RUNTIME_DIR, a folder still to make", true },
        { "without XDG_RUNTIME_DIR", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir top;
        const QString user = usersFolderIn(top, otherUser);
        const QString dataFolder = user + QStringLiteral("/data/") + QLatin1String(AppModel::dataFolderName);
        const auto environment = [&](QProcessEnvironment& env) {
            testing::livesIn(env, user);
            if (!c.runtimeFolder)
                env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        };
        expectASecondStartAnswered(environment, dataFolder, 0277);
        const QString runtime
            = c.runtimeFolder ? user + QStringLiteral("/runtime") : user + QStringLiteral("/cache/mirabo/instance");
        for (const QString& made : { runtime, user + QStringLiteral("/data/.com.velquin.mirabo.instance") })
            EXPECT_EQ(statusOf(made).st_mode & 07777, 0700u) << made.toStdString();
    }
}

TEST_F(SingleInstanceTest, NoRuntimeFolderFails)
{
    SingleInstance instance(QString(), data);
    EXPECT_EQ(instance.start(), SingleInstance::Outcome::failed);
    EXPECT_FALSE(instance.errorString().isEmpty());
}

} // namespace
} // namespace mirabo
