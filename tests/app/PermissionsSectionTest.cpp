/*
 * Tests how PermissionsSection shows access to the Photos, Music and TV libraries: badge text and
 * colour, visible buttons, and what a click does. The fixture's show() builds a section over a
 * ProbeBackend, which passes calls on to a real FolderLibraryBackend working in a temporary
 * folder. The files and folders a test creates there therefore decide the status. The probe can
 * also hold back the answer to an access request, which lets a test close the section while a
 * request is under way.
 */
#include "screens/PermissionsSection.h"

#include "ShellTestSupport.h"
#include "ThemeFixture.h"
#include "support/TempDir.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <sys/stat.h>

namespace mirabo::test {
namespace {

using testing::waitFor;

// The folder libraries as they are, recording which libraries were asked
// for and, when gated, holding every request's answer until released.
class ProbeBackend final : public LibraryBackend {
public:
    ProbeBackend(LibraryFolders folders, bool gated)
        : m_inner(std::move(folders))
        , m_open(!gated)
    {
    }

    // Opens the gate for good, as nothing sets m_open back to false, so calling it twice does no
    // harm. Changing the flag under the mutex keeps a waiter from missing the wake-up between its
    // check and its sleep.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    // Answers "never decided" for Photos, as a library that asks the user
    // would before its first question.
    bool photosUndecided = false;

    // Gives a copy made under the lock, because access() may be adding to the list on another
    // thread while the test polls it.
    std::vector<LibraryType> requested() const
    {
        std::lock_guard lock(m_mutex);
        return m_requested;
    }

    PermissionStatus access(LibraryType type, bool launchIfNeeded) override
    {
        // Calls that may not launch anything are neither recorded nor held, so a plain status
        // check passes even a closed gate.
        if (launchIfNeeded) {
            std::unique_lock lock(m_mutex);
            // Recorded before the wait, so a test can see that a request has arrived while its
            // answer is still held.
            m_requested.push_back(type);
            // A test that fails before it releases the answer must not
            // hang here with it.
            m_changed.wait_for(lock, test::longestWait, [this] { return m_open; });
        }
        // The lock is released by now, so the folder check doesn't block requested() or release().
        return m_inner.access(type, launchIfNeeded);
    }
    PermissionStatus photosAccessStatus() const override
    {
        // Only this check is overridden. access() still gives the folder's real answer, so a
        // request can move Photos from unknown to granted.
        return photosUndecided ? PermissionStatus::unknown : m_inner.photosAccessStatus();
    }
    std::optional<std::string> accessProblem(LibraryType type) const override { return m_inner.accessProblem(type); }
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
    // Guarded by m_mutex, like m_requested. It starts true for an ungated probe, whose requests
    // then pass without waiting.
    bool m_open;
    std::vector<LibraryType> m_requested;
};

class PermissionsTest : public ThemeTest {
protected:
    ~PermissionsTest() override
    {
        // Comes first so that a request still held in access() can finish at once instead of
        // running out its wait. The pointer is null in tests that never call show().
        if (backend)
            backend->release();
        // The section's URL opener writes to `opened`, which is declared after the section and
        // would be destroyed before it. Resetting here ends the section while the fixture's
        // members still exist.
        section.reset();
    }

    // Names the paths without creating them. A test makes the folders it needs; a missing one that
    // can be made counts as granted.
    LibraryFolders folders() const { return { tmp / "Music", tmp / "Videos", tmp / "Pictures" }; }

    // Replaces any earlier section and backend, so one test can call it repeatedly. The undecided
    // flag and the URL opener are set before the section appears, because statuses are read on
    // appearance and a click must reach the test's recorder.
    PermissionsSection& show(LibraryFolders libraryFolders, bool gated = false, bool photosUndecided = false)
    {
        backend = std::make_shared<ProbeBackend>(libraryFolders, gated);
        backend->photosUndecided = photosUndecided;
        section = std::make_unique<PermissionsSection>(backend, libraryFolders, theme);
        section->setUrlOpener([this](const QUrl& url) { opened.push_back(url); });
        section->show();
        return *section;
    }

    // Titles of the buttons that the row lists and that are really on screen. isVisible() is false
    // while a parent is hidden, so this needs a shown section.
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
    // Shared with the section, and kept here so that a test can release an answer after the
    // section is gone.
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
    // Looks at the button widgets themselves, so one that is visible but missing from
    // shownButtons() is noticed too.
    for (QAbstractButton* button : shown.photosRow()->findChildren<QAbstractButton*>())
        EXPECT_FALSE(button->isVisible()) << button->objectName().toStdString();
}

// A file where a folder of the path should be denies the library for
// everyone, root included, where permission bits would not. Music and TV
// answer by their folders just as Photos does.
TEST_F(PermissionsTest, ALibraryPathBelowAFileIsDeniedAndOpensTheNearestFolder)
{
    writeFile(tmp / "file", "not a folder");
    // Pairs a library with the section's getters for it, so that one loop can put the three
    // libraries through the same checks.
    struct Case {
        LibraryType library;
        PermissionRow* (PermissionsSection::*row)() const;
        PermissionStatus (PermissionsSection::*status)() const;
    };
    const Case cases[] = {
        { LibraryType::photos, &PermissionsSection::photosRow, &PermissionsSection::photosStatus },
        { LibraryType::music, &PermissionsSection::musicRow, &PermissionsSection::musicStatus },
        { LibraryType::tv, &PermissionsSection::tvRow, &PermissionsSection::tvStatus },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.library));
        LibraryFolders libraries = folders();
        // A reference into this round's copy: only the library under test gets the unusable path,
        // and the other two keep theirs.
        std::string& folder = c.library == LibraryType::photos ? libraries.photos
            : c.library == LibraryType::tv                     ? libraries.tv
                                                               : libraries.music;
        folder = tmp / "file/Library";
        // The fixture's list lasts through the loop, and the comparison below expects just this
        // round's URL.
        opened.clear();
        PermissionsSection& shown = show(libraries);
        PermissionRow* row = (shown.*c.row)();
        EXPECT_EQ((shown.*c.status)(), PermissionStatus::denied);
        EXPECT_EQ(row->badge()->text(), QStringLiteral("Denied"));
        EXPECT_EQ(row->badge()->color(), theme.danger());
        EXPECT_EQ(visibleButtons(row), std::vector<QString> { QStringLiteral("Open Folder") });
        row->button(PermissionButton::openFolder)->click();
        // For "file/Library" the nearest folder is the temporary folder itself: "Library" doesn't
        // exist and "file" is no folder.
        EXPECT_EQ(opened, std::vector<QUrl> { folderUrl(tmp.path()) });
    }
}

TEST_F(PermissionsTest, MusicAndTVRowsShowWhetherTheirFoldersCanBeWritten)
{
    ::mkdir((tmp / "Music").c_str(), 0755);
    PermissionsSection& shown = show(folders());
    // Read on appearance, on the interface thread, with nothing started.
    EXPECT_EQ(shown.musicStatus(), PermissionStatus::granted);
    EXPECT_EQ(shown.tvStatus(), PermissionStatus::granted) << "a Videos folder that can be made";
    for (PermissionRow* row : { shown.musicRow(), shown.tvRow() }) {
        EXPECT_EQ(row->badge()->text(), QStringLiteral("Granted"));
        EXPECT_TRUE(visibleButtons(row).empty());
        for (QAbstractButton* button : row->findChildren<QAbstractButton*>())
            EXPECT_TRUE(button->toolTip().isEmpty()) << button->objectName().toStdString();
    }
    EXPECT_EQ(shown.musicRow()->accessibleName(), QStringLiteral("Music"));
    EXPECT_EQ(shown.tvRow()->accessibleName(), QStringLiteral("TV"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "Videos")) << "showing the rows creates nothing";
    // No access request that might launch something was made just to fill the rows.
    EXPECT_TRUE(backend->requested().empty());
}

TEST_F(PermissionsTest, RequestAccessShowsTheAnswer)
{
    PermissionsSection& shown = show(folders(), false, /*photosUndecided=*/true);
    EXPECT_EQ(shown.photosStatus(), PermissionStatus::unknown);
    EXPECT_EQ(visibleButtons(shown.photosRow()), std::vector<QString> { QStringLiteral("Request Access") });
    // The probe goes on reporting Photos as undecided, so the granted status awaited below has to
    // come from the answer to this request.
    shown.photosRow()->button(PermissionButton::requestAccess)->click();
    // The Pictures folder can be made, so access is granted.
    ASSERT_TRUE(waitFor([&] { return shown.photosStatus() == PermissionStatus::granted; }));
    EXPECT_TRUE(visibleButtons(shown.photosRow()).empty());
}

TEST_F(PermissionsTest, ANewSectionShowsNotCheckedUntilItIsShown)
{
    // Hides the fixture's member of the same name and is never shown, so no status is read.
    PermissionsSection section(std::make_shared<ProbeBackend>(folders(), false), folders(), theme);
    for (PermissionRow* row : { section.photosRow(), section.musicRow(), section.tvRow() }) {
        EXPECT_EQ(row->badge()->text(), QStringLiteral("Not checked"));
        EXPECT_EQ(row->badge()->color(), theme.standard(StandardColor::orange));
        // Compares shownButtons() instead of visibleButtons(), which would be empty for a section
        // that isn't on screen.
        EXPECT_EQ(row->shownButtons(), std::vector<PermissionButton> { PermissionButton::requestAccess });
    }
}

TEST_F(PermissionsTest, AnAnswerForAClosedSectionIsDropped)
{
    PermissionsSection& shown = show(folders(), /*gated=*/true);
    shown.requestAccess(LibraryType::tv);
    // Makes sure the request is already waiting inside the backend. The section is closed only
    // then, and the answer released last, so it arrives after its receiver is gone.
    ASSERT_TRUE(waitFor([&] { return !backend->requested().empty(); }));
    section.reset();
    backend->release();
    // The queued answer finds no section and does nothing.
    QTest::qWait(100);
}

} // namespace
} // namespace mirabo::test
