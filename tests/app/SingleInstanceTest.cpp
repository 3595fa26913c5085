#include "shell/SingleInstance.h"

#include "ShellTestSupport.h"
#include "support/Unprivileged.h"

#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

namespace mirabo {
namespace {

using namespace std::chrono_literals;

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
    while (!thread->isFinished())
        QTest::qWait(10);
    thread->wait();
    delete thread;
    return static_cast<SingleInstance::Outcome>(outcome.load());
}

// A lock file as a Mirabo of process `pid` leaves it.
void writeLockOf(const QString& lockPath, qint64 pid)
{
    QByteArray contents;
    {
        QLockFile probe(lockPath);
        ASSERT_TRUE(probe.tryLock(0));
        QFile file(lockPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        contents = file.readAll();
        probe.unlock();
    }
    QFile file(lockPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(pid) + contents.mid(contents.indexOf('\n')));
}

qint64 endedProcess()
{
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    gone.waitForFinished();
    return gone.processId() != 0 ? gone.processId() : 999999;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(testing::ensureApplication(), nullptr); }
    QTemporaryDir runtime;
    const QString data = QStringLiteral("/home/someone/.local/share/com.velquin.mirabo");
};

TEST_F(SingleInstanceTest, ALaterStartIsAnsweredAndAsksForTheWindow)
{
    SingleInstance first(runtime.path(), data);
    ASSERT_EQ(first.start(), SingleInstance::Outcome::primary) << first.errorString().toStdString();
    QSignalSpy opened(&first, &SingleInstance::openRequested);

    EXPECT_EQ(startElsewhere(runtime.path(), data, 3s), SingleInstance::Outcome::answered);
    EXPECT_EQ(opened.count(), 1);

    // The lock and socket are beside each other in the runtime folder and
    // named from the data folder, so another data folder is another instance.
    EXPECT_TRUE(first.lockPath().startsWith(runtime.path() + QStringLiteral("/com.velquin.mirabo-")));
    EXPECT_TRUE(QFile::exists(first.serverPath()));
    SingleInstance other(runtime.path(), data + QStringLiteral("-other"));
    EXPECT_EQ(other.start(), SingleInstance::Outcome::primary);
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

TEST_F(SingleInstanceTest, ADeadProcessLockIsTakenOver)
{
    SingleInstance first(runtime.path(), data);
    // A lock as a real process leaves it, naming a process that has ended.
    writeLockOf(first.lockPath(), endedProcess());
    // And the socket file it left behind.
    {
        QFile socket(first.serverPath());
        ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(first.start(), SingleInstance::Outcome::primary) << first.errorString().toStdString();
    EXPECT_EQ(startElsewhere(runtime.path(), data, 3s), SingleInstance::Outcome::answered);
}

TEST_F(SingleInstanceTest, ARequestFromSomethingElseOpensNothing)
{
    SingleInstance first(runtime.path(), data);
    ASSERT_EQ(first.start(), SingleInstance::Outcome::primary);
    QSignalSpy opened(&first, &SingleInstance::openRequested);
    QLocalSocket socket;
    socket.connectToServer(first.serverPath());
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write("quit\n");
    socket.flush();
    ASSERT_TRUE(testing::waitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(opened.count(), 0);
}

constexpr uid_t otherUser = 65534;

TEST_F(SingleInstanceTest, AnotherUsersLockOfAnEndedProcessNamesTheFileToRemove)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can leave a file owned by another user";
    SingleInstance first(runtime.path(), data);
    writeLockOf(first.lockPath(), endedProcess());
    ASSERT_EQ(::chown(QFile::encodeName(first.lockPath()).constData(), otherUser, otherUser), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(first.lockPath()).constData(), 0644), 0);
    // As a user whose own Mirabo finds root's lock after `sudo mirabo`.
    SingleInstance::Outcome outcome {};
    test::runAsOrdinaryUser([&] { outcome = first.start(200ms); });
    EXPECT_EQ(outcome, SingleInstance::Outcome::failed);
    EXPECT_TRUE(first.errorString().contains(QStringLiteral("Remove the file ") + first.lockPath()))
        << first.errorString().toStdString();

    // A live process of another user is asked, as any holder is.
    writeLockOf(first.lockPath(), 1);
    ASSERT_EQ(::chown(QFile::encodeName(first.lockPath()).constData(), otherUser, otherUser), 0);
    SingleInstance second(runtime.path(), data);
    test::runAsOrdinaryUser([&] { outcome = second.start(200ms); });
    EXPECT_EQ(outcome, SingleInstance::Outcome::noAnswer);
}

TEST_F(SingleInstanceTest, ReleasingLetsALaterStartTakeOver)
{
    SingleInstance first(runtime.path(), data);
    ASSERT_EQ(first.start(), SingleInstance::Outcome::primary);
    first.release();
    EXPECT_FALSE(QFile::exists(first.serverPath()));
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

TEST_F(SingleInstanceTest, NoRuntimeFolderFails)
{
    SingleInstance instance(QString(), data);
    EXPECT_EQ(instance.start(), SingleInstance::Outcome::failed);
    EXPECT_FALSE(instance.errorString().isEmpty());
}

} // namespace
} // namespace mirabo
