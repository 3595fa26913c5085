#include "actions/ZipExpansion.h"

#include "actions/ActionTestSupport.h"
#include "model/ActionError.h"
#include "platform/FileSystemError.h"
#include "platform/FileTestSupport.h"
#include "platform/ScopedEnvironment.h"
#include "platform/TemporaryItems.h"
#include "support/KilledChild.h"
#include "support/TempDir.h"
#include "zip/ZipTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sys/stat.h>

using namespace mirabo;
using namespace mirabo::test;
using mirabo::ActionExecutor::uncompress;

namespace {

Action uncompressAction(const char* policy = nullptr)
{
    JSONValue::Object params;
    if (policy)
        params["on_conflict"] = policy;
    return makeAction(ActionKind::uncompress, std::move(params));
}

class UncompressAction : public ::testing::Test {
protected:
    UncompressAction()
    {
        ::mkdir((root / "in").c_str(), 0755);
        // Made up front so that a tree taken before a run compares equal
        // with one taken after it.
        ::mkdir((root / "cache").c_str(), 0755);
        ::mkdir((root / "cache/mirabo").c_str(), 0700);
    }

    std::string in(const std::string& name) const { return root / ("in/" + name); }
    std::string trashed(const std::string& name) const { return root / ("data/Trash/files/" + name); }
    bool hasTrashInfo(const std::string& name) const
    {
        return test::exists(root / ("data/Trash/info/" + name + ".trashinfo"));
    }

    // No private expansion folder is left anywhere below the test root.
    void expectNoExpansionFolder() const
    {
        for (const auto& path : listTree(root.path()))
            EXPECT_EQ(path.find(".mirabo-uncompress-"), std::string::npos) << path;
    }

    TempDir root;
    ScopedEnvironment dataHome { "XDG_DATA_HOME", root / "data" };
    ScopedEnvironment cacheHome { "XDG_CACHE_HOME", root / "cache" };
    TestFileSystem fs { root / "media" };
};

} // namespace

TEST_F(UncompressAction, OneItemExpandsBesideTheArchiveWhichGoesToTheTrash)
{
    buildArchive(in("Report.zip"), { fileEntry("report.pdf", "%PDF-1.7") });
    const Applied applied = uncompress(uncompressAction(), in("Report.zip"), fs);
    EXPECT_EQ(applied, (Applied { in("report.pdf"), Undo::none(), std::nullopt }));
    EXPECT_EQ(listFolder(root / "in"), (std::vector<std::string> { "report.pdf" }));
    EXPECT_EQ(readFile(in("report.pdf")), "%PDF-1.7");
    EXPECT_TRUE(test::exists(trashed("Report.zip")));
    EXPECT_TRUE(hasTrashInfo("Report.zip"));
    expectNoExpansionFolder();
}

TEST_F(UncompressAction, ResultLayouts)
{
    struct Case {
        std::string archive;
        std::vector<TestEntry> entries;
        std::string result;
        std::vector<std::string> resultTree; // empty for a file
    };
    const std::vector<Case> cases {
        { "Photos.zip", { fileEntry("b.jpg", "b"), fileEntry("a.jpg", "a"), fileEntry("__MACOSX/._a.jpg", "m") },
            "Photos", { "a.jpg", "b.jpg" } },
        { "Album.ZIP", { folderEntry("Trip/"), fileEntry("Trip/x.jpg", "x"), fileEntry("Trip/day/y.jpg", "y") }, "Trip",
            { "day", "day/y.jpg", "x.jpg" } },
        { "Docs.zip", { fileEntry("Docs/x.txt", "x"), fileEntry("__MACOSX/Docs/._x.txt", "m") }, "Docs", { "x.txt" } },
        { "Mixed.zip", { fileEntry("z.txt", "z"), folderEntry("A/"), fileEntry("A/in.txt", "i") }, "Mixed",
            { "A", "A/in.txt", "z.txt" } },
    };
    for (const auto& c : cases) {
        buildArchive(in(c.archive), c.entries);
        const Applied applied = uncompress(uncompressAction(), in(c.archive), fs);
        EXPECT_EQ(applied.newPath, in(c.result)) << c.archive;
        EXPECT_EQ(listFolder(root / "in"), (std::vector<std::string> { c.result })) << c.archive;
        EXPECT_EQ(listTree(in(c.result)), c.resultTree) << c.archive;
        EXPECT_TRUE(test::exists(trashed(c.archive))) << c.archive;
        expectNoExpansionFolder();
        std::filesystem::remove_all(in(c.result));
    }
    EXPECT_EQ(readFile(in("../data/Trash/files/Photos.zip")).substr(0, 2), "PK");
}

// The composed and the decomposed spelling of "é" list as one item, but
// Linux stores them as two folders: both must come out, in a folder named
// like the archive, and the plan must say so too.
TEST_F(UncompressAction, TwoSpellingsOfOneNameBothComeOut)
{
    const std::string composed = "\xC3\xA9";
    const std::string decomposed = "e\xCC\x81";
    buildArchive(in("Accents.zip"), { fileEntry(composed + "/one.txt", "1"), fileEntry(decomposed + "/two.txt", "2") });
    EXPECT_EQ(ActionExecutor::zipTopLevelItems(in("Accents.zip")), (std::vector<std::string> { composed }));
    const auto plan = ActionExecutor::zipExtractionPlan(uncompressAction(), in("Accents.zip"));
    EXPECT_EQ(plan.destination, in("Accents"));
    EXPECT_TRUE(plan.needsContainer);

    const Applied applied = uncompress(uncompressAction(), in("Accents.zip"), fs);
    EXPECT_EQ(applied.newPath, in("Accents"));
    EXPECT_EQ(listFolder(root / "in"), (std::vector<std::string> { "Accents" }));
    EXPECT_EQ(listTree(in("Accents")),
        (std::vector<std::string> { decomposed, decomposed + "/two.txt", composed, composed + "/one.txt" }));
    EXPECT_EQ(readFile(in("Accents/" + composed + "/one.txt")), "1");
    EXPECT_EQ(readFile(in("Accents/" + decomposed + "/two.txt")), "2");
    EXPECT_TRUE(test::exists(trashed("Accents.zip")));
    expectNoExpansionFolder();
}

TEST_F(UncompressAction, ConflictPolicies)
{
    struct Case {
        const char* policy;
        std::string result;
        std::vector<std::string> afterwards; // the archive's folder
        std::vector<std::string> trash;
    };
    const std::vector<Case> cases {
        { nullptr, "Photos (1)", { "Photos", "Photos (1)" }, { "Photos.zip" } },
        { "rename", "Photos (1)", { "Photos", "Photos (1)" }, { "Photos.zip" } },
        { "replace", "Photos", { "Photos" }, { "Photos", "Photos.zip" } },
    };
    for (const auto& c : cases) {
        TempDir other;
        ScopedEnvironment data("XDG_DATA_HOME", other / "data");
        std::filesystem::remove_all(root / "in");
        ::mkdir((root / "in").c_str(), 0755);
        ::mkdir(in("Photos").c_str(), 0755);
        writeFile(in("Photos/old.jpg"), "old");
        buildArchive(in("Photos.zip"), { fileEntry("a.jpg", "a"), fileEntry("b.jpg", "b") });

        const Applied applied = uncompress(uncompressAction(c.policy), in("Photos.zip"), fs);
        const std::string label = c.policy ? c.policy : "default";
        EXPECT_EQ(applied.newPath, in(c.result)) << label;
        EXPECT_EQ(listFolder(root / "in"), c.afterwards) << label;
        EXPECT_EQ(listFolder(in(c.result)), (std::vector<std::string> { "a.jpg", "b.jpg" })) << label;
        EXPECT_EQ(listFolder(other / "data/Trash/files"), c.trash) << label;
        const std::string oldPhotos = c.result == "Photos" ? other / "data/Trash/files/Photos" : in("Photos");
        EXPECT_EQ(readFile(oldPhotos + "/old.jpg"), "old") << label;
        expectNoExpansionFolder();
    }
}

TEST_F(UncompressAction, SkipRefusesATakenDestinationAndChangesNothing)
{
    writeFile(in("report.pdf"), "mine");
    buildArchive(in("Report.zip"), { fileEntry("report.pdf", "theirs") });
    EXPECT_EQ(actionFailure([&] { uncompress(uncompressAction("skip"), in("Report.zip"), fs); }),
        "Skip \u2014 a file already exists at " + in("report.pdf"));
    EXPECT_EQ(listFolder(root / "in"), (std::vector<std::string> { "Report.zip", "report.pdf" }));
    EXPECT_EQ(readFile(in("report.pdf")), "mine");
    EXPECT_FALSE(test::exists(root / "data/Trash"));
    expectNoExpansionFolder();
}

// The one item is named like the archive itself: the archive is the item
// that "replace" moves out of the way, and must not be trashed a second
// time, which would take the freshly expanded item to the Trash with it.
TEST_F(UncompressAction, ReplacingTheArchiveWithItsOwnItemKeepsTheResult)
{
    buildArchive(in("inner.zip"), { fileEntry("readme.txt", "nested") });
    const std::string innerBytes = readFile(in("inner.zip"));
    ::rename(in("inner.zip").c_str(), (root / "inner.zip").c_str());
    buildArchive(in("Bundle.zip"), { fileEntry("Bundle.zip", innerBytes) });
    const std::string outerBytes = readFile(in("Bundle.zip"));

    const Applied applied = uncompress(uncompressAction("replace"), in("Bundle.zip"), fs);
    EXPECT_EQ(applied.newPath, in("Bundle.zip"));
    EXPECT_EQ(readFile(in("Bundle.zip")), innerBytes);
    EXPECT_EQ(listFolder(root / "data/Trash/files"), (std::vector<std::string> { "Bundle.zip" }));
    EXPECT_EQ(readFile(trashed("Bundle.zip")), outerBytes);
    EXPECT_TRUE(hasTrashInfo("Bundle.zip"));
}

TEST_F(UncompressAction, HostileOrBrokenArchivesLeaveNothingBehind)
{
    ::mkdir((root / "outside").c_str(), 0755);
    struct Case {
        std::string label;
        std::vector<TestEntry> entries;
        std::string messageStart;
    };
    const std::string expandFailure = "Could not uncompress ZIP archive: ";
    const std::string invalid = "ZIP archive contains an invalid entry path.";
    const std::vector<Case> cases {
        { "parent piece", { fileEntry("ok.txt", "ok"), fileEntry("x/../../outside/evil", "e") }, invalid },
        { "absolute name", { fileEntry("ok.txt", "ok"), fileEntry(root / "outside/evil", "e") }, invalid },
        { "absolute link", { linkEntry("esc", root / "outside"), fileEntry("b.txt", "b") }, expandFailure },
        { "climbing link", { folderEntry("d/"), linkEntry("d/esc", "../../outside") }, expandFailure },
        { "file through link",
            { linkEntry("esc", root / "outside"), fileEntry("esc/evil", "e"), fileEntry("c.txt", "c") },
            expandFailure },
        { "top-level dot", { fileEntry("./x", "x") }, invalid },
    };
    // Where the records of temporary items are kept is made on first use;
    // each failure must leave it empty.
    const auto records = *TemporaryItems::recordFolder();
    std::filesystem::create_directories(records);
    for (const auto& c : cases) {
        buildArchive(in("hostile.zip"), c.entries);
        const auto before = listTree(root.path());
        const std::string failure = actionFailure([&] { uncompress(uncompressAction(), in("hostile.zip"), fs); });
        EXPECT_EQ(failure.substr(0, c.messageStart.size()), c.messageStart) << c.label << ": " << failure;
        EXPECT_EQ(listTree(root.path()), before) << c.label;
        EXPECT_TRUE(std::filesystem::is_empty(records)) << c.label;
        expectNoExpansionFolder();
    }

    buildDamagedArchive(in("damaged.zip"));
    writeFile(in("text.zip"), "not an archive");
    const std::vector<std::pair<std::string, std::string>> broken {
        { "damaged.zip", expandFailure },
        { "text.zip", "Could not read ZIP archive: Not a zip archive" },
    };
    for (const auto& [name, messageStart] : broken) {
        const auto before = listTree(root.path());
        const std::string failure = actionFailure([&] { uncompress(uncompressAction(), in(name), fs); });
        EXPECT_EQ(failure.substr(0, messageStart.size()), messageStart) << name << ": " << failure;
        EXPECT_EQ(listTree(root.path()), before) << name;
    }
    expectNoExpansionFolder();
}

// Another program takes a name in the new folder between its creation and
// the move: what was moved stays, nothing is replaced, and the archive is
// not trashed.
TEST_F(UncompressAction, AMoveFailureKeepsTheArchiveAndWhatWasMoved)
{
    buildArchive(in("Photos.zip"), { fileEntry("a.jpg", "a"), fileEntry("b.jpg", "b") });
    fs.beforeMove = [&](const std::string&, const std::string& to) {
        if (to == in("Photos/b.jpg"))
            writeFile(to, "racer");
    };
    EXPECT_THROW(uncompress(uncompressAction(), in("Photos.zip"), fs), FileSystemError);
    EXPECT_EQ(readFile(in("Photos/a.jpg")), "a");
    EXPECT_EQ(readFile(in("Photos/b.jpg")), "racer");
    EXPECT_TRUE(test::exists(in("Photos.zip")));
    EXPECT_EQ(listFolder(root / "data/Trash/files"), std::vector<std::string> {});
    expectNoExpansionFolder();
}

// Killed while it writes a member, the expansion leaves its private folders
// behind; the next start removes them, and the archive stays where it was.
TEST_F(UncompressAction, ExpansionKilledHalfWayLeavesNothingAfterTheNextStart)
{
    // Long enough to write that a busy machine still lets the kill land
    // while it is being written; small to store, as it compresses well.
    constexpr off_t memberSize = off_t(64) << 20;
    buildArchive(in("big.zip"), { fileEntry("big.bin", std::string(std::size_t(memberSize), 'z')) });
    const auto archiveBytes = readFile(in("big.zip"));
    const auto expansionFolders = [&] {
        std::vector<std::string> found;
        for (const auto& path : listTree(root.path())) {
            if (path.find(".mirabo-uncompress-") != std::string::npos)
                found.push_back(path);
        }
        return found;
    };
    // The member is written under its own name inside the private work
    // folder, and only moved beside the archive once it is whole.
    const auto writtenOfTheMember = [&]() -> std::optional<off_t> {
        for (const auto& path : expansionFolders()) {
            struct stat info { };
            if (path.ends_with("/big.bin") && ::lstat((root / path).c_str(), &info) == 0)
                return info.st_size;
        }
        return std::nullopt;
    };
    const auto partlyWritten = [&] {
        const auto written = writtenOfTheMember();
        return written && *written > 0 && *written < memberSize;
    };

    // The kill is sent while the member is partly written, but a busy
    // machine may let the expansion finish it before the kill lands: only
    // what the killed child left tells, and such a run is tried again
    // from the start.
    constexpr int attempts = 5;
    bool caughtHalfWay = false;
    for (int attempt = 1; attempt <= attempts && !caughtHalfWay; ++attempt) {
        if (attempt > 1) {
            TemporaryItems::removeLeftovers();
            std::filesystem::remove_all(root / "in");
            std::filesystem::remove_all(root / "data");
            ::mkdir((root / "in").c_str(), 0755);
            writeFile(in("big.zip"), archiveBytes);
        }
        const bool killed = killChildWhen([&] { uncompress(uncompressAction(), in("big.zip"), fs); }, partlyWritten);
        caughtHalfWay = killed && partlyWritten();
    }
    ASSERT_TRUE(caughtHalfWay) << "in " << attempts
                               << " attempts the expansion was never killed with the member partly written";
    ASSERT_FALSE(expansionFolders().empty());

    EXPECT_EQ(TemporaryItems::removeLeftovers(), 1);
    EXPECT_EQ(expansionFolders(), std::vector<std::string> {});
    EXPECT_EQ(listFolder(root / "in"), std::vector<std::string> { "big.zip" }) << "the archive stays, once";
    EXPECT_EQ(readFile(in("big.zip")), archiveBytes);
}
