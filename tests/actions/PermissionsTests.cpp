/*
 * Checks that access to a library is reported from whether its folder can be written or, if it is
 * missing, could be created. The queries run as an ordinary user because root is not bound by the
 * folder modes set here. Afterwards the tests look for folders that were missing, to show that
 * asking did not make them.
 */
#include "actions/Permissions.h"

#include "platform/FolderLibraryBackend.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace mirabo;
namespace fs = std::filesystem;

namespace {

TEST(PermissionsChecker, PhotosStatusFollowsWhetherThePicturesFolderCanBeWritten)
{
    test::TempDir dir;
    fs::create_directories(dir / "writable/Pictures");
    fs::create_directories(dir / "readonly/Pictures");
    fs::create_directories(dir / "readonly-parent");
    ::chmod((dir / "readonly/Pictures").c_str(), 0555);
    ::chmod((dir / "readonly-parent").c_str(), 0555);
    struct Case {
        std::string pictures;
        PermissionStatus expected;
    };
    // A missing folder is judged by its parent: not-made-yet is granted because writable/Pictures
    // can be written, while the last case is denied because its parent has mode 0555.
    const Case cases[] = {
        { dir / "writable/Pictures", PermissionStatus::granted },
        { dir / "writable/Pictures/not-made-yet", PermissionStatus::granted },
        { dir / "readonly/Pictures", PermissionStatus::denied },
        { dir / "readonly-parent/Pictures", PermissionStatus::denied },
    };
    test::runAsOrdinaryUser([&] {
        for (const auto& c : cases) {
            // The music and video folders do not exist here; the Photos answer has to come from
            // the third path.
            FolderLibraryBackend backend({ dir / "m", dir / "v", c.pictures });
            EXPECT_EQ(PermissionsChecker::photosAccessStatus(backend), c.expected) << c.pictures;
            // Requesting access changes nothing: the answer is the one the status already gave.
            EXPECT_EQ(PermissionsChecker::requestPhotosAccess(backend), c.expected) << c.pictures;
        }
    });
    EXPECT_FALSE(fs::exists(dir / "writable/Pictures/not-made-yet")) << "asking creates nothing";
}

TEST(PermissionsChecker, MusicAndTVFollowTheirFoldersAsPhotosDoes)
{
    test::TempDir dir;
    fs::create_directories(dir / "Music");
    fs::create_directories(dir / "Videos");
    ::chmod((dir / "Videos").c_str(), 0555);
    test::runAsOrdinaryUser([&] {
        // One backend gives both answers: Videos exists but is read-only, while Pictures is
        // missing from a folder that can be written.
        FolderLibraryBackend backend({ dir / "Music", dir / "Videos", dir / "Pictures" });
        EXPECT_EQ(PermissionsChecker::libraryAccessStatus(LibraryType::music, backend), PermissionStatus::granted);
        EXPECT_EQ(PermissionsChecker::libraryAccessStatus(LibraryType::tv, backend), PermissionStatus::denied);
        EXPECT_EQ(PermissionsChecker::libraryAccessStatus(LibraryType::photos, backend), PermissionStatus::granted);
    });
    EXPECT_FALSE(fs::exists(dir / "Pictures")) << "reading the status creates nothing";
}

} // namespace
