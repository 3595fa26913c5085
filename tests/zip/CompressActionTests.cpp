/*
 * Compresses real files and folders in a temporary directory, then checks the archive, the source
 * and either the returned Applied or the exact error text. A failure must leave the source as it
 * was, and the source is removed only when the action asks for it. Archives are read back entry by
 * entry, so a file that merely exists is not enough. The helpers that work out the archive's name
 * and folder are also called directly, with tables of edge cases.
 */
#include "actions/ZipArchive.h"
#include "actions/ZipCompression.h"

#include "actions/ActionTestSupport.h"
#include "actions/Destinations.h"
#include "model/ActionError.h"
#include "platform/FileSystemError.h"
#include "platform/FileTestSupport.h"
#include "platform/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "zip/ZipTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace mirabo;
using namespace mirabo::test;
using mirabo::ActionExecutor::compress;
using mirabo::ActionExecutor::compressArchiveName;
using mirabo::ActionExecutor::compressionDirectory;

namespace {

// Compared as a whole, so a change to the wording of this error has to be made here too.
const std::string kInsideSource = "Choose an archive destination outside the source folder. A ZIP inside it would "
                                  "include itself and could be deleted with the source.";

// Without parameters the action keeps the source and puts the archive beside it, under the
// source's name.
Action compressAction(JSONValue::Object params = {})
{
    return makeAction(ActionKind::compress, std::move(params));
}

// Entry name -> contents ("" for folders), read back from the archive.
std::map<std::string, std::string> archiveContents(const std::string& path)
{
    // Entries that are not files are mapped to an empty string without being read. An empty file
    // gives the same value, but folder names can be told apart by their closing slash.
    const auto archive = zip::ZipArchive::openForReading(path);
    std::map<std::string, std::string> contents;
    for (const auto& entry : archive.entries())
        contents[entry.name] = entry.type == zip::EntryType::file ? archive.readEntry(entry.index, {}) : "";
    return contents;
}

// Stands in for a source that cannot be removed; as root every removal
// succeeds, so permissions cannot stage it.
class UndeletableFileSystem : public TestFileSystem {
public:
    using TestFileSystem::TestFileSystem;
    // The error names an item inside the source, not the source itself, so the test can see that
    // the message passes on the path that really failed.
    void removeItem(const std::string& path) const override
    {
        throw fileSystemError(EBUSY, "remove", path + "/locked");
    }
};

// Gives each test a fresh in/Tree with one file at the top and one in a subfolder, enough to show
// whether nested entries are archived and kept.
class CompressAction : public ::testing::Test {
protected:
    CompressAction()
    {
        ::mkdir((root / "in").c_str(), 0755);
        ::mkdir((root / "in/Tree").c_str(), 0755);
        ::mkdir((root / "in/Tree/sub").c_str(), 0755);
        writeFile(root / "in/Tree/a.txt", "alpha");
        writeFile(root / "in/Tree/sub/b.txt", "beta");
    }

    // Must stay the first member: those below build their paths from it, and it has to be
    // destroyed after them.
    TempDir root;
    // The data and cache folders point into the temporary directory, so that nothing the action
    // stores there reaches the user's own.
    ScopedEnvironment dataHome { "XDG_DATA_HOME", root / "data" };
    ScopedEnvironment cacheHome { "XDG_CACHE_HOME", root / "cache" };
    TestFileSystem fs { root / "media" };

    // What an archive of in/Tree must hold: names begin with the folder itself, and folders are
    // entries of their own.
    const std::map<std::string, std::string> treeContents {
        { "Tree/", "" },
        { "Tree/a.txt", "alpha" },
        { "Tree/sub/", "" },
        { "Tree/sub/b.txt", "beta" },
    };
};

} // namespace

TEST_F(CompressAction, KeepsTheSourceAndNumbersASecondArchive)
{
    writeFile(root / "in/report.txt", "quarterly");
    const Applied first = compress(compressAction(), root / "in/report.txt", fs);
    // The source is kept, so it remains the result path and the archive is given as the copied
    // path.
    EXPECT_EQ(first, (Applied { root / "in/report.txt", Undo::none(), root / "in/report.zip" }));
    const std::string firstBytes = readFile(root / "in/report.zip");

    const Applied second = compress(compressAction(), root / "in/report.txt", fs);
    // report.zip is taken, so a number is added to the name. Comparing the first archive's bytes
    // shows that it was not written again.
    EXPECT_EQ(second.copiedPath, root / "in/report (1).zip");
    EXPECT_EQ(readFile(root / "in/report.zip"), firstBytes);
    EXPECT_EQ(archiveContents(root / "in/report (1).zip"),
        (std::map<std::string, std::string> { { "report.txt", "quarterly" } }));
    EXPECT_EQ(readFile(root / "in/report.txt"), "quarterly");
}

TEST_F(CompressAction, DeletingTheSourceLeavesOnlyTheArchiveAsTheResult)
{
    const Applied applied
        = compress(compressAction({ { "delete_source_after_compression", true } }), root / "in/Tree", fs);
    // With the source gone, the archive itself becomes the result path and there is no copied
    // path. The deletion cannot be undone, so the undo is none.
    EXPECT_EQ(applied, (Applied { root / "in/Tree.zip", Undo::none(), std::nullopt }));
    EXPECT_FALSE(applied.undo.isReversible());
    EXPECT_EQ(listFolder(root / "in"), (std::vector<std::string> { "Tree.zip" }));
    EXPECT_EQ(archiveContents(root / "in/Tree.zip"), treeContents);
}

TEST_F(CompressAction, AFailedWriteKeepsTheSourceAndLeavesNoArchive)
{
    // The pipe lies in a subfolder, so the failure comes from within the tree. Deletion is
    // requested as well, to show that a failed archive stops it.
    ASSERT_EQ(::mkfifo((root / "in/Tree/sub/pipe").c_str(), 0644), 0);
    const std::string failure = actionFailure([&] {
        compress(compressAction({ { "delete_source_after_compression", true } }), root / "in/Tree", fs);
    });
    EXPECT_EQ(failure,
        "Could not create ZIP archive. The source was kept. \u201CTree/sub/pipe\u201D is a pipe, socket or device "
        "file and cannot be archived.");
    // Tree alone may be left: an unfinished archive must not stay beside it.
    EXPECT_EQ(listFolder(root / "in"), (std::vector<std::string> { "Tree" }));
    EXPECT_EQ(listTree(root / "in/Tree"), (std::vector<std::string> { "a.txt", "sub", "sub/b.txt", "sub/pipe" }));
    EXPECT_EQ(readFile(root / "in/Tree/a.txt"), "alpha");
}

TEST_F(CompressAction, ASourceThatCannotBeDeletedKeepsTheArchive)
{
    const UndeletableFileSystem undeletable { root / "media" };
    const std::string failure = actionFailure([&] {
        compress(compressAction({ { "delete_source_after_compression", true } }), root / "in/Tree", undeletable);
    });
    EXPECT_EQ(failure,
        "ZIP created at " + (root / "in/Tree.zip") + ", but the source could not be deleted: Couldn't remove \u201C"
            + (root / "in/Tree/locked") + "\u201D: Device or resource busy");
    // The archive was complete before the deletion was tried, so it is kept and can be read in
    // full.
    EXPECT_EQ(archiveContents(root / "in/Tree.zip"), treeContents);
    EXPECT_EQ(readFile(root / "in/Tree/a.txt"), "alpha");
}

TEST_F(CompressAction, CreatesTheArchiveFolderWithItsParents)
{
    const Applied applied
        = compress(compressAction({ { "destination", root / "out/{year}/deep" } }), root / "in/Tree", fs);
    // The year is the source's, as for a move destination.
    const std::string folder = ActionExecutor::expandedDestination(root / "out/{year}/deep", root / "in/Tree");
    // Checked first because the expected folder comes from the same expansion: if {year} were left
    // as it is, both sides would still agree on a folder of that literal name.
    ASSERT_EQ(folder.find('{'), std::string::npos);
    EXPECT_EQ(applied.copiedPath, folder + "/Tree.zip");
    EXPECT_EQ(archiveContents(folder + "/Tree.zip"), treeContents);
}

TEST_F(CompressAction, ADisconnectedVolumeIsNamedAndNothingIsCreated)
{
    const std::string failure = actionFailure([&] {
        compress(compressAction({ { "destination", root / "media/Backup/Zips" } }), root / "in/Tree", fs);
    });
    EXPECT_EQ(failure,
        "\u201C"
        "Backup\u201D isn't connected. Connect the disk or network share, or choose the destination folder again.");
    // Making the folders of a missing disk would put the archive on the local disk, below the
    // mount base. That media does not exist shows that the check comes before any folder is made.
    EXPECT_FALSE(test::exists(root / "media"));
    EXPECT_EQ(listFolder(root / "in"), (std::vector<std::string> { "Tree" }));
}

TEST_F(CompressAction, ArchiveNamesKeepAFoldersExtensionAndDropAFilesLast)
{
    ::mkdir((root / "in/Photos.2024").c_str(), 0755);
    writeFile(root / "in/Report.final.pdf", "%PDF");
    ::symlink("Photos.2024", (root / "in/Link.to.folder").c_str());
    struct Case {
        std::string source;
        std::string pattern;
        std::string name;
    };
    // Only a file loses its last extension: Report.final.pdf gives Report.final, while the folder
    // Photos.2024 keeps its whole name, also where {name} stands for it. A pattern is trimmed, and
    // an ending of .ZIP counts as the extension in capitals too, so no second one is added. The
    // link is treated as a file and loses ".folder".
    const std::vector<Case> cases {
        { "Report.final.pdf", "", "Report.final.zip" },
        { "Photos.2024", "", "Photos.2024.zip" },
        { "Photos.2024", "{name}-old", "Photos.2024-old.zip" },
        { "Report.final.pdf", "  Backup.ZIP ", "Backup.ZIP" },
        // The link, not the folder it leads to, is what gets archived.
        { "Link.to.folder", "", "Link.to.zip" },
    };
    for (const auto& c : cases) {
        const auto action = compressAction({ { "archive_name", c.pattern } });
        EXPECT_EQ(compressArchiveName(action, root / ("in/" + c.source)), c.name) << c.source << " " << c.pattern;
    }

    // Without a destination the archive goes beside its source.
    const Applied applied = compress(compressAction(), root / "in/Report.final.pdf", fs);
    EXPECT_EQ(applied.copiedPath, root / "in/Report.final.zip");
    EXPECT_EQ(compress(compressAction(), root / "in/Photos.2024", fs).copiedPath, root / "in/Photos.2024.zip");
}

TEST_F(CompressAction, ArchiveFolderMustLieOutsideTheSource)
{
    // "~/" is expanded from HOME, which is set here so that the expected path is known.
    ScopedEnvironment home("HOME", root / "home");
    ::mkdir((root / "in/TreeB").c_str(), 0755);
    ::symlink("Tree", (root / "in/TreeLink").c_str());
    struct Case {
        std::string destination;
        std::string folder; // empty: refused as inside the source
    };
    // An empty destination means the source's own folder, and a closing slash is dropped. TreeB
    // shares its leading text with Tree but is a sibling, so it is accepted. The refused paths
    // include folders that do not exist yet, and ones that reach Tree only after ".." or a link is
    // resolved: TreeB/../Tree/new and TreeLink/new/deeper both end up inside it.
    const std::vector<Case> cases {
        { "", root / "in" },
        { root / "in/TreeB", root / "in/TreeB" },
        { root / "in/TreeB/", root / "in/TreeB" },
        { "~/Archives", root / "home/Archives" },
        { root / "in/Tree", "" },
        { root / "in/Tree/", "" },
        { root / "in/Tree/sub/new", "" },
        { root / "in/TreeB/../Tree/new", "" },
        { root / "in/TreeLink/new/deeper", "" },
    };
    for (const auto& c : cases) {
        const auto action = compressAction({ { "destination", c.destination } });
        if (c.folder.empty())
            EXPECT_EQ(actionFailure([&] { compressionDirectory(action, root / "in/Tree"); }), kInsideSource)
                << c.destination;
        else
            EXPECT_EQ(compressionDirectory(action, root / "in/Tree"), c.folder) << c.destination;
    }

    // Reached through a link, the source is still the folder it leads to.
    const auto inside = compressAction({ { "destination", root / "in/Tree/new" } });
    EXPECT_EQ(actionFailure([&] { compressionDirectory(inside, root / "in/TreeLink"); }), kInsideSource);
    // A file's own folder is no problem.
    writeFile(root / "in/Tree/a.txt", "alpha");
    EXPECT_EQ(compressionDirectory(inside, root / "in/Tree/a.txt"), root / "in/Tree/new");

    // A relative path would depend on the working directory of the process, so it is refused and
    // not resolved.
    const auto relative = compressAction({ { "destination", "relative/path" } });
    EXPECT_EQ(actionFailure([&] { compress(relative, root / "in/Tree", fs); }),
        "Archive destination must be an absolute folder path or start with ~/.");
    const auto refused = compressAction({ { "destination", root / "in/Tree/zips" } });
    EXPECT_EQ(actionFailure([&] { compress(refused, root / "in/Tree", fs); }), kInsideSource);
    // The refusal comes before the zips folder is created: the tree still has only its three
    // entries.
    EXPECT_EQ(listTree(root / "in/Tree"), (std::vector<std::string> { "a.txt", "sub", "sub/b.txt" }));
}
