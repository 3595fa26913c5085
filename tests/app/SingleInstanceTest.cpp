#include "shell/SingleInstance.h"

#include "ShellTestSupport.h"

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
    const QString lockPath = first.lockPath();
    // A lock as a real process leaves it, naming a process that has ended.
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    ASSERT_TRUE(gone.waitForFinished());
    const qint64 deadPid = gone.processId() != 0 ? gone.processId() : 999999;
    QByteArray contents;
    {
        QLockFile probe(lockPath);
        ASSERT_TRUE(probe.tryLock(0));
        QFile file(lockPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        contents = file.readAll();
        probe.unlock();
    }
    contents = QByteArray::number(deadPid) + contents.mid(contents.indexOf('\n'));
    {
        QFile file(lockPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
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

TEST_F(SingleInstanceTest, NoRuntimeFolderFails)
{
    SingleInstance instance(QString(), data);
    EXPECT_EQ(instance.start(), SingleInstance::Outcome::failed);
    EXPECT_FALSE(instance.errorString().isEmpty());
}

} // namespace
} // namespace mirabo
