#include "app/UpdaterTestSupport.h"

#include "ShellTestSupport.h"
#include "model/AppModel.h"
#include "shell/SingleInstance.h"
#include "support/WorkProgress.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace mirabo::test {
namespace {

// Every wait of this test is on work of other programs (the tools, the
// release server, the installed version, its installer and the new version)
// that a busy machine slows down many times over: each lasts as long as that
// work goes on.
QByteArray runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!testing::waitForEnd(process) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

// A process of this machine that runs `executable`, or 0. A zombie has
// ended already.
pid_t processRunning(const std::string& executable)
{
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code gone;
        if (fs::read_symlink(entry.path() / "exe", gone).string() != executable || gone)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(") ");
        if (close != std::string::npos && line.compare(close + 2, 1, "Z") != 0)
            return static_cast<pid_t>(std::stoi(name));
    }
    return 0;
}

// Ends what still runs `executable` when the test ends, however it ends: the
// new version is started detached, as no child of the test's.
class EndsWithTheTest {
public:
    explicit EndsWithTheTest(std::string executable)
        : m_executable(std::move(executable))
    {
    }
    ~EndsWithTheTest()
    {
        const pid_t left = processRunning(m_executable);
        if (left == 0)
            return;
        ::kill(left, SIGKILL);
        if (!waitWhileProgressing(
                [&] {
                    if (processRunning(m_executable) != left)
                        return true;
                    spinFor(std::chrono::milliseconds(20));
                    return false;
                },
                [&] { return processorTimeOfTheWork({ m_executable }); }))
            ADD_FAILURE() << m_executable << " still runs (process " << left << ")";
    }
    EndsWithTheTest(const EndsWithTheTest&) = delete;
    EndsWithTheTest& operator=(const EndsWithTheTest&) = delete;

private:
    std::string m_executable;
};

// Mirabo 1.0.0 installed in a root as the desktop entry starts it, and 2.0.0
// made by the release script from this build and signed with a key of the
// test's own, offered by a loopback release server.
class UpdateEndToEnd : public UpdaterFixture {
protected:
    testing::TemporaryXdg xdg;
};

TEST_F(UpdateEndToEnd, ARunningReleaseInstallsTheNextOneQuitsAndTheNewOneStarts)
{
    // Version A: the application with its updater pointed at this test.
    fs::remove(root + "/mirabo-1.0.0/bin/mirabo");
    fs::copy_file(MIRABO_UPDATE_HARNESS, root + "/mirabo-1.0.0/bin/mirabo");
    fs::permissions(root + "/mirabo-1.0.0/bin/mirabo",
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
            | fs::perms::others_exec);

    // Version B, as a release is made.
    const QString keyPath = QString::fromStdString(temp / "release-key.pem");
    runTool(QStringLiteral("openssl"), { "genpkey", "-algorithm", "ed25519", "-out", keyPath });
    const QByteArray publicDer
        = runTool(QStringLiteral("openssl"), { "pkey", "-in", keyPath, "-pubout", "-outform", "DER" });
    ASSERT_GE(publicDer.size(), 32);
    const QString output = QString::fromStdString(temp / "dist");
    runTool(QStringLiteral("bash"),
        { MIRABO_RELEASE_SCRIPT, "--build-folder", MIRABO_BUILD_FOLDER, "--prebuilt", "--any-version", "v2.0.0",
            keyPath, output });
    const std::string archivePath = (temp / "dist/Mirabo-v2.0.0-linux-x86_64.tar.gz");
    ASSERT_TRUE(fs::is_regular_file(archivePath));
    const QByteArray archive = QByteArray::fromStdString(readFile(archivePath));
    const QByteArray signature = QByteArray::fromStdString(readFile(archivePath + ".sig"));
    ASSERT_EQ(signature.size(), 64);
    serveRelease("v2.0.0", archive, signature);
    const std::string certificate = temp / "server.pem";
    writeFile(certificate, server.certificates().value(0).toPem().toStdString());

    QProcess installed;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("MIRABO_HARNESS_FEED_URL"), server.url("/feed"));
    env.insert(QStringLiteral("MIRABO_HARNESS_PUBLIC_KEY"), QString::fromLatin1(publicDer.right(32).toHex()));
    env.insert(QStringLiteral("MIRABO_HARNESS_CA_FILE"), QString::fromStdString(certificate));
    env.insert(QStringLiteral("MIRABO_HARNESS_VERSION"), QStringLiteral("1.0.0"));
    installed.setProcessEnvironment(env);
    installed.setProcessChannelMode(QProcess::ForwardedChannels);
    const std::string newProgram = root + "/mirabo-2.0.0/bin/mirabo";
    const EndsWithTheTest newVersion(newProgram);
    installed.start(QString::fromStdString(root + "/mirabo/bin/mirabo"), {});
    ASSERT_TRUE(installed.waitForStarted());
    // The installed version, its installer and the new version work in the
    // installation's folder.
    const auto whileWorking = [&](const std::function<bool()>& done) { return testing::waitForWork(done, { parent }); };

    // Check, download, verify, unpack beside the link, then the same quit
    // as the Quit command, with the main window showing.
    ASSERT_TRUE(testing::waitForEnd(installed, { parent })) << "the installed version did not quit";
    EXPECT_EQ(installed.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(installed.exitCode(), 0);
    EXPECT_EQ(requestsFor("/download").size(), 2u);

    // The installer swaps the link once the old process has gone, removes
    // the old tree and starts the new one through the link.
    ASSERT_TRUE(whileWorking([&] { return !fs::exists(root + "/mirabo-1.0.0"); }));
    EXPECT_EQ(fs::read_symlink(root + "/mirabo"), "mirabo-2.0.0");
    EXPECT_EQ(readFile(root + "/mirabo/RELEASE"), "2.0.0\n");
    for (const char* part : { "bin/mirabo-shortcuts", "share/applications/com.velquin.mirabo.desktop",
             "share/icons/hicolor/scalable/apps/com.velquin.mirabo.svg",
             "share/icons/hicolor/256x256/apps/com.velquin.mirabo.png" }) {
        EXPECT_TRUE(fs::is_regular_file(root + "/mirabo/" + part)) << part;
    }
    pid_t started = 0;
    ASSERT_TRUE(whileWorking([&] { return (started = processRunning(newProgram)) != 0; }));
    // It runs as far as answering later starts.
    SingleInstance probe(SingleInstance::defaultRuntimeFolder(),
        xdg.data() + QStringLiteral("/") + QString::fromLatin1(AppModel::dataFolderName));
    EXPECT_TRUE(whileWorking([&] { return testing::instanceAnswersOn(probe.serverName()); }));
    ::kill(started, SIGTERM);
    EXPECT_TRUE(whileWorking([&] { return processRunning(newProgram) == 0; }));
    for (const std::string& folder : { parent, root, temp.path() })
        EXPECT_FALSE(fs::exists(folder + "/pwned")) << folder;
}

} // namespace
} // namespace mirabo::test
