/*
 * Runs the move, copy, trash and delete actions on real files and checks both the disk and the
 * returned Applied. Its undo value is then handed to revert, which must put things back. The
 * fixture keeps everything under one temporary root, the Trash included, so tests can compare
 * whole folder listings to prove that nothing extra was left behind. Failure cases check that the
 * source survives with its content. Moves between file systems need a second one and are left out
 * where there is none.
 */
#include "actions/FileOperations.h"

#include "actions/ActionTestSupport.h"
#include "actions/Revert.h"
#include "model/ActionError.h"
#include "platform/FileOps.h"
#include "platform/FileSystemError.h"
#include "platform/FileTestSupport.h"
#include "platform/ScopedEnvironment.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sys/stat.h>

using namespace mirabo;
using namespace mirabo::ActionExecutor;
using mirabo::test::namesIn;
using mirabo::test::readFile;
using mirabo::test::writeFile;

namespace {

class FileActions : public ::testing::Test {
protected:
    // Must stay the first member: the two below are initialized from its path, and members are
    // built in order of declaration and destroyed in reverse.
    test::TempDir root;
    test::ScopedEnvironment dataHome { "XDG_DATA_HOME", root / "data" };
    test::TestFileSystem fs { root / "media" };

    // Without a name this gives the Trash's files folder itself, for listing it.
    std::string trash(const std::string& name = "") const { return root / ("data/Trash/files/" + name); }
    std::string trashInfo(const std::string& name) const { return root / ("data/Trash/info/" + name + ".trashinfo"); }

    // A null policy leaves "on_conflict" out of the params, so the action falls back to its own
    // default.
    static Action folderAction(ActionKind kind, const std::string& destination, const char* policy = nullptr)
    {
        JSONValue::Object params { { "destination", destination } };
        if (policy)
            params["on_conflict"] = policy;
        return test::makeAction(kind, std::move(params));
    }
};

// A temporary folder on /dev/shm, which is a file system of its own here.
std::unique_ptr<test::TempDir> otherFileSystemThan(const std::string& path)
{
    // Comparing device numbers shows whether the two folders really are on different file systems.
    // Null means they aren't, or that one couldn't be examined; callers must check for it and skip
    // the cross-system part.
    auto dir = test::memoryTempDir();
    struct stat a { };
    struct stat b { };
    if (stat(dir->path().c_str(), &a) != 0 || stat(path.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        return nullptr;
    return dir;
}

bool hasPartials(const std::string& folder)
{
    for (const auto& name : namesIn(folder)) {
        // rfind with position 0 tries only the start of the name, which makes this a prefix test.
        if (name.rfind(".mirabo-partial-", 0) == 0)
            return true;
    }
    return false;
}

} // namespace

TEST_F(FileActions, RenameTakesTheNextFreeName)
{
    writeFile(root / "report.pdf", "new");
    ASSERT_EQ(mkdir((root / "d").c_str(), 0755), 0);
    writeFile(root / "d/report.pdf", "a");
    writeFile(root / "d/report (1).pdf", "b");
    const Applied applied = moveToFolder(folderAction(ActionKind::moveToFolder, root / "d"), root / "report.pdf", fs);
    // Undo::Move holds the original path first and the current one second. The last field is empty
    // because a move makes no copy.
    EXPECT_EQ(applied,
        (Applied {
            root / "d/report (2).pdf", Undo::Move { root / "report.pdf", root / "d/report (2).pdf" }, std::nullopt }));
    EXPECT_EQ(readFile(root / "d/report (2).pdf"), "new");
    EXPECT_FALSE(fileops::exists(root / "report.pdf"));

    // A destination that does not exist yet is made, several levels deep.
    const Applied deeper = moveToFolder(folderAction(ActionKind::moveToFolder, root / "x/y/z"), applied.newPath, fs);
    EXPECT_EQ(readFile(root / "x/y/z/report (2).pdf"), "new");
    // Undo goes back one step: the file returns to d, where the second move found it, not to the
    // root where it began.
    revert(deeper.undo, fs);
    EXPECT_EQ(readFile(root / "d/report (2).pdf"), "new");
}

TEST_F(FileActions, ReplacePutsTheOldItemInTheTrash)
{
    ASSERT_EQ(mkdir((root / "d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root / "in").c_str(), 0755), 0);
    writeFile(root / "d/report.pdf", "old");
    writeFile(root / "in/report.pdf", "new");
    const auto action = folderAction(ActionKind::moveToFolder, root / "d", "replace");
    const Applied applied = moveToFolder(action, root / "in/report.pdf", fs);
    EXPECT_EQ(applied.newPath, root / "d/report.pdf");
    EXPECT_EQ(readFile(root / "d/report.pdf"), "new");
    EXPECT_EQ(readFile(trash("report.pdf")), "old");
    // The record must name the place the old item was replaced at, so that it can be restored
    // there. The date varies from run to run, so only its shape is matched.
    const std::regex info("\\[Trash Info\\]\nPath=" + root.path()
        + "/d/report\\.pdf\n"
          "DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
    EXPECT_TRUE(std::regex_match(readFile(trashInfo("report.pdf")), info)) << readFile(trashInfo("report.pdf"));

    // Undo brings the moved file home; the replaced one stays restorable
    // from the Trash, its record intact.
    revert(applied.undo, fs);
    EXPECT_EQ(readFile(root / "in/report.pdf"), "new");
    EXPECT_FALSE(fileops::exists(root / "d/report.pdf"));
    EXPECT_EQ(readFile(trash("report.pdf")), "old");
    EXPECT_TRUE(fileops::exists(trashInfo("report.pdf")));

    // A second replacement finds the Trash name taken.
    writeFile(root / "d/report.pdf", "older");
    // The undo above put the source back, so the same action can run again. "report.pdf" is still
    // in the Trash, so the item replaced now is stored as "report (1).pdf".
    moveToFolder(action, root / "in/report.pdf", fs);
    EXPECT_EQ(readFile(trash("report (1).pdf")), "older");
    // Item and record share the numbered name. The first record must survive, or the first item
    // could no longer be restored.
    EXPECT_EQ(namesIn(root / "data/Trash/info"),
        (std::vector<std::string> { "report (1).pdf.trashinfo", "report.pdf.trashinfo" }));
}

TEST_F(FileActions, TrashTwiceThenUndo)
{
    ASSERT_EQ(mkdir((root / "a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root / "b").c_str(), 0755), 0);
    writeFile(root / "a/x.txt", "first");
    writeFile(root / "b/x.txt", "second");
    // Two files of the same name from different folders: the second gets a number in the Trash,
    // while its undo keeps the original name, "x.txt".
    const Applied first = moveToTrash(root / "a/x.txt", fs);
    const Applied second = moveToTrash(root / "b/x.txt", fs);
    EXPECT_EQ(first.newPath, trash("x.txt"));
    EXPECT_EQ(second.newPath, trash("x (1).txt"));
    EXPECT_EQ(second.undo, Undo(Undo::Move { root / "b/x.txt", trash("x (1).txt") }));

    revert(second.undo, fs);
    EXPECT_EQ(readFile(root / "b/x.txt"), "second");
    // Undo takes out the second item together with its record and leaves the first pair alone.
    EXPECT_EQ(namesIn(trash()), std::vector<std::string> { "x.txt" });
    EXPECT_EQ(namesIn(root / "data/Trash/info"), std::vector<std::string> { "x.txt.trashinfo" });

    // Trashed items are nobody else's business: the folders are private.
    for (const char* folder : { "data/Trash", "data/Trash/files", "data/Trash/info" }) {
        struct stat info { };
        ASSERT_EQ(stat((root / folder).c_str(), &info), 0);
        // The mask drops the file type bits from st_mode, leaving the permissions: full access for
        // the owner, none for group and others.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
}

TEST_F(FileActions, CopyBesideItselfAndItsUndo)
{
    writeFile(root / "report.pdf", "r");
    const Applied applied = copyToFolder(folderAction(ActionKind::copyToFolder, root.path()), root / "report.pdf", fs);
    // The source itself holds the wanted name, so the copy gets the number. The item's path stays
    // that of the source, and the copy's path is reported in the last field.
    EXPECT_EQ(applied, (Applied { root / "report.pdf", Undo::none(), root / "report (1).pdf" }));
    EXPECT_EQ(readFile(root / "report (1).pdf"), "r");
    EXPECT_FALSE(applied.undo.isReversible());

    // The action returned no undo, so an Undo::Copy is built by hand here. Reverting it removes
    // the copy and leaves the source; doing so again with the copy gone must not throw.
    revert(Undo::Copy { root / "report (1).pdf" }, fs);
    EXPECT_FALSE(fileops::exists(root / "report (1).pdf"));
    EXPECT_NO_THROW(revert(Undo::Copy { root / "report (1).pdf" }, fs)); // already gone
    EXPECT_EQ(readFile(root / "report.pdf"), "r");
}

// "Replace" must never send the item being moved or copied to the Trash,
// as happens when the item to replace is the source or holds it.
TEST_F(FileActions, ReplaceNeverTrashesTheSource)
{
    ASSERT_EQ(mkdir((root / "d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root / "d/Photos").c_str(), 0755), 0);
    writeFile(root / "d/report.pdf", "r");
    // A file named like its own folder. Moved into d it would need the name d/Photos, so the item
    // to replace is the folder that holds it.
    writeFile(root / "d/Photos/Photos", "p");
    const std::pair<Action, std::string> cases[] = {
        { folderAction(ActionKind::copyToFolder, root / "d", "replace"), root / "d/report.pdf" },
        { folderAction(ActionKind::moveToFolder, root / "d", "replace"), root / "d/Photos/Photos" },
    };
    for (const auto& [action, source] : cases) {
        const auto run = [&] {
            return action.kind == ActionKind::copyToFolder ? copyToFolder(action, source, fs)
                                                           : moveToFolder(action, source, fs);
        };
        EXPECT_THROW(run(), FileSystemError) << source;
        EXPECT_TRUE(fileops::exists(source)) << source;
    }
    // The check has to come before the old item is trashed: an error raised afterwards would leave
    // the source in the Trash.
    EXPECT_TRUE(namesIn(trash()).empty());
    EXPECT_FALSE(hasPartials(root / "d"));
}

TEST_F(FileActions, DisconnectedVolumeCreatesNothing)
{
    writeFile(root / "report.pdf", "r");
    // root/media is never created in this test, so Backup counts as a volume that isn't connected.
    const std::string inbox = root / "media/Backup/Inbox";
    const std::function<void()> operations[] = {
        [&] { moveToFolder(folderAction(ActionKind::moveToFolder, inbox), root / "report.pdf", fs); },
        [&] { copyToFolder(folderAction(ActionKind::copyToFolder, inbox), root / "report.pdf", fs); },
        [&] { moveIntoDir(root / "report.pdf", inbox, MoveConflictResolution::rename, fs); },
        [&] {
            // The original place is on the missing volume and the file now lies in the root, so
            // undo has to refuse just as the actions do.
            revert(Undo::Move { inbox + "/report.pdf", root / "report.pdf" }, fs);
        },
    };
    for (const auto& operation : operations) {
        EXPECT_EQ(test::actionFailure(operation),
            "\u201C"
            "Backup\u201D isn't connected. Connect the disk or network share, or "
            "choose the destination folder again.");
        // Missing destination folders are normally made, several levels deep. Here that would put
        // a plain folder where the volume belongs, so not even media may appear.
        EXPECT_FALSE(fileops::exists(root / "media"));
        EXPECT_EQ(readFile(root / "report.pdf"), "r");
    }
}

// Another program takes each name just before the move tries it: the first
// try finds its name taken and the move looks for a free one, which is then
// taken too, so the move fails and no file is touched.
TEST_F(FileActions, RaceAtTheTargetLosesNothing)
{
    const auto elsewhere = otherFileSystemThan(root.path());
    // The second path is empty when no other file system was found, and the loop then skips that
    // row.
    const std::pair<const char*, std::string> sources[] = {
        { "same file system", root / "in" },
        { "across file systems", elsewhere ? elsewhere->path() : std::string() },
    };
    ASSERT_EQ(mkdir((root / "in").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root / "d").c_str(), 0755), 0);
    for (const auto& [label, folder] : sources) {
        if (folder.empty())
            continue;
        SCOPED_TRACE(label);
        writeFile(folder + "/report.pdf", "mine");
        // Runs with the target path before each try, so "theirs" lands first on "report.pdf" and
        // then on "report (1).pdf".
        fs.beforeMove = [](const std::string&, const std::string& to) { writeFile(to, "theirs"); };
        EXPECT_THROW(moveToFolder(folderAction(ActionKind::moveToFolder, root / "d"), folder + "/report.pdf", fs),
            FileSystemError);
        // fs is shared by both passes, so the hook is cleared as soon as the move has failed.
        fs.beforeMove = nullptr;
        EXPECT_EQ(readFile(folder + "/report.pdf"), "mine");
        EXPECT_EQ(readFile(root / "d/report.pdf"), "theirs");
        EXPECT_EQ(readFile(root / "d/report (1).pdf"), "theirs");
        // The exact listing also proves that no partial copy stayed behind in the target folder.
        EXPECT_EQ(namesIn(root / "d"), (std::vector<std::string> { "report (1).pdf", "report.pdf" }));
        // Frees both names again; otherwise the next pass would start its search at "report
        // (2).pdf".
        ASSERT_EQ(unlink((root / "d/report.pdf").c_str()), 0);
        ASSERT_EQ(unlink((root / "d/report (1).pdf").c_str()), 0);
    }
}

TEST_F(FileActions, CrossFileSystemMoveAndUndoKeepTheBytes)
{
    const auto elsewhere = otherFileSystemThan(root.path());
    if (!elsewhere)
        GTEST_SKIP() << "/dev/shm is on the same file system as the temporary folder";
    std::string bytes(5 * 1024 * 1024, '\0');
    // Fills the buffer with bytes that depend on their index (0 for the first, 187 for the
    // second), so that misplaced chunks can show in the hash, which a constant fill would hide.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    // Comparing hashes keeps a failed check from printing megabytes of data.
    const uint64_t hash = test::contentHash(bytes);
    writeFile(elsewhere->path() + "/video.bin", bytes);

    const Applied applied
        = moveToFolder(folderAction(ActionKind::moveToFolder, root / "d"), elsewhere->path() + "/video.bin", fs);
    EXPECT_EQ(test::contentHash(readFile(root / "d/video.bin")), hash);
    EXPECT_FALSE(fileops::exists(elsewhere->path() + "/video.bin"));
    // The target folder didn't exist before the move. It must now hold the finished file alone,
    // with no partial copy beside it.
    EXPECT_EQ(namesIn(root / "d"), std::vector<std::string> { "video.bin" });

    // The way back crosses file systems too, so undo has to copy the bytes again and then remove
    // the file from d.
    revert(applied.undo, fs);
    EXPECT_EQ(test::contentHash(readFile(elsewhere->path() + "/video.bin")), hash);
    EXPECT_TRUE(namesIn(root / "d").empty());
    EXPECT_EQ(namesIn(elsewhere->path()), std::vector<std::string> { "video.bin" });
}

TEST_F(FileActions, DeleteAndMissingParameters)
{
    ASSERT_EQ(mkdir((root / "folder").c_str(), 0755), 0);
    writeFile(root / "folder/inner.txt", "x");
    const Applied applied = delete_(root / "folder", fs);
    // A delete can't be undone, and the path reported is the one the folder had. The folder isn't
    // empty, so its contents must go with it.
    EXPECT_EQ(applied, (Applied { root / "folder", Undo::none(), std::nullopt }));
    EXPECT_FALSE(fileops::exists(root / "folder"));

    writeFile(root / "a.txt", "a");
    const Action noDestination = test::makeAction(ActionKind::moveToFolder, {});
    const std::pair<const char*, std::function<void()>> cases[] = {
        { "MoveToFolder requires 'destination' param", [&] { moveToFolder(noDestination, root / "a.txt", fs); } },
        { "CopyToFolder requires 'destination' param", [&] { copyToFolder(noDestination, root / "a.txt", fs); } },
    };
    for (const auto& [message, run] : cases)
        EXPECT_EQ(test::actionFailure(run), message);
    // Only the source is left: the refused actions made nothing, and as there is no data folder
    // either, the delete above didn't go through the Trash.
    EXPECT_EQ(namesIn(root.path()), (std::vector<std::string> { "a.txt" }));
}
