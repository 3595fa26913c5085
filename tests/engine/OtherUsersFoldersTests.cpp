#include "actions/ZipWriter.h"
#include "engine/RuleFixtures.h"
#include "engine/TreeFixtures.h"
#include "platform/FileOps.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// A Run Now that trashes a file and uncompresses an archive, with the Trash
// or the cache folder in another user's hands (or open to every user): the
// action that needs it fails, names the folder, and leaves the file where
// it was, and nothing is written into the folder.
TEST_F(OtherUsersFolders, ATrashOrCacheFolderAnotherUserControlsIsNeverUsed)
{
    struct Folder {
        std::string relative;
        uid_t owner;
        mode_t mode;
    };
    struct Case {
        const char* what;
        // The folders to make, in order; the last is the one at fault.
        std::vector<Folder> folders;
        bool trash; // whether it is the Trash (else the cache)
    };
    // Another user leaves a folder open for what comes in.
    const std::vector<Case> cases {
        { "their Trash", { { ".local/share/Trash", nobody, 0777 } }, true },
        { "their files folder in the user's Trash",
            { { ".local/share/Trash", 0, 0700 }, { ".local/share/Trash/files", nobody, 0777 } }, true },
        { "the user's Trash open to all", { { ".local/share/Trash", 0, 0777 } }, true },
        { "their cache folder", { { ".cache/mirabo", nobody, 0777 } }, false },
        { "their folder of caches", { { ".cache", nobody, 0777 } }, false },
        { "the user's cache folder open to all", { { ".cache/mirabo", 0, 0777 } }, false },
    };
    const std::vector<Rule> rules {
        rule("Bin", { condition(ConditionKind::name, Operator::is, "t") }, { action(ActionKind::moveToTrash) }),
        rule("Unpack", { condition(ConditionKind::extension_, Operator::is, "zip") },
            { action(ActionKind::uncompress) }),
    };
    for (const auto& c : cases) {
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

} // namespace
} // namespace mirabo
