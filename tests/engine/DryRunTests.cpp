/*
 * Checks rule previews against real files in a temporary folder: what a preview lists, how far it
 * goes, and that the tree stays as it was. One test flattens a preview and the history of a real
 * run into the same tuples and compares them in order, so the preview has to be taken before the
 * run moves anything. The others kill a preview half way and look at the cleanup, fill a folder
 * past the match limit, follow one file through chained actions, judge a file under another path,
 * and ask for items that give no preview.
 */
#include "engine/DryRun.h"

#include "engine/DryRunComparison.h"
#include "engine/RuleFixtures.h"
#include "engine/TreeFixtures.h"
#include "platform/TemporaryItems.h"
#include "support/KilledChild.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <tuple>

namespace mirabo {
namespace {

using test::action;
using test::condition;
using test::manifestOf;
using test::rule;
using test::writeFile;
using ::testing::ElementsAre;

// An action as Run Now records it and as Dry Run plans it: which rule, what
// kind, from where and to where.
using Step = std::tuple<std::string, ActionKind, std::string, std::string>;

// Walks file, then rule, then action, and keeps that order, because the comparison with the
// history rows is by position. An action without a target gives an empty string in the last place.
std::vector<Step> plannedSteps(const PreviewResult& result)
{
    std::vector<Step> steps;
    for (const auto& file : result.matches) {
        for (const auto& rulePreview : file.rules) {
            for (const auto& planned : rulePreview.actions) {
                // Skipped actions are dropped here just as rows that were not applied are dropped
                // in appliedSteps; keeping them on one side alone would make the lists differ.
                if (planned.status == DryRunStatus::wouldRun)
                    steps.emplace_back(
                        rulePreview.ruleName, planned.kind, planned.sourcePath, planned.targetPath.value_or(""));
            }
        }
    }
    return steps;
}

std::vector<Step> appliedSteps(const std::vector<HistoryEntry>& rows)
{
    std::vector<Step> steps;
    for (const auto& row : rows) {
        if (row.status == HistoryStatus::applied)
            steps.emplace_back(row.ruleName, row.actionKind, row.originalPath, row.resultPath);
    }
    return steps;
}

class DryRun : public test::WatchedFolderTest { };

TEST_F(DryRun, PlansWhatRunNowThenDoesAndChangesNothing)
{
    test::makeSortingTree(in);
    // The length of 4 stores the letters of "kept" without a terminating null.
    ASSERT_EQ(::setxattr(at("a.pdf").c_str(), "user.mirabo.note", "kept", 4, 0), 0);
    const auto rules = test::sortingRules(in);
    // Taken of the whole temporary folder, not just the watched one, so that a change made beside
    // the watched folder can show up too.
    const auto before = manifestOf(tmp.path());

    const auto preview = RuleEngine::previewFolder(in, rules);

    // Has to be compared before the real run below, which changes the tree.
    EXPECT_EQ(manifestOf(tmp.path()), before);
    EXPECT_EQ(preview.filesScanned, 4);
    EXPECT_EQ(preview.matchLimit, RuleEngine::dryRunMatchLimit);
    EXPECT_FALSE(preview.reachedMatchLimit);
    // An assertion that ends the test, since the next lines index into the matches.
    ASSERT_EQ(preview.matches.size(), 2u);
    EXPECT_EQ(preview.matches[0].path, at("a.pdf"));
    EXPECT_EQ(preview.matches[0].name, "a.pdf");
    EXPECT_EQ(preview.matches[1].path, at("sub/c.pdf"));

    const auto planned = plannedSteps(preview);
    const auto run = test::runNow(in, rules);
    EXPECT_EQ(planned, appliedSteps(run.rows));
    // Two empty lists would also be equal, so the count proves that there was something to
    // compare.
    EXPECT_EQ(planned.size(), 5u);
}

TEST_F(DryRun, KilledWhileMakingAPlannedArchiveLeavesNothingAfterTheNextStart)
{
    const auto temporary = tmp / "temporary";
    test::makeDir(temporary);
    // Gives this test a temporary folder of its own, so the search below counts no scratch folder
    // from elsewhere.
    const test::ScopedEnvironment temporaryFolder("TMPDIR", temporary);
    // Large enough that its archive is still being written when the Dry Run
    // is killed; sparse, so that it costs no disk.
    {
        const int fd = ::open(at("disk.iso").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // 512 shifted left by 20 is 536870912 bytes, or 512 MiB, all of it a hole in the file.
        ASSERT_EQ(::ftruncate(fd, off_t(512) << 20), 0);
        ::close(fd);
    }
    // Moving the planned archive needs its real size, so it is made.
    const std::vector<Rule> rules {
        rule("Pack", { condition(ConditionKind::extension_, Operator::is, "iso") }, { action(ActionKind::compress) }),
        rule("File", { condition(ConditionKind::extension_, Operator::is, "zip") },
            { action(ActionKind::moveToFolder, { { "destination", JSONValue(tmp / "Out") } }) }),
    };
    // Lists the folder afresh on each call, since it serves as the signal for the kill and again
    // for the checks afterwards. With the error code, a folder that cannot be opened gives an
    // empty list instead of an exception.
    const auto scratchFolders = [&] {
        std::vector<std::string> found;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(temporary, ignored)) {
            if (entry.path().filename().string().starts_with("mirabo-dry-run-"))
                found.push_back(entry.path());
        }
        return found;
    };

    ASSERT_TRUE(test::killChildWhen(
        [&] { RuleEngine::previewFolder(in, rules); }, [&] { return !scratchFolders().empty(); }))
        << "the Dry Run ended before it could be interrupted";
    // The killed preview could not tidy up after itself; without this check the cleanup below
    // might have had nothing to remove.
    ASSERT_EQ(scratchFolders().size(), 1u);

    // The archive being written inside has a record of its own.
    EXPECT_GE(TemporaryItems::removeLeftovers(), 1);
    EXPECT_EQ(scratchFolders(), std::vector<std::string> {});
    // The records have to go together with the items they name, or the next start would find stale
    // ones.
    EXPECT_TRUE(std::filesystem::is_empty(*TemporaryItems::recordFolder()));
    EXPECT_TRUE(std::filesystem::exists(at("disk.iso")));
}

TEST_F(DryRun, KeepsTheFirstFiveHundredMatchesAndCountsEveryEntry)
{
    for (int index = 0; index < 600; ++index) {
        // A name such as f599.pdf takes 8 characters and a null, so 16 bytes are enough. The three
        // padded digits make alphabetical order the same as numeric order.
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.pdf", index);
        writeFile(at(name), "pdf");
    }
    // These match no rule and count only as scanned entries.
    for (const char* other : { "notes.txt", "todo.txt", "zzz.md" })
        writeFile(at(other), "text");
    const std::vector<Rule> rules {
        rule("PDFs", { condition(ConditionKind::extension_, Operator::is, "pdf") },
            { action(ActionKind::moveToFolder, { { "destination", at("sorted") } }) }),
    };

    const auto preview = RuleEngine::previewFolder(in, rules);

    // Scanning goes on after the limit is reached: 600 PDFs and 3 others make 603, though only 500
    // matches are kept.
    EXPECT_EQ(preview.filesScanned, 603);
    // Ends the test on a wrong size, because front and back must not be called on an empty vector.
    ASSERT_EQ(preview.matches.size(), 500u);
    EXPECT_TRUE(preview.reachedMatchLimit);
    // The kept matches are the first in name order, f000 to f499, whatever order the file system
    // lists them in.
    EXPECT_EQ(preview.matches.front().path, at("f000.pdf"));
    EXPECT_EQ(preview.matches.back().path, at("f499.pdf"));
    // access returns 0 for a path that exists, so this says that the destination folder was not
    // made.
    EXPECT_FALSE(::access(at("sorted").c_str(), F_OK) == 0);
}

TEST_F(DryRun, ShowsEveryConditionAndFollowsPlannedMoves)
{
    writeFile(at("doc.txt"), "hello");
    Rule anyRule = rule("Either",
        { condition(ConditionKind::name, Operator::is, "doc"),
            condition(ConditionKind::contents, Operator::contains, "absent") },
        { action(ActionKind::rename, { { "pattern", "{name}/x" } }, 0),
            action(ActionKind::moveToFolder, { { "destination", at("m") } }, 1),
            action(ActionKind::rename, { { "pattern", "{name}-r" } }, 2) });
    // With any, the matching name is enough, although the text "hello" does not contain "absent".
    anyRule.conditionMatch = ConditionMatch::any;
    const std::vector<Rule> rules { anyRule, rule("No actions", {}, {}) };

    const auto preview = RuleEngine::previewFile(at("doc.txt"), 0, rules);

    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->path, at("doc.txt"));
    ASSERT_EQ(preview->rules.size(), 2u);
    const auto& conditions = preview->rules[0].conditions;
    ASSERT_EQ(conditions.size(), 2u);
    EXPECT_TRUE(conditions[0].matched);
    // The detail is there for the condition that failed and missing for the one that matched.
    EXPECT_FALSE(conditions[0].detail);
    EXPECT_FALSE(conditions[1].matched);
    EXPECT_TRUE(conditions[1].detail);
    // Each action starts where the last planned one left the file. The first pattern gives doc/x,
    // which is refused, so the file stays at doc.txt; the move then plans m/doc.txt, and the last
    // rename starts from there and plans m/doc-r.txt.
    EXPECT_THAT(preview->rules[0].actions,
        ElementsAre(ActionPreview { ActionKind::rename,
                        "Preview unavailable: rename pattern produced an invalid filename (contains '/')",
                        at("doc.txt"), std::nullopt, DryRunStatus::wouldSkip, std::nullopt },
            ::testing::Field(&ActionPreview::targetPath, at("m/doc.txt")),
            ActionPreview { ActionKind::rename, "Rename to doc-r.txt", at("m/doc.txt"), at("m/doc-r.txt"),
                DryRunStatus::wouldRun, std::nullopt }));
    // A rule without conditions matches, and it is listed even though it has no actions.
    EXPECT_EQ(preview->rules[1].ruleName, "No actions");
    EXPECT_TRUE(preview->rules[1].actions.empty());
    EXPECT_TRUE(::access(at("doc.txt").c_str(), F_OK) == 0);
}

// How the undo check sees a renamed file it would put back: named as it will
// be, with the size and text it has now.
TEST_F(DryRun, AFileCanBeJudgedAtThePlaceItWillBeRestoredTo)
{
    // 2000 letters and the 6 characters of " hello" make 2006 bytes, which is over the 1 KB that
    // the rule asks for.
    writeFile(at("renamed-x.txt"), std::string(2000, 'h') + " hello");
    // The name condition can hold only for the future path, the size and contents conditions only
    // for the file that exists now, so all three pass only if both paths are used.
    Rule all = rule("Restored",
        { condition(ConditionKind::name, Operator::is, "original"),
            condition(ConditionKind::sizeBytes, Operator::greaterThan, "1 KB"),
            condition(ConditionKind::contents, Operator::contains, "hello") },
        { action(ActionKind::rename, { { "pattern", "{name}-x" } }) });
    const std::vector<Rule> rules { all };

    const auto preview = RuleEngine::previewFileAt(at("original.txt"), at("renamed-x.txt"), 0, rules, in);

    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->path, at("original.txt"));
    ASSERT_EQ(preview->rules.size(), 1u);
    EXPECT_THAT(preview->rules[0].conditions, ::testing::Each(::testing::Field(&ConditionPreview::matched, true)));
    // The new name is built from the future path: original becomes original-x, not renamed-x-x.
    EXPECT_EQ(preview->rules[0].actions.at(0).targetPath, at("original-x.txt"));
    // Asked at the empty place alone, nothing there would match.
    EXPECT_FALSE(RuleEngine::previewFile(at("original.txt"), 0, rules, in));
}

TEST_F(DryRun, NoPreviewForExcludedBusyOrUnmatchedItems)
{
    writeFile(at(".DS_Store"), "x");
    writeFile(at("report.pdf"), "");
    writeFile(at("report.pdf.part"), "downloading");
    writeFile(at("plain.doc"), "x");
    // This rule would match the first two names below, so their missing previews come from the
    // exclusion and the busy check; only plain.doc is turned away by the rule.
    const std::vector<Rule> rules {
        rule("Not plain", { condition(ConditionKind::name, Operator::isNot, "plain") }, {}),
    };
    for (const char* name : { ".DS_Store", "report.pdf", "plain.doc" })
        EXPECT_FALSE(RuleEngine::previewFile(at(name), 0, rules)) << name;
}

} // namespace
} // namespace mirabo
