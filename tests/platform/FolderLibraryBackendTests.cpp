/*
 * Runs a library backend that keeps music, videos and pictures in plain folders against real files
 * in a temporary folder, and checks what is left on disk. The first three tests need no prepared
 * library: they cover parsing the user-dirs text into three folders, whether a folder can be
 * written, and which collection names are accepted. The fixture tests then import, list, look for
 * duplicates and remove copies. Within one test the steps build on each other's files, so their
 * order matters.
 */
#include "platform/FolderLibraryBackend.h"

#include "model/ActionError.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace mirabo;
namespace fs = std::filesystem;

namespace {

// The parser takes the text and the home folder as arguments, so no real configuration or
// environment is read. A setting that is missing or unusable falls back to Music, Videos or
// Pictures under home, and one bad line does not spoil the others.
TEST(LibraryFolders, ReadsUserDirsAsXdgUserDirDoes)
{
    const std::string home = "/home/ana";
    struct Case {
        const char* text;
        LibraryFolders expected;
    };
    // The expected folders are positional: music, tv, photos. In the second case leading spaces
    // are skipped, the closing slash of /srv/media/video/ is dropped and \" becomes a plain quote.
    // $HOMEX/P is rejected because $HOME must end at a slash or at the end of the value.
    const Case cases[] = {
        { "", { "/home/ana/Music", "/home/ana/Videos", "/home/ana/Pictures" } },
        { "# written by xdg-user-dirs-update\n"
          "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
          "  XDG_VIDEOS_DIR=\"/srv/media/video/\"\n"
          "XDG_PICTURES_DIR=\"$HOME/My \\\"Best\\\" Photos\"\n",
            { "/home/ana/Musik", "/srv/media/video", "/home/ana/My \"Best\" Photos" } },
        // Values that are neither absolute nor under $HOME, or not quoted,
        // name no folder.
        { "XDG_MUSIC_DIR=\"Music2\"\nXDG_VIDEOS_DIR=$HOME/V\nXDG_PICTURES_DIR=\"$HOMEX/P\"\n",
            { "/home/ana/Music", "/home/ana/Videos", "/home/ana/Pictures" } },
        { "XDG_MUSIC_DIR=\"$HOME/Audio\"\nXDG_DOWNLOAD_DIR=\"$HOME/Music\"\n",
            { "/home/ana/Audio", "/home/ana/Videos", "/home/ana/Pictures" } },
        // A folder disabled in xdg-user-dirs points at the home folder
        // itself, in any spelling; the library must not become ~.
        { "XDG_MUSIC_DIR=\"$HOME/\"\nXDG_VIDEOS_DIR=\"$HOME\"\nXDG_PICTURES_DIR=\"/home/ana/\"\n",
            { "/home/ana/Music", "/home/ana/Videos", "/home/ana/Pictures" } },
    };
    for (const auto& c : cases) {
        const auto folders = LibraryFolders::fromUserDirs(c.text, home);
        EXPECT_EQ(folders.music, c.expected.music) << c.text;
        EXPECT_EQ(folders.tv, c.expected.tv) << c.text;
        EXPECT_EQ(folders.photos, c.expected.photos) << c.text;
    }
}

// Every library answers by its folder alike, and a refusal names the folder
// in the way with the system's reason.
TEST(FolderLibraryBackend, AccessMeansTheFolderCanBeCreatedAndWritten)
{
    test::TempDir dir;
    fs::create_directories(dir / "writable");
    fs::create_directories(dir / "readonly");
    ::chmod((dir / "readonly").c_str(), 0555);
    // A regular file standing where a folder is needed gives the "Not a directory" cases, as
    // opposed to missing permission.
    test::writeFile(dir / "file", "x");
    const std::string d = dir.path();
    struct Case {
        std::string folder;
        std::optional<std::string> problem;
    };
    // For a folder that does not exist, the nearest existing ancestor decides:
    // readonly/Music/Albums is refused because of readonly, not because of the missing Music
    // between them.
    const Case cases[] = {
        { d + "/writable", std::nullopt },
        { d + "/writable/not/yet/made", std::nullopt },
        { d + "/readonly", "the folder " + d + "/readonly can't be written: Permission denied." },
        { d + "/readonly/Music",
            "the folder " + d + "/readonly/Music can't be created, because " + d
                + "/readonly can't be written: Permission denied." },
        { d + "/readonly/Music/Albums",
            "the folder " + d + "/readonly/Music/Albums can't be created, because " + d
                + "/readonly can't be written: Permission denied." },
        { d + "/file/Music", "the folder " + d + "/file/Music can't be written: Not a directory." },
        { d + "/file", "the folder " + d + "/file can't be written: Not a directory." },
    };
    // Root ignores the 0555 mode, so under root the readonly cases would be granted and the test
    // would fail.
    test::runAsOrdinaryUser([&] {
        for (const auto& c : cases) {
            // The same folder serves the three libraries, so a type that answers differently shows
            // up at once.
            FolderLibraryBackend backend({ c.folder, c.folder, c.folder });
            const auto expected = c.problem ? PermissionStatus::denied : PermissionStatus::granted;
            for (const auto type : { LibraryType::music, LibraryType::tv, LibraryType::photos }) {
                EXPECT_EQ(backend.accessProblem(type), c.problem) << c.folder;
                EXPECT_EQ(backend.access(type, false), expected) << c.folder;
                // The flag makes no difference to the answer here: with folders there is no grant
                // to wait for.
                EXPECT_EQ(backend.access(type, true), expected) << c.folder;
            }
            EXPECT_EQ(backend.photosAccessStatus(), expected) << c.folder;
        }
    });
}

TEST(FolderLibraryBackend, RefusesCollectionNamesThatLeaveOrHideInTheFolder)
{
    // The backend has empty folder paths, so the name check has to work on the text alone.
    FolderLibraryBackend backend({});
    // The explicit length 3 keeps the null character and the b; without it the string would end at
    // "a", an acceptable name.
    const std::string refused[] = { "../x", "a/b", "/abs", ".", "..", ".hidden", std::string("a\0b", 3) };
    for (const auto& name : refused) {
        EXPECT_EQ(backend.collectionNameProblem(LibraryType::music, name),
            "the playlist name can't start with \".\" or contain \"/\" or a null character.")
            << name;
        EXPECT_EQ(backend.collectionNameProblem(LibraryType::photos, name),
            "the album name can't start with \".\" or contain \"/\" or a null character.")
            << name;
    }
    // A dot is refused only at the start, so "a.b" and "x.." pass. The empty name passes too, as
    // an import may name no collection.
    for (const std::string name : { "", "Road trip", "a.b", "x..", "#1 hits", "Ünïcode" })
        EXPECT_EQ(backend.collectionNameProblem(LibraryType::tv, name), std::nullopt) << name;
}

// Gives each test a fresh backend over folders that do not exist yet, so a test that needs a
// library folder beforehand creates it itself.
class FolderLibraryFiles : public testing::Test {
protected:
    // Must stay the first member: the two below build their paths from it, and members are
    // initialised in order of declaration.
    test::TempDir dir;
    std::string library = dir / "lib/Pictures";
    FolderLibraryBackend backend { { dir / "lib/Music", dir / "lib/Videos", library } };

    // Writes a file to import in a folder beside the library, so that the original and its copy
    // can be told apart, and returns its path.
    std::string source(const std::string& name, const std::string& contents)
    {
        fs::create_directories(dir / "in");
        test::writeFile(dir / ("in/" + name), contents);
        return dir / ("in/" + name);
    }
};

TEST_F(FolderLibraryFiles, AlbumIsAnExistingSubfolderOnly)
{
    fs::create_directories(library + "/Trips");
    backend.importFile(LibraryType::photos, source("a.jpg", "one"), "Trips");
    EXPECT_EQ(test::readFile(library + "/Trips/a.jpg"), "one");

    // An unknown album is not created; the photo lands in the top of the library instead of the
    // import failing.
    backend.importFile(LibraryType::photos, source("b.jpg", "two"), "Nowhere");
    EXPECT_EQ(test::readFile(library + "/b.jpg"), "two");
    EXPECT_FALSE(fs::exists(library + "/Nowhere"));

    // A link posing as an album does not lead the copy out of the library.
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", library + "/Linked");
    backend.importFile(LibraryType::photos, source("c.jpg", "three"), "Linked");
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    EXPECT_EQ(test::readFile(library + "/c.jpg"), "three");
}

TEST_F(FolderLibraryFiles, ListsPlaylistsAndRealAlbumsThatCanBeChosen)
{
    // A folder with a playlist's ending must not be listed as a playlist.
    fs::create_directories(dir / "lib/Music/Folder.m3u8");
    for (const char* name : { "Road Trip.m3u8", "Chill.m3u8", ".x.m3u8", ".m3u8", "notes.txt", "Upper.M3U8",
             "\xff\xfe.m3u8", "caf\xc3\xa9.m3u8", "Zed.m3u8" })
        test::writeFile(dir / (std::string("lib/Music/") + name), "");
    fs::create_symlink(dir / "lib/Music/Chill.m3u8", dir / "lib/Music/Linked.m3u8");
    // Capitals sort before small letters by code point, so Zed precedes café. Upper.M3U8 is
    // missing because the ending is matched by case.
    EXPECT_EQ(backend.collectionNames(LibraryType::music),
        (std::vector<std::string> { "Chill", "Road Trip", "Zed", "caf\xc3\xa9" }))
        << "sorted by code point, links, folders, hidden and non-UTF-8 names left out";
    EXPECT_TRUE(backend.collectionNames(LibraryType::tv).empty()) << "no videos folder yet";

    fs::create_directories(library + "/Holidays");
    fs::create_directories(library + "/.thumbnails");
    test::writeFile(library + "/photo.jpg", "");
    fs::create_directory_symlink(dir / "lib", library + "/Linked");
    EXPECT_EQ(backend.collectionNames(LibraryType::photos), (std::vector<std::string> { "Holidays" }));

    // Without access to the pictures there are no albums to offer.
    test::writeFile(dir / "file", "");
    // Pictures cannot be created below a regular file, so access is denied and the list comes back
    // empty rather than as an error.
    FolderLibraryBackend blocked { { dir / "lib/Music", dir / "lib/Videos", dir / "file/Pictures" } };
    EXPECT_TRUE(blocked.collectionNames(LibraryType::photos).empty());
}

TEST_F(FolderLibraryFiles, DuplicatesAreSameNameAndSizeAndRemovalSparesTheOriginal)
{
    const auto photo = source("a.jpg", "four");
    EXPECT_FALSE(backend.contains(LibraryType::photos, photo, false));
    fs::create_directories(library + "/Album");
    // FOUR has the four bytes of "four" but other contents, which shows that contents are not
    // compared. It lies in an album, so the search must go into subfolders.
    test::writeFile(library + "/Album/a.jpg", "FOUR");
    test::writeFile(library + "/a.jpg", "size differs");
    EXPECT_TRUE(backend.contains(LibraryType::photos, photo, false));

    // The twelve-byte a.jpg in the top folder shares only the name, so it stays.
    backend.removeCopies(LibraryType::photos, photo);
    EXPECT_FALSE(fs::exists(library + "/Album/a.jpg"));
    EXPECT_TRUE(fs::exists(library + "/a.jpg"));
    EXPECT_TRUE(fs::exists(photo));

    // The user's own file inside the library is a duplicate of itself but
    // is never removed as a copy.
    const auto inside = library + "/inside.jpg";
    test::writeFile(inside, "mine");
    EXPECT_TRUE(backend.contains(LibraryType::photos, inside, false));
    backend.removeCopies(LibraryType::photos, inside);
    EXPECT_EQ(test::readFile(inside), "mine");
}

TEST_F(FolderLibraryFiles, PlaylistLinesStayOnePerFile)
{
    const auto music = dir / "lib/Music";
    // Unlike an album, a playlist that does not exist is created by the first import into it.
    backend.importFile(LibraryType::music, source("#1.wav", "a"), "Mix");
    backend.importFile(LibraryType::music, source(std::string("bad\xff\n.wav"), "b"), "Mix");
    // Replacing the library's copy brings back the same name: no second line.
    backend.removeCopies(LibraryType::music, dir / "in/#1.wav");
    backend.importFile(LibraryType::music, dir / "in/#1.wav", "Mix");
    // A line starting with # is a comment in M3U, hence the "./" before #1.wav. The other name is
    // written as a file URL, with byte FF as %FF and the newline as %0A, since a raw newline would
    // split the entry in two.
    EXPECT_EQ(test::readFile(music + "/Mix.m3u8"), "#EXTM3U\n./#1.wav\nfile://" + music + "/bad%FF%0A.wav\n");

    // A playlist that is a link is not followed out of the library.
    test::writeFile(dir / "elsewhere.m3u8", "");
    fs::create_symlink(dir / "elsewhere.m3u8", music + "/Linked.m3u8");
    EXPECT_THROW(backend.importFile(LibraryType::music, source("c.wav", "c"), "Linked"), std::system_error);
    EXPECT_EQ(test::readFile(dir / "elsewhere.m3u8"), "");
    // An import that fails on its playlist leaves no media file behind.
    EXPECT_FALSE(fs::exists(music + "/c.wav"));
}

TEST_F(FolderLibraryFiles, ImportNeverReplacesAndKeepsTheModificationTime)
{
    const auto clip = source("clip.mp4", "new");
    // Two days back, so a copy stamped with the time of the import cannot match by chance.
    fs::last_write_time(clip, fs::file_time_type::clock::now() - std::chrono::hours(48));
    fs::create_directories(dir / "lib/Videos");
    test::writeFile(dir / "lib/Videos/clip.mp4", "older");
    backend.importFile(LibraryType::tv, clip, "");
    // The second import finds both clip.mp4 and clip (1).mp4 taken and moves on to (2). The number
    // goes before the extension.
    backend.importFile(LibraryType::tv, clip, "");
    EXPECT_EQ(test::readFile(dir / "lib/Videos/clip.mp4"), "older");
    EXPECT_EQ(test::readFile(dir / "lib/Videos/clip (1).mp4"), "new");
    EXPECT_EQ(test::readFile(dir / "lib/Videos/clip (2).mp4"), "new");
    EXPECT_EQ(fs::last_write_time(dir / "lib/Videos/clip (1).mp4"), fs::last_write_time(clip));
}

} // namespace
