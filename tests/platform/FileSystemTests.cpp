/*
 * Works on real files in temporary folders to check moving, copying, removing a copied source and
 * the Trash. The fileops moves return 0 or an errno value, while FileSystem and the tree functions
 * report failure by throwing FileSystemError. The rule behind most checks is that an item already
 * there is never replaced or merged, and that a refused operation leaves no extra names behind, so
 * many tests end by listing the folder.
 */
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/FileSystemError.h"
#include "platform/Trash.h"

#include "platform/FileTestSupport.h"
#include "platform/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace mirabo;
using mirabo::test::namesIn;
using mirabo::test::readFile;
using mirabo::test::writeFile;

namespace {

// readlink() does not end its result with a null character, so the returned length marks the end.
// A path that is missing or not a link gives an empty string.
std::string linkTarget(const std::string& path)
{
    char buffer[4096];
    const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
    return length < 0 ? std::string() : std::string(buffer, static_cast<size_t>(length));
}

enum class Kind { file, folder, link };

void makeItem(const std::string& path, Kind kind)
{
    switch (kind) {
    case Kind::file:
        writeFile(path, "source");
        break;
    case Kind::folder:
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        writeFile(path + "/inner.txt", "source");
        break;
    case Kind::link:
        // The target does not exist, so any step that follows the link instead of handling the
        // link itself will fail.
        ASSERT_EQ(symlink("/nonexistent/target", path.c_str()), 0);
        break;
    }
}

} // namespace

// Every way of moving must refuse a taken name, whatever the item is: a
// replaced file is a lost file.
TEST(FileOps, MovesNeverReplace)
{
    // The kinds are listed per function because linkThenUnlink works through a hard link, which
    // folders cannot have.
    struct Case {
        const char* name;
        std::function<int(const std::string&, const std::string&)> move;
        std::vector<Kind> kinds;
    };
    const Case cases[] = {
        { "renameNoReplace", fileops::renameNoReplace, { Kind::file, Kind::folder, Kind::link } },
        { "linkThenUnlink", fileops::linkThenUnlink, { Kind::file, Kind::link } },
        { "renameOverReservation", fileops::renameOverReservation, { Kind::file, Kind::folder, Kind::link } },
    };
    for (const auto& c : cases) {
        for (const Kind kind : c.kinds) {
            SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(static_cast<int>(kind)));
            test::TempDir root;
            makeItem(root / "source", kind);
            writeFile(root / "taken", "existing");
            // The refusal has to leave both sides alone: the old content at the target and the
            // item at the source.
            EXPECT_EQ(c.move(root / "source", root / "taken"), EEXIST);
            EXPECT_EQ(readFile(root / "taken"), "existing");
            EXPECT_TRUE(fileops::exists(root / "source"));

            EXPECT_EQ(c.move(root / "source", root / "free"), 0);
            EXPECT_FALSE(fileops::exists(root / "source"));
            // This also covers the dangling link, so exists() has to look at the link itself and
            // not at its target.
            EXPECT_TRUE(fileops::exists(root / "free"));
            // The full listing would show a reservation or temporary name left behind.
            EXPECT_EQ(namesIn(root.path()), (std::vector<std::string> { "free", "taken" }));
        }
    }
}

TEST(FileOps, FolderIntoItselfIsRefused)
{
    test::TempDir root;
    makeItem(root / "folder", Kind::folder);
    // The target lies inside the source. The listing that follows shows that no reservation named
    // "sub" stays in the folder.
    EXPECT_EQ(fileops::renameOverReservation(root / "folder", root / "folder/sub"), EINVAL);
    EXPECT_EQ(namesIn(root / "folder"), std::vector<std::string> { "inner.txt" });
    EXPECT_THROW(FileSystem::standard().moveItem(root / "folder", root / "folder/sub"), FileSystemError);

    try {
        FileSystem::standard().copyItem(root / "folder", root / "folder/copy");
        ADD_FAILURE() << "copied a folder into itself";
    } catch (const FileSystemError& error) {
        // The copy has to be refused with this reason, before it begins to copy its own output.
        EXPECT_NE(std::string(error.what()).find("can't be copied into itself"), std::string::npos);
    }
    EXPECT_EQ(namesIn(root / "folder"), std::vector<std::string> { "inner.txt" });
}

// The hidden name a copy is assembled under is ours; a failure names the
// place the user chose, never it.
TEST(FileOps, FailedCopiesNameTheChosenTargetNotTheHiddenOne)
{
    test::TempDir root;
    writeFile(root / "keep.txt", "keep");
    makeItem(root / "folder", Kind::folder);
    // Can be read and entered but not written to, so the copy fails when it creates its first
    // entry.
    ASSERT_EQ(mkdir((root / "locked").c_str(), 0555), 0);
    // Root is not held back by permission bits, so the copy would succeed if the block ran as
    // root.
    test::runAsOrdinaryUser([&] {
        for (const std::string item : { "keep.txt", "folder" }) {
            const std::string target = root / ("locked/" + item);
            try {
                FileSystem::standard().copyItem(root / item, target);
                ADD_FAILURE() << "copied into a read-only folder";
            } catch (const FileSystemError& error) {
                const std::string message = error.what();
                // The message has to contain the full chosen path in curly quotes; the check after
                // it looks for part of the hidden name.
                EXPECT_NE(message.find("\u201C" + target + "\u201D"), std::string::npos) << message;
                EXPECT_EQ(message.find(".mirabo-partial"), std::string::npos) << message;
            }
        }
    });
    EXPECT_TRUE(namesIn(root / "locked").empty());
}

TEST(FileOps, CopyKeepsLinksAsLinksAndNeverMerges)
{
    test::TempDir root;
    // The modes 0750 and 0640 are less common than 0755 and 0644, so a copy that took usual
    // defaults would show.
    ASSERT_EQ(mkdir((root / "folder").c_str(), 0750), 0);
    writeFile(root / "folder/a.txt", "a");
    ASSERT_EQ(chmod((root / "folder/a.txt").c_str(), 0640), 0);
    // The first entry is the access time, the second the modification time. Its 500 ns reveal a
    // copy that keeps only whole seconds.
    const timespec old[2] = { { 1000000000, 0 }, { 1000000000, 500 } };
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "folder/a.txt").c_str(), old, 0), 0);
    // A copy that followed this link would take in the whole file system.
    ASSERT_EQ(symlink("/", (root / "folder/disk").c_str()), 0);
    // Not every file system accepts user attributes, so the result decides whether they are
    // checked on the copy.
    const bool attributes = setxattr((root / "folder/a.txt").c_str(), "user.test", "tag", 3, 0) == 0;

    const auto& fs = FileSystem::standard();
    fs.copyItem(root / "folder", root / "copy");
    EXPECT_EQ(linkTarget(root / "copy/disk"), "/");
    EXPECT_EQ(readFile(root / "copy/a.txt"), "a");
    struct stat info { };
    ASSERT_EQ(stat((root / "copy/a.txt").c_str(), &info), 0);
    // The mask leaves the permission bits and drops the file type.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 500);
    ASSERT_EQ(stat((root / "copy").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    if (attributes) {
        // The attribute is stored without an end mark; the zeroed buffer supplies it for the
        // string comparison.
        char value[8] = {};
        EXPECT_EQ(getxattr((root / "copy/a.txt").c_str(), "user.test", value, sizeof value), 3);
        EXPECT_STREQ(value, "tag");
    }

    // An existing folder at the target is left exactly as it was.
    ASSERT_EQ(mkdir((root / "existing").c_str(), 0755), 0);
    writeFile(root / "existing/mine.txt", "mine");
    EXPECT_THROW(fs.copyItem(root / "folder", root / "existing"), FileSystemError);
    EXPECT_EQ(namesIn(root / "existing"), std::vector<std::string> { "mine.txt" });
    // Neither the finished copy nor the refused one leaves a partial item beside the folders.
    EXPECT_EQ(namesIn(root.path()), (std::vector<std::string> { "copy", "existing", "folder" }));
}

// A move across file systems deletes the source only as far as it was
// copied: what changed or arrived meanwhile stays.
TEST(FileOps, RemovingTheCopiedSourceKeepsLaterChanges)
{
    // Each change is made between the copy and the removal. The names in left must still be in the
    // source afterwards; an empty list means that the source has to be gone.
    struct Case {
        const char* name;
        std::function<void(const test::TempDir&)> change;
        std::vector<std::string> left;
    };
    // Appending changes the size as well as the time, and the added file is one that the copy
    // never recorded.
    const Case cases[] = {
        { "unchanged", [](const test::TempDir&) {}, {} },
        { "file appended", [](const test::TempDir& root) { writeFile(root / "source/a.txt", "a and more"); },
            { "a.txt" } },
        { "file added", [](const test::TempDir& root) { writeFile(root / "source/new.txt", "new"); }, { "new.txt" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        ASSERT_EQ(mkdir((root / "source").c_str(), 0755), 0);
        writeFile(root / "source/a.txt", "a");
        writeFile(root / "source/b.txt", "b");
        std::vector<fileops::CopiedEntry> copied;
        fileops::copyTree(root / "source", root / "target", &copied);
        // The folder itself is recorded along with its two files.
        ASSERT_EQ(copied.size(), 3u);
        c.change(root);
        if (c.left.empty()) {
            fileops::removeCopiedSource(copied);
            EXPECT_FALSE(fileops::exists(root / "source"));
        } else {
            // Leaving something behind is reported as an error, so the caller does not take the
            // move for complete.
            EXPECT_THROW(fileops::removeCopiedSource(copied), FileSystemError);
            for (const auto& name : c.left)
                EXPECT_TRUE(fileops::exists(root / "source/" + name)) << name;
        }
        // Whatever happens to the source, the copy stays whole.
        EXPECT_EQ(namesIn(root / "target"), (std::vector<std::string> { "a.txt", "b.txt" }));
    }
}

TEST(Trash, InfoTextFollowsTheFreedesktopFormat)
{
    // The deletion date is written in local time, so the zone is fixed to get a known text.
    test::ScopedEnvironment zone("TZ", "UTC");
    // The path is encoded byte by byte: the two bytes of the accented e become %C3%A9, a space
    // %20, # %23 and % itself %25, while slashes stay.
    EXPECT_EQ(Trash::infoText("/home/ann/My files/r\xC3\xA9sum\xC3\xA9 #1%.pdf", 1709604000),
        "[Trash Info]\nPath=/home/ann/My%20files/r%C3%A9sum%C3%A9%20%231%25.pdf\n"
        "DeletionDate=2024-03-05T02:00:00\n");
}

TEST(Trash, NamesAreReservedByTheirInfoFile)
{
    test::TempDir root;
    const std::string trash = root / "Trash";
    writeFile(root / "report.pdf", "first");
    const auto& fs = FileSystem::standard();
    // The Trash folder does not exist yet, so the first use has to create it with its files and
    // info folders.
    EXPECT_EQ(Trash::trashItem(root / "report.pdf", trash, fs), trash + "/files/report.pdf");

    // A leftover info file with no item still holds its name.
    writeFile(trash + "/info/report (1).pdf.trashinfo", "stale");
    writeFile(root / "report.pdf", "second");
    // "report.pdf" is taken by the first item and "report (1).pdf" by the leftover info file, so
    // the next free number is 2.
    EXPECT_EQ(Trash::trashItem(root / "report.pdf", trash, fs), trash + "/files/report (2).pdf");

    EXPECT_EQ(namesIn(trash + "/files"), (std::vector<std::string> { "report (2).pdf", "report.pdf" }));
    EXPECT_EQ(namesIn(trash + "/info"),
        (std::vector<std::string> { "report (1).pdf.trashinfo", "report (2).pdf.trashinfo", "report.pdf.trashinfo" }));
    EXPECT_EQ(readFile(trash + "/files/report (2).pdf"), "second");
    // Searching backwards from position 0 can match only at the start, so 0 means the text begins
    // with these lines. The path recorded is the original place, not the numbered name.
    EXPECT_EQ(readFile(trash + "/info/report (2).pdf.trashinfo")
                  .rfind("[Trash Info]\nPath=" + root.path() + "/report.pdf\n", 0),
        0u);

    // Drops the info file of this item, which frees its name; the stale one and the other item's
    // stay.
    Trash::forgetItem(trash + "/files/report.pdf", trash);
    Trash::forgetItem(root / "report (2).pdf", trash); // not in the Trash: nothing happens
    EXPECT_EQ(namesIn(trash + "/info"),
        (std::vector<std::string> { "report (1).pdf.trashinfo", "report (2).pdf.trashinfo" }));
}

TEST(Trash, HomeTrashLocation)
{
    struct Case {
        std::optional<std::string> dataHome;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
    // A trailing slash is not doubled. A relative data folder counts as unset, so the place is
    // derived from the home folder, and without that either there is no home Trash.
    const Case cases[] = {
        { "/data/", "/home/ann", "/data/Trash" },
        { "relative/data", "/home/ann", "/home/ann/.local/share/Trash" },
        { std::nullopt, "/home/ann", "/home/ann/.local/share/Trash" },
        { std::nullopt, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        // Both variables are set for one pass of the loop, so a row does not depend on the
        // environment of the test run.
        test::ScopedEnvironment data("XDG_DATA_HOME", c.dataHome);
        test::ScopedEnvironment home("HOME", c.home);
        EXPECT_EQ(Trash::homeTrash(), c.expected);
    }
}
