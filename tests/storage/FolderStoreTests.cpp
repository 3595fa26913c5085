/*
 * Runs the watched folder store on real database files and pins its rules for ordering, unique
 * paths, path lookup and reordering. Raw SQL sets priorities that inserts alone would not produce,
 * and the outcome is read back through the store. Paths are tried as raw bytes as well as UTF-8,
 * since a file name need not be valid text. Refused writes must throw SQLiteError with a fixed
 * message.
 */
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

using namespace mirabo;
using namespace mirabo::test;

namespace {

// Keeps the order list() returns, so one comparison checks both the sorting and the stored
// numbers.
std::vector<std::pair<std::string, int64_t>> priorities(Database& db)
{
    std::vector<std::pair<std::string, int64_t>> result;
    for (const auto& f : db.folders().list())
        result.emplace_back(f.id, f.priority);
    return result;
}

} // namespace

TEST_F(StoreTest, NewFoldersGoLastWhateverTheirOwnPriority)
{
    auto first = folder("F1", "/one");
    first.priority = 42;
    db->folders().insert(first);
    db->connection().exec("UPDATE watched_folders SET priority = 3 WHERE id = 'F1'");
    db->folders().insert(folder("F0", "/zero"));
    db->connection().exec("UPDATE watched_folders SET priority = 0 WHERE id = 'F0'");
    // With F1 at 3 and F0 at 0, the new folder gets the highest priority plus one, 4. The row
    // count would give 2, and the newest row's priority plus one would give 1.
    db->folders().insert(folder("F4", "/four"));
    EXPECT_EQ(
        priorities(*db), (std::vector<std::pair<std::string, int64_t>> { { "F0", 0 }, { "F1", 3 }, { "F4", 4 } }));

    // The directory is declared before the database so that it outlives it.
    TempDir other;
    Database empty(other / "mirabo.db");
    // An empty table starts at 0, although this folder was given priority 42.
    empty.folders().insert(first);
    EXPECT_EQ(empty.folders().list().front().priority, 0);
}

TEST_F(StoreTest, FolderRoundTripKeepsRawPathBytesAndRefusesDuplicatePaths)
{
    // A lone E9 byte is not valid UTF-8, so any conversion to text on the way in or out would
    // change the path.
    const std::string latin1 = "/data/caf\xE9";
    db->folders().insert(folder("F1", latin1, false, "2024-05-01T10:00:00Z"));
    EXPECT_EQ(
        db->folders().list(), (std::vector<WatchedFolder> { { "F1", latin1, false, 0, "2024-05-01T10:00:00Z" } }));
    EXPECT_TRUE(db->folders().list().front().path == latin1);

    try {
        db->folders().insert(folder("F2", latin1));
        FAIL();
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.message(), "UNIQUE constraint failed: watched_folders.path");
    }

    db->folders().updatePath("F1", "/data/renamed");
    db->folders().toggle("F1", true);
    EXPECT_EQ(db->folders().list(),
        (std::vector<WatchedFolder> { { "F1", "/data/renamed", true, 0, "2024-05-01T10:00:00Z" } }));
    db->folders().remove("F1");
    // Removing an id that isn't stored is not an error.
    db->folders().remove("F-unknown");
    EXPECT_TRUE(db->folders().list().empty());
}

TEST_F(StoreTest, FolderForPathPicksTheLongestEnabledContainingFolder)
{
    struct Case {
        std::vector<std::string> disabled;
        std::string path;
        std::optional<std::string> expected;
    };
    // A folder contains a path only at a slash: /a/bcd/e.txt belongs to /a, not to /a/bc. Repeated
    // slashes count as one, case matters, and a relative path matches nothing. Disabled folders
    // are passed over, so with /a/b off its file goes to /a.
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
    // The fourth path spells its accented letter as e plus a combining accent while the case uses
    // the single code point, so both forms must match. The last path isn't valid UTF-8 and matches
    // only its own bytes: E8 doesn't find E9.
    const std::vector<std::string> paths { "/a", "/a/b", "/a/bc", "/cafe\xCC\x81", "/raw\xE9" };
    for (const auto& c : cases) {
        // Each case needs a new database, because inserting the same paths again would break the
        // unique constraint.
        TempDir caseDir;
        Database store(caseDir / "mirabo.db");
        for (size_t i = 0; i < paths.size(); ++i) {
            const bool off = std::find(c.disabled.begin(), c.disabled.end(), paths[i]) != c.disabled.end();
            store.folders().insert(folder(std::string("F").append(std::to_string(i)), paths[i], !off));
        }
        const auto found = store.folders().folderForPath(c.path);
        EXPECT_EQ(found ? std::optional<std::string>(found->path) : std::nullopt, c.expected) << c.path;
    }
}

TEST_F(StoreTest, ReorderFoldersRewritesPrioritiesOrRefusesWithoutWriting)
{
    for (const auto* id : { "F1", "F2", "F3" })
        db->folders().insert(folder(id, std::string("/") + id));
    db->folders().remove("F3");
    db->folders().insert(folder("F3", "/F3-again"));
    // The priorities are now 0, 1 and 9. The gap would show if a refused reorder had renumbered
    // the rows.
    db->connection().exec("UPDATE watched_folders SET priority = 9 WHERE id = 'F3'");
    const auto before = priorities(*db);

    struct Case {
        std::vector<std::string> ids;
        const char* message;
    };
    // The number of ids is checked first: the list of four also holds an unknown id, yet gets the
    // message about the count. The last two lists have the right length, so they reach the checks
    // for duplicates and unknown ids.
    const Case refusals[] = {
        { { "F2", "F1" }, "reorder must include every watched folder" },
        { { "F2", "F1", "F3", "F4" }, "reorder must include every watched folder" },
        { { "F2", "F2", "F1" }, "reorder contains duplicate folder ids" },
        { { "F2", "F1", "F9" }, "reorder contains unknown or missing folder ids" },
    };
    for (const auto& c : refusals) {
        try {
            db->folders().reorder(c.ids);
            ADD_FAILURE() << c.message;
        } catch (const SQLiteError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_EQ(priorities(*db), before) << c.message;
    }

    // The position in the list becomes the priority, which also closes the gap before 9.
    db->folders().reorder({ "F3", "F1", "F2" });
    EXPECT_EQ(
        priorities(*db), (std::vector<std::pair<std::string, int64_t>> { { "F3", 0 }, { "F1", 1 }, { "F2", 2 } }));
}
