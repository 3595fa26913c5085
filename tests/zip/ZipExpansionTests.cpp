/*
 * Checks uncompressing in stages: the top-level items taken from entry names, the plan that picks
 * a destination, and the private folder that expansion works in. Planning gets a callback that
 * supplies free names, so a test can see when one is asked for. Refusals arrive as ActionError,
 * which failureOf turns into text to compare. The folder tests redirect XDG_DATA_HOME and pass the
 * cache folder as an argument; a private folder lasts as long as its ExpansionFolder object.
 */
#include "actions/ZipExpansion.h"

#include "model/ActionError.h"
#include "platform/ScopedEnvironment.h"
#include "support/PrivateMounts.h"
#include "support/ScopedUmask.h"
#include "support/TempDir.h"
#include "zip/ZipTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace mirabo;
using namespace mirabo::test;

namespace {

// A ZIP end record with no entries: the 4-byte signature and 18 zero bytes, 22 in all. The zeros
// are added by count because a string built from a plain literal would stop at the first one.
const std::string kEmptyArchive = "PK\x05\x06" + std::string(18, '\0');

// Catches ActionError alone, so an exception of another type still fails the test. A call that
// succeeds gives "(no failure)", which matches none of the expected messages.
template <typename Call> std::string failureOf(Call call)
{
    try {
        call();
    } catch (const ActionError& error) {
        return error.message();
    }
    return "(no failure)";
}

} // namespace

TEST(ZipTopLevelItems, DistinctFirstPiecesSortedWithoutMetadata)
{
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> items;
    };
    // Leading slashes are ignored here, however many there are: "/abs/x" and "//abs/y" both give
    // "abs". An archive holding just metadata gives an empty list, not an error.
    const std::vector<Case> cases {
        { { "Docs/x.txt", "__MACOSX/Docs/._x.txt" }, { "Docs" } },
        { { "b.jpg", "a.jpg" }, { "a.jpg", "b.jpg" } },
        { { "Photos/", "Photos/a.jpg", "Photos/sub/b.jpg" }, { "Photos" } },
        { { "/abs/x", "//abs/y" }, { "abs" } },
        { { "__MACOSX/._x" }, {} },
        // Composed and decomposed spellings of one name are one item, kept
        // in the first spelling met (the one on disk), and sorted by
        // scalar value: U+00E9 after "z".
        { { "e\xCC\x81/1", "\xC3\xA9/2", "z" }, { "z", "e\xCC\x81" } },
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<TestEntry> entries;
        for (const auto& name : c.names)
            entries.push_back(fileEntry(name, "x"));
        buildArchive(dir / "a.zip", entries);
        EXPECT_EQ(ActionExecutor::zipTopLevelItems(dir / "a.zip"), c.items) << c.names.front();
    }
}

TEST(ZipTopLevelItems, RefusesDotEntriesAndUnreadableArchives)
{
    TempDir dir;
    for (const std::string name : { "./x", "../x", "." }) {
        // The good entry comes first, so the test shows that one bad name refuses the whole
        // archive and not just that entry.
        buildArchive(dir / "a.zip", { fileEntry("fine", "x"), fileEntry(name, "x") });
        EXPECT_EQ(failureOf([&] { ActionExecutor::zipTopLevelItems(dir / "a.zip"); }),
            "ZIP archive contains an invalid entry path.")
            << name;
    }
    writeFile(dir / "text.zip", "not an archive");
    EXPECT_EQ(failureOf([&] { ActionExecutor::zipTopLevelItems(dir / "text.zip"); }),
        "Could not read ZIP archive: Not a zip archive");
}

TEST(ZipExtractionPlan, DestinationContainerAndConflicts)
{
    TempDir dir;
    buildArchive(dir / "Report.zip", { fileEntry("report.pdf", "%PDF") });
    buildArchive(dir / "Photos.ZIP", { fileEntry("b.jpg", "b"), fileEntry("a.jpg", "a") });
    std::vector<std::pair<std::string, std::string>> asked;
    // Records each request, so the test can tell whether and with what arguments a free name was
    // sought.
    const auto freeName = [&](const std::string& folder, const std::string& name) {
        asked.emplace_back(folder, name);
        return folder + "/" + name + " (1)";
    };
    using R = MoveConflictResolution;

    // The two flags are needsContainer and destinationExists. A single item goes beside the
    // archive under its own name and needs no container.
    EXPECT_EQ(zip::planExtraction(dir / "Report.zip", R::rename, freeName),
        (ZipExtractionPlan { dir / "report.pdf", { "report.pdf" }, false, false, R::rename }));
    // Two items need a folder named after the archive; the upper-case extension is accepted and
    // dropped, giving "Photos".
    EXPECT_EQ(zip::planExtraction(dir / "Photos.ZIP", R::skip, freeName),
        (ZipExtractionPlan { dir / "Photos", { "a.jpg", "b.jpg" }, true, false, R::skip }));
    // Both destinations were free, so even the rename plan had no reason to ask.
    EXPECT_TRUE(asked.empty());

    ::mkdir((dir / "Photos").c_str(), 0755);
    EXPECT_EQ(zip::planExtraction(dir / "Photos.ZIP", R::rename, freeName).destination, dir / "Photos (1)");
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>> { { dir.path(), "Photos" } }));
    // Replace and skip keep the taken name and report the conflict through destinationExists,
    // leaving it to the caller to act on the resolution.
    for (const auto resolution : { R::replace, R::skip }) {
        const auto plan = zip::planExtraction(dir / "Photos.ZIP", resolution, freeName);
        EXPECT_EQ(plan.destination, dir / "Photos");
        EXPECT_TRUE(plan.destinationExists);
    }
}

TEST(ZipExtractionPlan, RefusesOtherFormatsAndEmptyArchives)
{
    TempDir dir;
    buildArchive(dir / "meta.zip", { fileEntry("__MACOSX/._a", "x") });
    writeFile(dir / "empty.zip", kEmptyArchive);
    buildArchive(dir / "data.zip.gz", { fileEntry("a", "x") });
    buildArchive(dir / "data.7z", { fileEntry("a", "x") });
    // The last two files hold real ZIP data, so they are refused for their names: "data.zip.gz"
    // ends in ".gz", and the ".zip" before it does not help.
    const std::vector<std::pair<std::string, std::string>> cases {
        { "meta.zip", "ZIP archive is empty." },
        { "empty.zip", "ZIP archive is empty." },
        { "data.zip.gz", "Only ZIP archives can be uncompressed right now." },
        { "data.7z", "Only ZIP archives can be uncompressed right now." },
    };
    for (const auto& [name, message] : cases) {
        EXPECT_EQ(failureOf([&] {
            zip::planExtraction(dir / name, MoveConflictResolution::rename,
                [](const std::string&, const std::string&) { return std::string(); });
        }),
            message)
            << name;
    }
}

TEST(ExpansionFolder, PrivateFolderOnTheArchivesFileSystemRemovedAfterUse)
{
    TempDir dir;
    const TempDir data;
    // A separate data folder keeps anything written there out of dir, whose listing is compared at
    // the end. It is declared after data, so the variable is restored before that folder goes.
    const ScopedEnvironment dataHome("XDG_DATA_HOME", data.path());
    writeFile(dir / "a.zip", kEmptyArchive);
    const auto check = [&](const std::string& cacheHome, const std::string& expectedBase) {
        std::string root;
        {
            // The inner scope destroys the folder object before the check that its root is gone.
            zip::ExpansionFolder folder(dir / "a.zip", cacheHome);
            root = folder.root();
            // The 20 characters are the slash and the 19 of ".mirabo-uncompress-"; what follows
            // them in the name is left open.
            EXPECT_EQ(root.substr(0, expectedBase.size() + 20), expectedBase + "/.mirabo-uncompress-");
            struct stat info { };
            ASSERT_EQ(::stat(root.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            const std::string workName = folder.work().substr(root.size() + 1);
            EXPECT_EQ(workName.size(), 19u + 36u);
            EXPECT_EQ(workName.substr(0, 19), ".mirabo-uncompress-");
            EXPECT_TRUE(listFolder(folder.work()).empty());
            // With a file inside, removing the root takes a recursive delete, as after an
            // expansion that stopped early.
            writeFile(folder.work() + "/leftover", "x");
        }
        EXPECT_FALSE(exists(root));
    };
    check(dir / "cache", dir / "cache/mirabo");
    // Without a usable cache folder the archive's own folder serves.
    check("relative/cache", dir.path());
    // The cache folder was made on demand and stays; the private folders inside it and beside the
    // archive are gone.
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string> { "a.zip", "cache" }));
}

// The umask may take the user's own bits away (0277 leaves 0500, in which
// nothing could be expanded) or give others theirs (0): the folders are the
// user's alone either way.
TEST(ExpansionFolder, PrivateWhateverTheUmask)
{
    TempDir dir;
    const TempDir data;
    const ScopedEnvironment dataHome("XDG_DATA_HOME", data.path());
    writeFile(dir / "a.zip", kEmptyArchive);
    for (const mode_t mask : { 0277, 0 }) {
        // The mask is printed in decimal, so a failure under 0277 is labelled 191.
        SCOPED_TRACE(mask);
        const ScopedUmask umask(mask);
        const zip::ExpansionFolder folder(dir / "a.zip", dir / "cache");
        // lstat does not follow links, so a link to a folder would fail here, and 07777 also rules
        // out set-id and sticky bits.
        for (const auto& made : { dir / "cache/mirabo", folder.root(), folder.work() }) {
            struct stat info { };
            ASSERT_EQ(::lstat(made.c_str(), &info), 0) << made;
            EXPECT_TRUE(S_ISDIR(info.st_mode)) << made;
            EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
            EXPECT_EQ(info.st_uid, ::geteuid()) << made;
        }
    }
}

// Where the cache is on another file system than the archive, the archive's
// own folder serves. A cache folder that another user controls is never
// used, nor passed over in silence for the archive's folder: the user is
// told, since other programs keep their files there too.
TEST(ExpansionFolder, ACacheFolderAnotherUserControlsStopsItWhereverTheArchiveIs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give folders to another user";
    TempDir dir;
    const TempDir data;
    const ScopedEnvironment dataHome("XDG_DATA_HOME", data.path());
    const std::string theirs = dir / "cache/mirabo";
    for (const auto& made : { dir / "cache", theirs, dir / "disk" })
        ASSERT_EQ(::mkdir(made.c_str(), 0755), 0) << made;
    // The other owner and the mode open to everyone both put this folder out of the user's sole
    // control.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
    const auto refused = inPrivateMounts([&] {
        // The mount puts "disk" on another file system than the cache, while dir itself shares the
        // cache's. The loop expects the same refusal for an archive in either place.
        mounts::tmpfs(dir / "disk", "size=1m");
        for (const auto& folder : { dir / "disk", dir.path() }) {
            SCOPED_TRACE(folder);
            writeFile(folder + "/a.zip", kEmptyArchive);
            const auto before = listFolder(folder);
            // The message must name the offending folder in quotes, so the user knows which one to
            // look at.
            EXPECT_THAT(failureOf([&] { zip::ExpansionFolder expansion(folder + "/a.zip", dir / "cache"); }),
                ::testing::HasSubstr("\"" + theirs + "\""));
            // The refusal must come without leaving a private folder beside the archive.
            EXPECT_EQ(listFolder(folder), before);
        }
    });
    // A value here is the reason the private mounts could not be had, and the test is skipped with
    // it.
    if (refused)
        GTEST_SKIP() << *refused;
    // The cache lies outside the mount, so anything created in the other user's folder would still
    // show here.
    EXPECT_EQ(listFolder(theirs), std::vector<std::string> {});
}
