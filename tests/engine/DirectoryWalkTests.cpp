/*
 * Runs RuleEngine's folder walk over real temporary trees and checks which entries come back, in
 * what order and at what depth. The fixture builds one tree full of awkward names and links, and a
 * hand-written listing of it gives the expected result for a depth limit; one test takes its
 * expected set from the find program instead. The listing is not read from disk, so a change to
 * the tree needs the same change there. walkEntries, which returns a list, and forEachEntry, which
 * calls back for each entry, are held to the same listing. The other tests use small folders or
 * plain strings to check path depth, the depth a set of rules needs, and what counts as a package.
 */
#include "engine/DirectoryWalk.h"
#include "engine/SystemFileFilter.h"

#include "engine/TreeFixtures.h"
#include "platform/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace mirabo {
namespace {

using test::makeDir;
using test::makeLink;
using test::TempDir;
using test::writeFile;

// A folder with everything a walk must cope with: links that loop, a broken
// link, a link to a folder, system and partial names, an expansion folder, a
// package, names that sort differently as bytes and as characters, and a name
// that is not UTF-8.
class WalkTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeDir(root);
        writeFile(root + "/b.txt", "b");
        writeFile(root + "/C.txt", "C");
        writeFile(root + "/.env", "x");
        writeFile(root + "/.DS_Store", "x");
        writeFile(root + "/movie.mkv.part", "x");
        // The byte 0xFF occurs in no valid UTF-8 text, so code that insists on decoding a name
        // would lose this file.
        writeFile(root + "/bad\xff.txt", "x");
        // Composed "éa" and decomposed "éz": as bytes the decomposed one
        // comes first, as characters it comes second.
        writeFile(root
                + "/\xC3\xA9"
                  "a",
            "x");
        // This literal needs no split: z is no hex digit and ends the escape, whereas the "a"
        // above would be read as part of \xA9.
        writeFile(root + "/e\xCC\x81z", "x");
        // Names alike in their first bytes are ordered by the rest.
        writeFile(root + "/report-2024.txt", "x");
        // A dash is 0x2D and a dot 0x2E, so both dashed names sort before report-2024.txt. The b
        // file is made before the a file, so creation order cannot pass for sorted order.
        writeFile(root + "/report-2024-b.txt", "x");
        writeFile(root + "/report-2024-a.txt", "x");
        makeDir(root + "/a");
        writeFile(root + "/a/inner.txt", "x");
        writeFile(root + "/a/._inner.txt", "x");
        makeDir(root + "/a/deep");
        writeFile(root + "/a/deep/leaf.txt", "x");
        // A link target is resolved from the link's own folder, so this one leads back to the root
        // and following it would never end.
        makeLink("..", root + "/a/back");
        makeLink(".", root + "/loop");
        makeLink("missing", root + "/broken");
        makeLink("a", root + "/linkdir");
        // Neither this folder nor anything below it is in the expected listing, while Tool.app is
        // listed itself and only its contents are left out.
        makeDir(root + "/.mirabo-uncompress-0F1E2D3C");
        makeDir(root + "/.mirabo-uncompress-0F1E2D3C/sub");
        writeFile(root + "/.mirabo-uncompress-0F1E2D3C/sub/expanded.txt", "x");
        makeDir(root + "/Tool.app");
        makeDir(root + "/Tool.app/Contents");
        writeFile(root + "/Tool.app/Contents/Info.plist", "x");
    }

    // Depth counts the folders between the root and the entry, and a folder comes just before its
    // contents. All 18 entries are kept without a limit, 17 with limit 1 (leaf.txt has depth 2)
    // and 14 with limit 0.
    std::vector<ScopedPath> expected(std::optional<int64_t> maxDepth) const
    {
        const std::vector<ScopedPath> all {
            { root + "/.env", 0 },
            { root + "/C.txt", 0 },
            { root + "/Tool.app", 0 },
            { root + "/a", 0 },
            { root + "/a/back", 1 },
            { root + "/a/deep", 1 },
            { root + "/a/deep/leaf.txt", 2 },
            { root + "/a/inner.txt", 1 },
            { root + "/b.txt", 0 },
            { root + "/bad\xff.txt", 0 },
            { root + "/broken", 0 },
            { root + "/linkdir", 0 },
            { root + "/loop", 0 },
            { root + "/report-2024-a.txt", 0 },
            { root + "/report-2024-b.txt", 0 },
            { root + "/report-2024.txt", 0 },
            { root
                    + "/\xC3\xA9"
                      "a",
                0 },
            { root + "/e\xCC\x81z", 0 },
        };
        std::vector<ScopedPath> kept;
        // A negative limit acts as 0, so -3 still lists the items directly in the root.
        const int64_t limit = maxDepth ? std::max<int64_t>(0, *maxDepth) : INT64_MAX;
        std::copy_if(all.begin(), all.end(), std::back_inserter(kept),
            [limit](const ScopedPath& entry) { return entry.depth <= limit; });
        return kept;
    }

    // Must stay declared before root, whose initialiser uses it: members are initialised in the
    // order of their declaration.
    TempDir tmp;
    std::string root = tmp / "In";
};

TEST_F(WalkTree, ListsWhatFindListsLessExcludedNamesAndPackageInsides)
{
    ChildProcessOptions find;
    find.program = "find";
    // -mindepth 1 leaves out the root itself, and -print0 ends each path with a null byte, the one
    // byte a path cannot contain.
    find.arguments = { root, "-mindepth", "1", "-print0" };
    const auto listed = ChildProcess::run(find);
    ASSERT_TRUE(listed.succeeded()) << listed.standardError;
    std::set<std::string> expectedPaths;
    size_t start = 0;
    for (size_t end; (end = listed.standardOutput.find('\0', start)) != std::string::npos; start = end + 1) {
        const auto path = listed.standardOutput.substr(start, end - start);
        // The slash after Tool.app matters: it drops the contents of the package but keeps the
        // package itself.
        if (!SystemFileFilter::hasExcludedComponent(root, path) && !path.starts_with(root + "/Tool.app/"))
            expectedPaths.insert(path);
    }

    std::set<std::string> walked;
    // A set would hide a second visit, so the result of each insert is checked as well.
    for (const auto& entry : RuleEngine::walkEntries(root, std::nullopt))
        EXPECT_TRUE(walked.insert(entry.path).second) << "visited twice: " << entry.path;
    EXPECT_EQ(walked, expectedPaths);
}

TEST_F(WalkTree, VisitsInOrderToTheDepthLimit)
{
    // The deepest entry has depth 2, so limit 2 must give the same list as no limit, and -3 the
    // same as 0.
    for (const std::optional<int64_t> maxDepth : { std::optional<int64_t>(), std::optional<int64_t>(0),
             std::optional<int64_t>(1), std::optional<int64_t>(2), std::optional<int64_t>(-3) }) {
        SCOPED_TRACE(maxDepth ? std::to_string(*maxDepth) : "none");
        EXPECT_EQ(RuleEngine::walkEntries(root, maxDepth), expected(maxDepth));
        std::vector<ScopedPath> streamed;
        RuleEngine::forEachEntry(root, maxDepth, [&](const ScopedPath& entry) { streamed.push_back(entry); });
        EXPECT_EQ(streamed, expected(maxDepth));
    }
}

TEST_F(WalkTree, RootsThatAreNotWalkableFolders)
{
    makeLink(root, tmp / "Elsewhere");
    struct Case {
        std::string root;
        size_t count;
    };
    // A file, a missing path, a package and a broken link yield nothing as roots. linkdir leads to
    // a, whose 4 entries are back, deep, deep/leaf.txt and inner.txt.
    const Case cases[] {
        { root + "/b.txt", 0 },
        { tmp / "missing", 0 },
        { root + "/Tool.app", 0 },
        { root + "/broken", 0 },
        // A watched folder reached through a link is walked; links below it
        // are not followed.
        { tmp / "Elsewhere", expected(std::nullopt).size() },
        { root + "/linkdir", 4 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RuleEngine::walkEntries(c.root, std::nullopt).size(), c.count) << c.root;
    const auto viaLink = RuleEngine::walkEntries(tmp / "Elsewhere", 0);
    ASSERT_FALSE(viaLink.empty());
    // Paths keep the root as the caller wrote it, not the folder the link leads to.
    EXPECT_EQ(viaLink.front().path, tmp / "Elsewhere/.env");
}

TEST_F(WalkTree, AFolderMovedAwayDuringItsVisitIsNotEnteredAndTheWalkGoesOn)
{
    std::vector<std::string> seen;
    RuleEngine::forEachEntry(root, std::nullopt, [&](const ScopedPath& entry) {
        seen.push_back(entry.path);
        // The move happens while a itself is being reported, before its contents are due. The
        // ASSERT leaves only this callback, not the test.
        if (entry.path == root + "/a") {
            ASSERT_EQ(::rename(entry.path.c_str(), (tmp / "moved").c_str()), 0);
        }
    });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), root + "/a/inner.txt"), 0);
    // The last entry in walk order must still arrive, which shows that the vanished folder did not
    // end the walk.
    EXPECT_EQ(seen.back(), root + "/e\xCC\x81z");
}

TEST(RuleEngine, UnreadableFolderYieldsNothingBelowIt)
{
    TempDir tmp;
    makeDir(tmp / "locked");
    writeFile(tmp / "locked/secret.txt", "x");
    writeFile(tmp / "next.txt", "x");
    // The child may run as another user, who must be able to read the outer folder; only locked is
    // meant to be closed to it.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((tmp / "locked").c_str(), 0), 0);
    // The locked folder itself is still reported, but not secret.txt inside it. The child exits
    // with 0 when the walk gives this list, 1 when it differs and 2 when it cannot change user.
    const std::vector<ScopedPath> expected { { tmp / "locked", 0 }, { tmp / "next.txt", 0 } };
    // In this style the child starts the test program anew and runs this test again up to the
    // EXPECT_EXIT, instead of going on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The superuser may read every folder, so the walk runs as nobody in a
    // child process then.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && ::setuid(65534) != 0)
                std::_Exit(2);
            std::_Exit(RuleEngine::walkEntries(tmp.path(), std::nullopt) == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ::chmod((tmp / "locked").c_str(), 0755);
}

TEST(RuleEngine, PathDepth)
{
    struct Case {
        std::string root;
        std::string path;
        std::optional<int64_t> depth;
    };
    // No value means that the path is not below the root. Whole components are compared, so Inbox
    // is not inside In, and case counts, so /users is not /Users. The root itself has depth 0, and
    // a slash at its end changes nothing. Bytes that are not UTF-8 must match exactly: \xff and
    // \xfe differ.
    const Case cases[] {
        { "/Users/a/In", "/Users/a/In/x.pdf", 0 },
        { "/Users/a/In", "/Users/a/In/sub/x.pdf", 1 },
        { "/Users/a/In", "/Users/a/In/sub/deeper/x.pdf", 2 },
        { "/Users/a/In", "/Users/a/In", 0 },
        { "/Users/a/In/", "/Users/a/In/sub/x.pdf", 1 },
        { "/Users/a/In", "/Users/a/Inbox/x.pdf", std::nullopt },
        { "/Users/a/In", "/Users/a", std::nullopt },
        { "/Users/a/In", "/users/a/In/x.pdf", std::nullopt },
        { "/Users/a/In", "Users/a/In/x.pdf", std::nullopt },
        { "/", "/x.pdf", 0 },
        { "/", "/a/x.pdf", 1 },
        // Composed and decomposed spellings of one folder name.
        { "/Users/a/Caf\xC3\xA9", "/Users/a/Cafe\xCC\x81/x.pdf", 0 },
        { "/Users/a/In\xff", "/Users/a/In\xff/x.pdf", 0 },
        { "/Users/a/In\xff", "/Users/a/In\xfe/x.pdf", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RuleEngine::pathDepth(c.root, c.path), c.depth) << c.root << " " << c.path;
}

TEST(RuleEngine, MaxRuleDepth)
{
    auto rule = [](bool enabled, std::optional<int64_t> depth, bool supported = true) {
        Rule r;
        r.enabled = enabled;
        r.recursionDepth = depth;
        if (!supported)
            r.unsupportedParts = { "future_kind" };
        return r;
    };
    struct Case {
        const char* name;
        std::vector<Rule> rules;
        std::optional<int64_t> depth;
    };
    // The result is the largest depth among enabled rules and never below 0: of 1, -3 and a
    // disabled 9 it is 1. One enabled rule without a limit makes the result unlimited, and a rule
    // with unsupported parts still counts.
    const Case cases[] {
        { "no rules", {}, 0 },
        { "disabled only", { rule(false, std::nullopt), rule(false, 5) }, 0 },
        { "largest enabled", { rule(true, 1), rule(true, -3), rule(false, 9) }, 1 },
        { "negative only", { rule(true, -3) }, 0 },
        { "one unlimited", { rule(true, 2), rule(true, std::nullopt) }, std::nullopt },
        { "disabled unlimited ignored", { rule(true, 2), rule(false, std::nullopt) }, 2 },
        { "unsupported counts", { rule(true, 1), rule(true, 4, false) }, 4 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RuleEngine::maxRuleDepth(c.rules), c.depth) << c.name;
}

TEST(RuleEngine, IsPackage)
{
    TempDir tmp;
    for (const char* dir : { "Tool.app", "Notes.RTFD", "Library.photoslibrary", "plain", "Archive.zip.d" })
        makeDir(tmp / dir);
    writeFile(tmp / "file.app", "x");
    makeLink("Tool.app", tmp / "Shortcut.app");
    makeLink("Tool.app", tmp / "shortcut");
    struct Case {
        const char* name;
        bool package;
    };
    // Both the last extension, in either case, and being a folder decide. file.app is a plain
    // file, Archive.zip.d ends in d, and the link named shortcut has no extension though it leads
    // to a package; Shortcut.app has one and leads to a folder, so it counts.
    const Case cases[] {
        { "Tool.app", true },
        { "Notes.RTFD", true },
        { "Library.photoslibrary", true },
        { "plain", false },
        { "Archive.zip.d", false },
        { "file.app", false },
        { "Shortcut.app", true },
        { "shortcut", false },
        { "missing.app", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(RuleEngine::isPackage(tmp / c.name), c.package) << c.name;
}

} // namespace
} // namespace mirabo
