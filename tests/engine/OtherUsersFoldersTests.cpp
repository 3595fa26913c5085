#include "actions/ZipWriter.h"
#include "engine/DryRun.h"
#include "engine/RuleFixtures.h"
#include "engine/TreeFixtures.h"
#include "platform/FileOps.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <filesystem>
#include <string>
#include <vector>

namespace mirabo {
namespace {

using test::action;
using test::condition;
using test::rule;
using test::writeFile;
using ::testing::HasSubstr;

constexpr uid_t nobody = 65534;

// Every path below `folder`, links not followed; none when it is missing.
std::vector<std::string> treeOf(const std::string& folder)
{
    std::vector<std::string> paths;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        paths.push_back(it->path().string());
    return paths;
}

// Every path below `folder` with its owner and mode.
std::vector<std::string> stateOf(const std::string& folder)
{
    std::vector<std::string> state;
    for (const auto& path : treeOf(folder)) {
        struct stat info { };
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        state.push_back(path + " " + std::to_string(info.st_uid) + " " + std::to_string(info.st_mode));
    }
    return state;
}

const HistoryEntry* rowOf(const std::vector<HistoryEntry>& rows, ActionKind kind)
{
    for (const auto& row : rows) {
        if (row.actionKind == kind)
            return &row;
    }
    return nullptr;
}

class OtherUsersFolders : public test::WatchedFolderTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can give folders to another user";
    }

    // A folder at `relative` below the test's home, made or taken over.
    std::string folder(const std::string& relative, uid_t owner, mode_t mode)
    {
        const auto path = tmp / ("home/" + relative);
        EXPECT_TRUE(::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) << path;
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    }
};

struct MadeFolder {
    std::string relative;
    uid_t owner;
    mode_t mode;
};

struct FolderCase {
    const char* what;
    // The folders to make, in order; the last is the one at fault.
    std::vector<MadeFolder> folders;
    bool trash; // whether it is the Trash (else the cache)
};

// Another user leaves a folder open for what comes in.
const std::vector<FolderCase> folderCases {
    { "their Trash", { { ".local/share/Trash", nobody, 0777 } }, true },
    { "their files folder in the user's Trash",
        { { ".local/share/Trash", 0, 0700 }, { ".local/share/Trash/files", nobody, 0777 } }, true },
    { "the user's Trash open to all", { { ".local/share/Trash", 0, 0777 } }, true },
    { "their cache folder", { { ".cache/mirabo", nobody, 0777 } }, false },
    { "their folder of caches", { { ".cache", nobody, 0777 } }, false },
    { "the user's cache folder open to all", { { ".cache/mirabo", 0, 0777 } }, false },
};

// One rule trashes t.txt, another uncompresses a.zip.
std::vector<Rule> trashingAndUncompressing()
{
    return {
        rule("Bin", { condition(ConditionKind::name, Operator::is, "t") }, { action(ActionKind::moveToTrash) }),
        rule("Unpack", { condition(ConditionKind::extension_, Operator::is, "zip") },
            { action(ActionKind::uncompress) }),
    };
}

const ActionPreview* previewOf(const PreviewResult& preview, const std::string& path)
{
    for (const auto& file : preview.matches) {
        if (file.path == path && file.rules.size() == 1 && file.rules.front().actions.size() == 1)
            return &file.rules.front().actions.front();
    }
    return nullptr;
}

// A Run Now that trashes a file and uncompresses an archive, with the Trash
// or the cache folder in another user's hands (or open to every user): the
// action that needs it fails, names the folder, and leaves the file where
// it was, and nothing is written into the folder.
TEST_F(OtherUsersFolders, ATrashOrCacheFolderAnotherUserControlsIsNeverUsed)
{
    const auto rules = trashingAndUncompressing();
    for (const auto& c : folderCases) {
        SCOPED_TRACE(c.what);
        for (const auto& made : c.folders)
            folder(made.relative, made.owner, made.mode);
        const std::string atFault = tmp / ("home/" + c.folders.back().relative);
        writeFile(at("t.txt"), "thrown away");
        writeFile(tmp / "inside.txt", "inside");
        zip::writeZipArchive(tmp / "inside.txt", at("a.zip"));

        const auto run = test::runNow(in, rules);

        const auto* trashed = rowOf(run.rows, ActionKind::moveToTrash);
        const auto* expanded = rowOf(run.rows, ActionKind::uncompress);
        ASSERT_TRUE(trashed && expanded) << run.rows.size();
        // A Trash that fails stops the uncompress too, which would end by
        // trashing the archive.
        for (const auto* row : c.trash ? std::vector { trashed, expanded } : std::vector { expanded }) {
            EXPECT_EQ(row->status, HistoryStatus::failed) << rawValue(row->actionKind);
            EXPECT_THAT(row->message.value_or(""), HasSubstr("\"" + atFault + "\"")) << rawValue(row->actionKind);
        }
        if (!c.trash) {
            EXPECT_EQ(trashed->status, HistoryStatus::applied) << trashed->message.value_or("");
        }
        EXPECT_EQ(fileops::exists(at("t.txt")), c.trash);
        EXPECT_TRUE(fileops::exists(at("a.zip")));
        EXPECT_FALSE(fileops::exists(at("inside.txt")));
        EXPECT_EQ(treeOf(atFault), std::vector<std::string> {});

        for (const char* made : { ".local/share/Trash", ".cache" })
            std::filesystem::remove_all(tmp / ("home/" + std::string(made)));
        test::makeDir(tmp / "home/.cache");
        std::filesystem::remove_all(in);
        test::makeDir(in);
    }
}

// Dry Run says that the trashing, the uncompress and the move that puts
// the item in its way into the Trash will fail where Run Now refuses the
// Trash or the cache folder, with the reason that Run Now's
// history row then gives, and looks at the folders without making or
// changing anything, a Trash and a cache folder not made yet included.
TEST_F(OtherUsersFolders, DryRunSaysWhatRunNowWillRefuseWithItsReason)
{
    // A third rule moves r.txt over the item of its name in Out, which
    // then goes to the Trash.
    auto rules = trashingAndUncompressing();
    rules.push_back(rule("Replace", { condition(ConditionKind::name, Operator::is, "r") },
        { action(ActionKind::moveToFolder, { { "destination", tmp / "Out" }, { "on_conflict", "replace" } }) }));
    auto cases = folderCases;
    cases.push_back({ "no Trash and no cache folder yet", {}, false });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& made : c.folders)
            folder(made.relative, made.owner, made.mode);
        writeFile(at("t.txt"), "thrown away");
        writeFile(tmp / "inside.txt", "inside");
        zip::writeZipArchive(tmp / "inside.txt", at("a.zip"));
        writeFile(at("r.txt"), "replacing");
        test::makeDir(tmp / "Out");
        writeFile(tmp / "Out/r.txt", "in the way");
        const auto before = stateOf(tmp.path());

        const auto preview = RuleEngine::previewFolder(in, rules);

        EXPECT_EQ(stateOf(tmp.path()), before);
        const auto* trashing = previewOf(preview, at("t.txt"));
        const auto* expanding = previewOf(preview, at("a.zip"));
        const auto* replacing = previewOf(preview, at("r.txt"));
        ASSERT_TRUE(trashing && expanding && replacing) << preview.matches.size();
        const auto run = test::runNow(in, rules);
        const auto* trashed = rowOf(run.rows, ActionKind::moveToTrash);
        const auto* expanded = rowOf(run.rows, ActionKind::uncompress);
        const auto* replaced = rowOf(run.rows, ActionKind::moveToFolder);
        ASSERT_TRUE(trashed && expanded && replaced) << run.rows.size();
        const std::vector<std::pair<const ActionPreview*, const HistoryEntry*>> pairs { { trashing, trashed },
            { expanding, expanded }, { replacing, replaced } };
        for (const auto& [planned, row] : pairs) {
            SCOPED_TRACE(rawValue(row->actionKind));
            if (row->status == HistoryStatus::failed) {
                EXPECT_EQ(planned->status, DryRunStatus::wouldSkip);
                EXPECT_EQ(planned->description, "Preview unavailable: " + row->message.value_or("?"));
            } else {
                EXPECT_EQ(row->status, HistoryStatus::applied) << row->message.value_or("");
                EXPECT_EQ(planned->status, DryRunStatus::wouldRun) << planned->description;
            }
        }
        const bool refused = !c.folders.empty();
        EXPECT_EQ(expanded->status == HistoryStatus::failed, refused);
        EXPECT_EQ(trashed->status == HistoryStatus::failed, refused && c.trash);
        EXPECT_EQ(replaced->status == HistoryStatus::failed, refused && c.trash);

        for (const char* made : { ".local/share/Trash", ".cache" })
            std::filesystem::remove_all(tmp / ("home/" + std::string(made)));
        std::filesystem::remove_all(tmp / "inside.txt");
        std::filesystem::remove_all(tmp / "Out");
        test::makeDir(tmp / "home/.cache");
        std::filesystem::remove_all(in);
        test::makeDir(in);
    }
}

bool appears(const std::string& path)
{
    // A launch is detached: the entry's program writes when it gets to it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fileops::exists(path)) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// An "Open application" rule whose entry another user owns or may change,
// as the entry itself, its folder, a folder above it or where a link at its
// name leads: the entry never runs, and the history row says why. An entry
// of root's in root's folders runs.
TEST_F(OtherUsersFolders, AnApplicationEntryAnotherUserCouldChangeIsNeverRun)
{
    if (std::system("command -v gio >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gio is not installed";
    struct Case {
        const char* what;
        // Made below tmp before the entry: the folder, its owner and mode.
        std::vector<MadeFolder> folders;
        // The entry as the rule names it, and the file that holds it.
        std::string entry;
        std::string file;
        uid_t owner;
        mode_t mode;
        std::string atFault; // empty where the entry runs
    };
    const auto under = [&](const std::string& relative) { return tmp / relative; };
    const std::vector<Case> cases {
        { "their entry in the user's folder", { { "a", 0, 0755 } }, under("a/theirs.desktop"),
            under("a/theirs.desktop"), nobody, 0644, under("a/theirs.desktop") },
        { "the user's entry that others may write", { { "b", 0, 0755 } }, under("b/open.desktop"),
            under("b/open.desktop"), 0, 0666, under("b/open.desktop") },
        { "the user's entry in their folder", { { "c", nobody, 0755 } }, under("c/mine.desktop"),
            under("c/mine.desktop"), 0, 0644, under("c") },
        { "the user's entry below a folder of theirs", { { "d", nobody, 0755 }, { "d/applications", 0, 0755 } },
            under("d/applications/mine.desktop"), under("d/applications/mine.desktop"), 0, 0644, under("d") },
        { "the user's link to their entry", { { "e", 0, 0755 }, { "f", 0, 0755 } }, under("e/link.desktop"),
            under("f/theirs.desktop"), nobody, 0644, under("f/theirs.desktop") },
        { "root's entry in root's folder", { { "g", 0, 0755 } }, under("g/root.desktop"), under("g/root.desktop"), 0,
            0644, "" },
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& c = cases[index];
        SCOPED_TRACE(c.what);
        for (const auto& made : c.folders) {
            const auto path = tmp / made.relative;
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
            ASSERT_EQ(::chown(path.c_str(), made.owner, made.owner), 0) << path;
            ASSERT_EQ(::chmod(path.c_str(), made.mode), 0) << path;
        }
        // A harmless program of root's that leaves a marker when it runs.
        const auto marker = tmp / ("ran-" + std::to_string(index));
        const auto program = tmp / ("mark-" + std::to_string(index));
        writeFile(program, "#!/bin/sh\ntouch '" + marker + "'\n");
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        writeFile(c.file, "[Desktop Entry]\nType=Application\nName=Marker\nExec=" + program + "\n");
        ASSERT_EQ(::chown(c.file.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(c.file.c_str(), c.mode), 0);
        if (c.entry != c.file)
            test::makeLink(c.file, c.entry);
        writeFile(at("t.txt"), "matched");

        const auto run = test::runNow(in,
            { rule("Open", { condition(ConditionKind::name, Operator::is, "t") },
                { action(ActionKind::openApplication,
                    { { "application_path", c.entry }, { "pass_file_to_application", false } }) }) });

        const auto* opened = rowOf(run.rows, ActionKind::openApplication);
        ASSERT_NE(opened, nullptr);
        if (c.atFault.empty()) {
            EXPECT_EQ(opened->status, HistoryStatus::applied) << opened->message.value_or("");
            EXPECT_TRUE(appears(marker));
        } else {
            EXPECT_EQ(opened->status, HistoryStatus::failed);
            EXPECT_THAT(opened->message.value_or(""),
                ::testing::StartsWith("Will not open the application entry \"" + c.entry + "\": "));
            EXPECT_THAT(opened->message.value_or(""), HasSubstr("\"" + c.atFault + "\""));
            EXPECT_THAT(opened->message.value_or(""), HasSubstr("who could change what it runs"));
        }
        std::filesystem::remove_all(in);
        test::makeDir(in);
    }
    // The entry that passed has run by now; those refused never start.
    for (std::size_t index = 0; index + 1 < cases.size(); ++index)
        EXPECT_FALSE(fileops::exists(tmp / ("ran-" + std::to_string(index)))) << cases[index].what;
}

} // namespace
} // namespace mirabo
