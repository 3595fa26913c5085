#include "StoreTestSupport.h"

#include <gtest/gtest.h>

using namespace mirabo;
using namespace mirabo::test;

namespace {

std::vector<std::pair<std::string, int64_t>> priorities(Database& db)
{
    std::vector<std::pair<std::string, int64_t>> result;
    for (const auto& f : db.listFolders())
        result.emplace_back(f.id, f.priority);
    return result;
}

} // namespace

TEST_F(StoreTest, NewFoldersGoLastWhateverTheirOwnPriority)
{
    auto first = folder("F1", "/one");
    first.priority = 42;
    db->insertFolder(first);
    db->exec("UPDATE watched_folders SET priority = 3 WHERE id = 'F1'");
    db->insertFolder(folder("F0", "/zero"));
    db->exec("UPDATE watched_folders SET priority = 0 WHERE id = 'F0'");
    db->insertFolder(folder("F4", "/four"));
    EXPECT_EQ(
        priorities(*db), (std::vector<std::pair<std::string, int64_t>> { { "F0", 0 }, { "F1", 3 }, { "F4", 4 } }));

    TempDir other;
    Database empty(other / "mirabo.db");
    empty.insertFolder(first);
    EXPECT_EQ(empty.listFolders().front().priority, 0);
}

TEST_F(StoreTest, FolderRoundTripKeepsRawPathBytesAndRefusesDuplicatePaths)
{
    const std::string latin1 = "/data/caf\xE9";
    db->insertFolder(folder("F1", latin1, false, "2024-05-01T10:00:00Z"));
    EXPECT_EQ(db->listFolders(), (std::vector<WatchedFolder> { { "F1", latin1, false, 0, "2024-05-01T10:00:00Z" } }));
    EXPECT_TRUE(db->listFolders().front().path == latin1);

    try {
        db->insertFolder(folder("F2", latin1));
        FAIL();
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.message(), "UNIQUE constraint failed: watched_folders.path");
    }

    db->updateFolderPath("F1", "/data/renamed");
    db->toggleFolder("F1", true);
    EXPECT_EQ(
        db->listFolders(), (std::vector<WatchedFolder> { { "F1", "/data/renamed", true, 0, "2024-05-01T10:00:00Z" } }));
    db->deleteFolder("F1");
    db->deleteFolder("F-unknown");
    EXPECT_TRUE(db->listFolders().empty());
}

TEST_F(StoreTest, FolderForPathPicksTheLongestEnabledContainingFolder)
{
    struct Case {
        std::vector<std::string> disabled;
        std::string path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { {}, "/a/b/c.txt", "/a/b" },
        { {}, "/a/c.txt", "/a" },
        { {}, "/a/bc.txt", "/a" },
        { {}, "/a/bc/d.txt", "/a/bc" },
        { {}, "/a/bcd/e.txt", "/a" },
        { {}, "/a/b", "/a/b" },
        { {}, "/a", "/a" },
        { {}, "/a//b///c.txt", "/a/b" },
        { {}, "/ab/c.txt", std::nullopt },
        { {}, "/A/b/c.txt", std::nullopt },
        { {}, "a/b/c.txt", std::nullopt },
        { { "/a/b" }, "/a/b/c.txt", "/a" },
        { { "/a/b", "/a" }, "/a/b/c.txt", std::nullopt },
        { { "/a" }, "/a/c.txt", std::nullopt },
        { {}, "/caf\xC3\xA9/x.txt", "/cafe\xCC\x81" },
        { {}, "/raw\xE9/x", "/raw\xE9" },
        { {}, "/raw\xE8/x", std::nullopt },
    };
    const std::vector<std::string> paths { "/a", "/a/b", "/a/bc", "/cafe\xCC\x81", "/raw\xE9" };
    for (const auto& c : cases) {
        TempDir caseDir;
        Database store(caseDir / "mirabo.db");
        for (size_t i = 0; i < paths.size(); ++i) {
            const bool off = std::find(c.disabled.begin(), c.disabled.end(), paths[i]) != c.disabled.end();
            store.insertFolder(folder(std::string("F").append(std::to_string(i)), paths[i], !off));
        }
        const auto found = store.folderForPath(c.path);
        EXPECT_EQ(found ? std::optional<std::string>(found->path) : std::nullopt, c.expected) << c.path;
    }
}

TEST_F(StoreTest, ReorderFoldersRewritesPrioritiesOrRefusesWithoutWriting)
{
    for (const auto* id : { "F1", "F2", "F3" })
        db->insertFolder(folder(id, std::string("/") + id));
    db->deleteFolder("F3");
    db->insertFolder(folder("F3", "/F3-again"));
    db->exec("UPDATE watched_folders SET priority = 9 WHERE id = 'F3'");
    const auto before = priorities(*db);

    struct Case {
        std::vector<std::string> ids;
        const char* message;
    };
    const Case refusals[] = {
        { { "F2", "F1" }, "reorder must include every watched folder" },
        { { "F2", "F1", "F3", "F4" }, "reorder must include every watched folder" },
        { { "F2", "F2", "F1" }, "reorder contains duplicate folder ids" },
        { { "F2", "F1", "F9" }, "reorder contains unknown or missing folder ids" },
    };
    for (const auto& c : refusals) {
        try {
            db->reorderFolders(c.ids);
            ADD_FAILURE() << c.message;
        } catch (const SQLiteError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_EQ(priorities(*db), before) << c.message;
    }

    db->reorderFolders({ "F3", "F1", "F2" });
    EXPECT_EQ(
        priorities(*db), (std::vector<std::pair<std::string, int64_t>> { { "F3", 0 }, { "F1", 1 }, { "F2", 2 } }));
}
