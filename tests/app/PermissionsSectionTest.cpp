#include "screens/PermissionsSection.h"

#include "ShellTestSupport.h"
#include "ThemeFixture.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QProcess>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <sys/stat.h>

namespace mirabo::test {
namespace {

using testing::waitFor;

// The folder libraries as they are, recording which applications were
// tested and, when gated, holding every test's answer until released.
class ProbeBackend final : public LibraryBackend {
public:
    ProbeBackend(LibraryFolders folders, bool gated)
        : m_inner(std::move(folders))
        , m_open(!gated)
    {
    }

    void release()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    // Answers "never decided" for Photos, as a library that asks the user
    // would before its first question.
    bool photosUndecided = false;

    std::vector<std::string> tested() const
    {
        std::lock_guard lock(m_mutex);
        return m_tested;
    }

    PermissionStatus access(LibraryType type, bool launchIfNeeded) override
    {
        return m_inner.access(type, launchIfNeeded);
    }
    PermissionStatus photosAccessStatus() const override
    {
        return photosUndecided ? PermissionStatus::unknown : m_inner.photosAccessStatus();
    }
    bool isApplicationRunning(std::string_view name) const override { return m_inner.isApplicationRunning(name); }
    PermissionStatus automationAccess(std::string_view name) override
    {
        std::unique_lock lock(m_mutex);
        m_tested.emplace_back(name);
        m_changed.wait(lock, [this] { return m_open; });
        return m_inner.automationAccess(name);
    }
    bool contains(LibraryType type, const std::string& path, bool launchIfNeeded) override
    {
        return m_inner.contains(type, path, launchIfNeeded);
    }
    void removeCopies(LibraryType type, const std::string& path) override { m_inner.removeCopies(type, path); }
    void importFile(LibraryType type, const std::string& path, const std::string& collection) override
    {
        m_inner.importFile(type, path, collection);
    }

private:
    FolderLibraryBackend m_inner;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open;
    std::vector<std::string> m_tested;
};

class PermissionsTest : public ThemeTest {
protected:
    ~PermissionsTest() override
    {
        if (backend)
            backend->release();
        section.reset();
    }

    LibraryFolders folders() const { return { tmp / "Music", tmp / "Videos", tmp / "Pictures" }; }

    PermissionsSection& show(LibraryFolders libraryFolders, bool gated = false, bool photosUndecided = false)
    {
        backend = std::make_shared<ProbeBackend>(libraryFolders, gated);
        backend->photosUndecided = photosUndecided;
        section = std::make_unique<PermissionsSection>(backend, libraryFolders, theme);
        section->setUrlOpener([this](const QUrl& url) { opened.push_back(url); });
        section->show();
        return *section;
    }

    static std::vector<QString> visibleButtons(PermissionRow* row)
    {
        std::vector<QString> titles;
        for (const PermissionButton which : row->shownButtons()) {
            if (row->button(which)->isVisible())
                titles.push_back(row->button(which)->text());
        }
        return titles;
    }

    TempDir tmp;
    std::shared_ptr<ProbeBackend> backend;
    std::unique_ptr<PermissionsSection> section;
    std::vector<QUrl> opened;
};

TEST_F(PermissionsTest, AWritablePicturesFolderIsGrantedWithoutButtons)
{
    ::mkdir((tmp / "Pictures").c_str(), 0755);
    PermissionsSection& shown = show(folders());
    // Read on appearance, on the interface thread.
    EXPECT_EQ(shown.photosStatus(), PermissionStatus::granted);
    EXPECT_EQ(shown.photosRow()->badge()->text(), QStringLiteral("Granted"));
    EXPECT_EQ(shown.photosRow()->badge()->color(), theme.success());
    EXPECT_TRUE(visibleButtons(shown.photosRow()).empty());
    for (QAbstractButton* button : shown.photosRow()->findChildren<QAbstractButton*>())
        EXPECT_FALSE(button->isVisible()) << button->objectName().toStdString();
}

// A file where a folder of the path should be denies the library for
// everyone, root included, where permission bits would not.
TEST_F(PermissionsTest, APicturesPathBelowAFileIsDeniedAndOpensTheNearestFolder)
{
    writeFile(tmp / "file", "not a folder");
    LibraryFolders libraries = folders();
    libraries.photos = tmp / "file/Pictures";
    PermissionsSection& shown = show(libraries);
    EXPECT_EQ(shown.photosStatus(), PermissionStatus::denied);
    EXPECT_EQ(shown.photosRow()->badge()->text(), QStringLiteral("Denied"));
    EXPECT_EQ(shown.photosRow()->badge()->color(), theme.danger());
    EXPECT_EQ(visibleButtons(shown.photosRow()), std::vector<QString> { QStringLiteral("Open Folder") });
    shown.photosRow()->button(PermissionButton::openFolder)->click();
    EXPECT_EQ(opened, std::vector<QUrl> { folderUrl(tmp.path()) });
}

TEST_F(PermissionsTest, RequestAccessShowsTheAnswer)
{
    PermissionsSection& shown = show(folders(), false, /*photosUndecided=*/true);
    EXPECT_EQ(shown.photosStatus(), PermissionStatus::unknown);
    EXPECT_EQ(visibleButtons(shown.photosRow()), std::vector<QString> { QStringLiteral("Request Access") });
    shown.photosRow()->button(PermissionButton::requestAccess)->click();
    // The Pictures folder can be made, so access is granted.
    ASSERT_TRUE(waitFor([&] { return shown.photosStatus() == PermissionStatus::granted; }));
    EXPECT_TRUE(visibleButtons(shown.photosRow()).empty());
}

TEST_F(PermissionsTest, ANewSectionShowsNotCheckedUntilTheProbesAnswer)
{
    PermissionsSection section(std::make_shared<ProbeBackend>(folders(), false), folders(), theme);
    for (PermissionRow* row : { section.photosRow(), section.musicRow(), section.tvRow() }) {
        EXPECT_EQ(row->badge()->text(), QStringLiteral("Not checked"));
        EXPECT_EQ(row->badge()->color(), theme.standard(StandardColor::orange));
    }
    EXPECT_EQ(section.tvRow()->shownButtons(), std::vector<PermissionButton> { PermissionButton::checkAccess });
    EXPECT_EQ(section.tvRow()->button(PermissionButton::checkAccess)->toolTip(),
        QStringLiteral("Talks to TV to verify automation access — launches it if it isn't already running."));
}

TEST_F(PermissionsTest, OnlyARunningApplicationIsTestedOnAppearance)
{
    const std::string music = tmp / "Music-program/Music";
    std::filesystem::create_directories(tmp / "Music-program");
    std::filesystem::copy_file("/bin/sleep", music);
    QProcess running;
    running.start(QString::fromStdString(music), { QStringLiteral("30") });
    ASSERT_TRUE(running.waitForStarted());

    PermissionsSection& shown = show(folders());
    ASSERT_TRUE(waitFor([&] { return shown.musicStatus() == PermissionStatus::granted; }));
    EXPECT_FALSE(shown.isCheckingMusic());
    EXPECT_EQ(shown.musicRow()->badge()->text(), QStringLiteral("Granted"));
    EXPECT_TRUE(visibleButtons(shown.musicRow()).empty());
    // TV is not running: testing it could start it.
    QTest::qWait(100);
    EXPECT_EQ(shown.tvStatus(), PermissionStatus::unknown);
    EXPECT_EQ(backend->tested(), std::vector<std::string> { "Music" });
    running.kill();
    running.waitForFinished();
}

TEST_F(PermissionsTest, CheckAccessIsDisabledAndBusyUntilTheAnswerArrives)
{
    PermissionsSection& shown = show(folders(), /*gated=*/true);
    PermissionRow* tv = shown.tvRow();
    QAbstractButton* check = tv->button(PermissionButton::checkAccess);
    ASSERT_TRUE(check->isVisible());
    check->click();
    EXPECT_TRUE(shown.isCheckingTV());
    EXPECT_FALSE(check->isEnabled());
    EXPECT_TRUE(tv->busyIndicator()->isVisible());
    EXPECT_FALSE(tv->badge()->isVisible());
    // The other row is not held up.
    EXPECT_FALSE(shown.musicRow()->busyIndicator()->isVisible());
    ASSERT_TRUE(waitFor([&] { return backend->tested() == std::vector<std::string> { "TV" }; }));
    QTest::qWait(50);
    EXPECT_TRUE(shown.isCheckingTV());

    backend->release();
    ASSERT_TRUE(waitFor([&] { return !shown.isCheckingTV(); }));
    EXPECT_EQ(shown.tvStatus(), PermissionStatus::granted);
    EXPECT_FALSE(tv->busyIndicator()->isVisible());
    EXPECT_TRUE(tv->badge()->isVisible());
    EXPECT_EQ(tv->badge()->text(), QStringLiteral("Granted"));
    EXPECT_TRUE(visibleButtons(tv).empty());
}

TEST_F(PermissionsTest, AnAnswerForAClosedSectionIsDropped)
{
    PermissionsSection& shown = show(folders(), /*gated=*/true);
    shown.tvRow()->button(PermissionButton::checkAccess)->click();
    ASSERT_TRUE(waitFor([&] { return !backend->tested().empty(); }));
    section.reset();
    backend->release();
    // The queued answer finds no section and does nothing.
    QTest::qWait(100);
}

} // namespace
} // namespace mirabo::test
