/*
 * Runs the rule engine on real files in a temporary watched folder and compares the history rows,
 * the matched rule names and the files left on disk with what the rules should give. The engine's
 * rows are cut down by views() to RowView, and the expected ones are built with applied() and
 * unapplied(). Two tests go through the walk of a whole folder; the others hand one item to
 * RuleEngine::run with its depth, a batch name and a root. Each test gets a folder of its own, but
 * cases that loop inside one test share it, so a later case starts from what an earlier one left.
 */
#include "engine/RuleEngine.h"

#include "actions/Destinations.h"
#include "actions/Undo.h"
#include "engine/DirectoryWalk.h"
#include "engine/RuleFixtures.h"
#include "engine/TreeFixtures.h"
#include "model/Identifiers.h"
#include "model/Time.h"
#include "platform/FileOps.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace mirabo {
namespace {

using test::action;
using test::condition;
using test::identityOf;
using test::makeDir;
using test::rule;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fields of a row that a run decides; identifiers and times are checked
// on their own.
struct RowView {
    std::string ruleName;
    ActionKind kind;
    std::string originalPath;
    std::string resultPath;
    HistoryStatus status;
    // Empty in the rows expected of applied actions; a skipped or failed one gives its reason
    // here.
    std::optional<std::string> message;
    JSONValue undo;
    bool reversible;

    friend bool operator==(const RowView&, const RowView&) = default;
    // GoogleTest uses this to show a row when a comparison fails. The reversible flag is compared
    // but not printed, so two rows that print alike can still differ in it.
    friend std::ostream& operator<<(std::ostream& out, const RowView& row)
    {
        return out << row.ruleName << " " << rawValue(row.kind) << " " << row.originalPath << " -> " << row.resultPath
                   << " " << rawValue(row.status) << " " << row.message.value_or("<none>") << " "
                   << row.undo.jsonString();
    }
};

// Keeps the order of the rows, because the order in which actions were recorded is part of what
// the tests compare.
std::vector<RowView> views(const std::vector<HistoryEntry>& rows)
{
    std::vector<RowView> out;
    for (const auto& row : rows)
        out.push_back({ row.ruleName, row.actionKind, row.originalPath, row.resultPath, row.status, row.message,
            row.undo, row.reversible });
    return out;
}

// Applied copies carry this too, not only failed and skipped actions, so it does not by itself
// mean that nothing happened.
const JSONValue noUndo = JSONValue(JSONValue::Object { { "kind", "none" } });

// `from` is where the item stood before the action and `to` where it went. A rename is recorded in
// the same form, for example from f.txt to f-ok.txt.
JSONValue moveUndo(const std::string& from, const std::string& to)
{
    return JSONValue(JSONValue::Object { { "kind", "move" }, { "from", from }, { "to", to } });
}

RowView applied(std::string rule, ActionKind kind, std::string from, std::string to, JSONValue undo)
{
    // Derived from the undo record, so that a test cannot state the two inconsistently. It has to
    // come before the return, which moves `undo` away.
    const bool reversible = !(undo == noUndo);
    return { std::move(rule), kind, std::move(from), std::move(to), HistoryStatus::applied, std::nullopt,
        std::move(undo), reversible };
}

// A row whose action changed nothing; a failed one keeps where the item was
// going (`target`), when its plan said.
RowView unapplied(std::string rule, ActionKind kind, std::string path, HistoryStatus status,
    std::optional<std::string> message, std::optional<std::string> target = std::nullopt)
{
    // `path` is needed twice and so is not moved: without a target the item is expected to be
    // still where it was, and the result path repeats the original one.
    return { std::move(rule), kind, path, target.value_or(path), status, std::move(message), noUndo, false };
}

// Inheriting the fixture lets the tests use `tmp`, `in` and `at()` directly.
class RuleEngineRun : public test::WatchedFolderTest { };

// Runs a test from `folder` and goes back where it was.
class ScopedCurrentDirectory {
public:
    // The old folder is read in the initializer list, before the body changes it. The working
    // folder belongs to the whole process, so leaving it changed would alter how relative paths
    // resolve in later tests.
    explicit ScopedCurrentDirectory(const std::string& folder)
        : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    // Runs when the test body ends, also after a failed ASSERT, and so before the fixture's
    // temporary folder is destroyed.
    ~ScopedCurrentDirectory() { std::filesystem::current_path(m_previous); }

private:
    std::filesystem::path m_previous;
};

// R1 copies every PDF to copies/ and moves it to sorted/pdf/; R2 renames
// names containing "a" down to depth 1; R3 is disabled.
TEST_F(RuleEngineRun, RunNowOverATreeGivesTheRowsOfEveryActionInOrder)
{
    test::makeSortingTree(in);
    const auto rules = test::sortingRules(in);

    const auto run = test::runNow(in, rules);

    // R1 gives two rows for a.pdf, the copy before the move. The copy is then renamed by R2, which
    // finds an "a" in its name at depth 1. The moved file stands at depth 2 in sorted/pdf/, beyond
    // R2's limit, and keeps its name. c.pdf goes through R1 in the same way, but has no "a" in its
    // name for R2 to find.
    EXPECT_THAT(views(run.rows),
        ElementsAre(applied("R1", ActionKind::copyToFolder, at("a.pdf"), at("copies/a.pdf"), noUndo),
            applied("R1", ActionKind::moveToFolder, at("a.pdf"), at("sorted/pdf/a.pdf"),
                moveUndo(at("a.pdf"), at("sorted/pdf/a.pdf"))),
            // The copy goes on at the rule after the one that made it.
            applied("R2", ActionKind::rename, at("copies/a.pdf"), at("copies/a-x.pdf"),
                moveUndo(at("copies/a.pdf"), at("copies/a-x.pdf"))),
            applied("R1", ActionKind::copyToFolder, at("sub/c.pdf"), at("copies/c.pdf"), noUndo),
            applied("R1", ActionKind::moveToFolder, at("sub/c.pdf"), at("sorted/pdf/c.pdf"),
                moveUndo(at("sub/c.pdf"), at("sorted/pdf/c.pdf")))));
    // Walk order: a.pdf, b.txt, sub, sub/c.pdf.
    EXPECT_THAT(run.matched, ElementsAre(ElementsAre("R1", "R2"), IsEmpty(), IsEmpty(), ElementsAre("R1")));

    // A set drops repeats, so its size equals the number of rows at the end only if every row got
    // an identifier of its own.
    std::set<std::string> ids;
    for (const auto& row : run.rows) {
        SCOPED_TRACE(row.resultPath);
        EXPECT_EQ(row.batchId, run.batchId);
        // test::rule() builds the id from the name in this way, so the id and the name in a row
        // must belong to the same rule.
        EXPECT_EQ(row.ruleId, "id-" + row.ruleName);
        EXPECT_EQ(row.id.size(), 36u);
        ids.insert(row.id);
        EXPECT_TRUE(parseISO8601(row.createdAt));
        // The copy was renamed afterwards, which keeps its identity.
        const auto [volume, file]
            = identityOf(row.resultPath == at("copies/a.pdf") ? at("copies/a-x.pdf") : row.resultPath);
        // identityOf() returns two empty values when the path cannot be read. Without this check,
        // a row that recorded no identity would compare equal to a file that is not there.
        ASSERT_TRUE(volume);
        EXPECT_EQ(row.resultVolumeId, volume);
        EXPECT_EQ(row.resultFileId, file);
    }
    EXPECT_EQ(ids.size(), run.rows.size());
    // b.txt is no PDF and has no "a" in its name, so only the disabled R3 could have taken it
    // away.
    EXPECT_TRUE(fileops::exists(at("b.txt")));
    // The name R2 would have given the moved file, had its depth limit not kept it out.
    EXPECT_FALSE(fileops::exists(at("sorted/pdf/a-x.pdf")));
}

TEST_F(RuleEngineRun, TrashEndsTheItemForTheRestOfTheRuleAndLaterRules)
{
    writeFile(at("t.txt"), "T");
    const std::vector<Rule> rules {
        rule("Trash it", { condition(ConditionKind::name, Operator::is, "t") },
            { action(ActionKind::moveToTrash, {}, 0),
                action(ActionKind::rename, { { "pattern", "{name}-after" } }, 1) }),
        rule("Everything", {}, { action(ActionKind::rename, { { "pattern", "{name}-later" } }) }),
    };

    // The zero is the item's depth below the watched folder, and the last argument is the root
    // that bounds the run.
    const auto result = RuleEngine::run(at("t.txt"), 0, rules, "B", in);

    // The fixture points XDG_DATA_HOME into the test's own folder, which is why the Trash is found
    // under `tmp`.
    const auto trashed = tmp / "home/.local/share/Trash/files/t.txt";
    // One row only: the rename at position 1 is not even recorded as skipped.
    EXPECT_THAT(views(result.history),
        ElementsAre(
            applied("Trash it", ActionKind::moveToTrash, at("t.txt"), trashed, moveUndo(at("t.txt"), trashed))));
    // The second rule has no conditions and would match anything, so its absence here shows that
    // it was not applied to the trashed item.
    EXPECT_THAT(result.matched, ElementsAre("Trash it"));
    EXPECT_TRUE(fileops::exists(trashed));
}

TEST_F(RuleEngineRun, FailedActionsBecomeRowsAndTheRunGoesOn)
{
    // A folder cannot be created below a regular file, so the copy to blocker/dest cannot succeed.
    writeFile(tmp / "blocker", "a file where a folder would have to be");
    writeFile(at("f.txt"), "F");
    // The fresh identifier keeps the name from meeting a folder that happens to exist under /mnt
    // on the machine running the test.
    const auto missingVolume = "mirabo-missing-" + makeIdentifier();
    const std::vector<Rule> rules {
        rule("Fails", {},
            { action(ActionKind::copyToFolder, { { "destination", tmp / "blocker/dest" } }, 0),
                action(ActionKind::copyToFolder, { { "destination", "/mnt/" + missingVolume + "/dest" } }, 1),
                // The plan itself throws: the name would hold a slash.
                action(ActionKind::rename, { { "pattern", "{name}/x" } }, 2),
                action(ActionKind::rename, { { "pattern", "{name}-ok" } }, 3) }),
        rule("Later", { condition(ConditionKind::name, Operator::endsWith, "-ok") },
            { action(ActionKind::copyToFolder, { { "destination", tmp / "out" } }) }),
    };

    RuleRunResult result;
    // An error in one action has to become a row. If it left run() as an exception, the rows
    // before it would be lost and the actions after it not tried.
    ASSERT_NO_THROW(result = RuleEngine::run(at("f.txt"), 0, rules, "B", in));

    // Four actions of the first rule and one of the second. This is an ASSERT because the lines
    // below index into the list.
    ASSERT_EQ(result.history.size(), 5u);
    const auto& blocked = result.history[0];
    EXPECT_EQ(blocked.status, HistoryStatus::failed);
    EXPECT_THAT(blocked.message.value_or(""), ::testing::HasSubstr("blocker"));
    EXPECT_EQ(blocked.resultPath, tmp / "blocker/dest/f.txt") << "where the copy was going";
    EXPECT_FALSE(blocked.resultVolumeId);
    // The missing volume still leaves a known target, so that row names where the copy was going.
    // The rename failed while its plan was being made, so its result path is just the original
    // one.
    EXPECT_EQ(views({ result.history[1], result.history[2] }),
        (std::vector<RowView> {
            unapplied("Fails", ActionKind::copyToFolder, at("f.txt"), HistoryStatus::failed,
                ActionExecutor::disconnectedVolumeMessage(missingVolume), "/mnt/" + missingVolume + "/dest/f.txt"),
            unapplied("Fails", ActionKind::rename, at("f.txt"), HistoryStatus::failed,
                "rename pattern produced an invalid filename (contains '/')"),
        }));
    // The fourth action still starts from f.txt, as the three before it changed nothing. The
    // second rule then sees the new name: "f-ok" ends with "-ok", and the copy is made from the
    // renamed path.
    EXPECT_EQ(views({ result.history[3], result.history[4] }),
        (std::vector<RowView> {
            applied("Fails", ActionKind::rename, at("f.txt"), at("f-ok.txt"), moveUndo(at("f.txt"), at("f-ok.txt"))),
            applied("Later", ActionKind::copyToFolder, at("f-ok.txt"), tmp / "out/f-ok.txt", noUndo),
        }));
    EXPECT_THAT(result.matched, ElementsAre("Fails", "Later"));
}

TEST_F(RuleEngineRun, RelativeDestinationsFailWithoutTouchingTheFile)
{
    // Resolved against the working folder, "Sorted" would land wherever the
    // application happened to be started.
    const ScopedCurrentDirectory cwd(tmp.path());
    writeFile(at("f.txt"), "F");
    const std::string message = "Destination must be an absolute folder path or start with ~/.";
    for (const auto kind : { ActionKind::moveToFolder, ActionKind::copyToFolder }) {
        // The space in front makes " /abs" something other than an absolute path; it is refused,
        // not trimmed.
        for (const std::string destination : { "Sorted", "", " /abs" }) {
            const auto result = RuleEngine::run(
                at("f.txt"), 0, { rule("Relative", {}, { action(kind, { { "destination", destination } }) }) }, "B", in);
            // No target is recorded, so the result path equals the original one, and moves and
            // copies give the same message.
            EXPECT_EQ(views(result.history),
                (std::vector<RowView> { unapplied("Relative", kind, at("f.txt"), HistoryStatus::failed, message) }))
                << rawValue(kind) << " '" << destination << "'";
        }
    }
    EXPECT_TRUE(fileops::exists(at("f.txt")));
    // `tmp` is the working folder during this test, so resolving "Sorted" against it would have
    // made this folder.
    EXPECT_FALSE(fileops::exists(tmp / "Sorted"));
    EXPECT_FALSE(fileops::exists(tmp / "f.txt"));
}

TEST_F(RuleEngineRun, SkippedAndBlockedPlansKeepTheirMessages)
{
    writeFile(at("s.txt"), "S");
    // Blocks the rename to "taken", as box/s.txt below blocks the move into box.
    writeFile(at("taken.txt"), "taken");
    makeDir(at("box"));
    writeFile(at("box/s.txt"), "already there");
    const std::vector<Rule> rules {
        rule("K", { condition(ConditionKind::name, Operator::is, "s") },
            { action(ActionKind::rename, { { "pattern", "{name}" } }, 0),
                action(ActionKind::rename, { { "pattern", "taken" } }, 1),
                action(ActionKind::moveToFolder, { { "destination", at("box") }, { "on_conflict", "skip" } }, 2),
                action(ActionKind::rename, { { "pattern", "never" } }, 3) }),
        rule("Never tried", {}, { action(ActionKind::moveToTrash) }),
    };

    const auto result = RuleEngine::run(at("s.txt"), 0, rules, "B", in);

    // The first rename finds the name unchanged and is skipped, the second finds its target taken
    // and fails, and neither stops the rule. The move does, so the rename to "never" and the trash
    // rule leave no row.
    EXPECT_THAT(views(result.history),
        ElementsAre(unapplied("K", ActionKind::rename, at("s.txt"), HistoryStatus::skipped,
                        "Skipped because the action would not change this file."),
            unapplied("K", ActionKind::rename, at("s.txt"), HistoryStatus::failed,
                "A file already exists at the destination.", at("taken.txt")),
            // A skipped move with a terminal plan ends the item's run.
            unapplied("K", ActionKind::moveToFolder, at("s.txt"), HistoryStatus::skipped,
                "Skip — a file already exists at " + at("box/s.txt"))));
    EXPECT_THAT(result.matched, ElementsAre("K"));
    EXPECT_TRUE(fileops::exists(at("s.txt")));
}

TEST_F(RuleEngineRun, CopiesOutsideTheWatchedFolderAreRunOnlyWithoutARoot)
{
    const std::vector<Rule> rules {
        rule("Copy out", { condition(ConditionKind::extension_, Operator::is, "md") },
            { action(ActionKind::copyToFolder, { { "destination", tmp / "outside" } }) }),
        rule("Tag name", { condition(ConditionKind::name, Operator::startsWith, "n") },
            { action(ActionKind::rename, { { "pattern", "{name}-seen" } }) }),
    };
    struct Case {
        std::optional<std::string> root;
        std::vector<std::string> matched;
    };
    // The copy lands in outside/, beside the watched folder. With `in` as root, no later rule is
    // run on it, so "Tag name" matches once, for the original. Without a root the copy goes on to
    // the second rule as well, and the name appears twice.
    const Case cases[] {
        { in, { "Copy out", "Tag name" } },
        { std::nullopt, { "Copy out", "Tag name", "Tag name" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root.value_or("<no root>"));
        // Removed first, so that each case finds only the copy it made itself.
        if (fileops::exists(tmp / "outside"))
            fileops::removeTree(tmp / "outside");
        // Written anew for each case, because the run before it renamed the file away.
        writeFile(at("n.md"), "N");
        const auto result = RuleEngine::run(at("n.md"), 0, rules, "B", c.root);
        EXPECT_EQ(result.matched, c.matched);
        // The original is renamed in both cases, so the copy is what tells them apart: it has the
        // suffix exactly when there was no root.
        EXPECT_EQ(fileops::exists(tmp / "outside/n-seen.md"), !c.root.has_value());
        // Frees the name n-seen.md for the next case's rename.
        fileops::removeTree(at("n-seen.md"));
    }
}

// Rules without actions: the matched names show which depths each admitted.
TEST_F(RuleEngineRun, DepthLimitsFollowTheItemAndAMoveOutOfTheFolderKeepsItsDepth)
{
    // The first rule can move the item before the others look at it, so their limits are tested
    // against the depth after the move. The rule without a number has no limit.
    const auto rulesMovingTo = [](const std::string& destination) {
        return std::vector<Rule> {
            rule("Move", { condition(ConditionKind::name, Operator::is, "m") },
                { action(ActionKind::moveToFolder, { { "destination", destination } }) }),
            rule("Depth 0", {}, {}, 0),
            rule("Depth 2", {}, {}, 2),
            rule("Negative", {}, {}, -1),
            rule("Every level", {}, {}),
        };
    };
    struct Case {
        std::string name;
        std::string relative;
        // Has to agree with the number of folders in `relative`, since the engine is told the
        // starting depth by its caller.
        int64_t depth;
        std::string destination;
        std::vector<std::string> matched;
    };
    // From depth 0 to a/b the item ends at depth 2, so limit 2 admits it and limits 0 and -1 do
    // not. Moved out of the folder, it still counts as depth 0, and the negative limit admits it
    // just as 0 does. An item at depth 1 passes limit 2 but not 0.
    const Case cases[] {
        { "moved two levels down", "m.txt", 0, at("a/b"), { "Move", "Depth 2", "Every level" } },
        { "moved out of the folder", "m.txt", 0, tmp / "out",
            { "Move", "Depth 0", "Depth 2", "Negative", "Every level" } },
        { "three levels down", "a/b/c/x.txt", 3, at("unused"), { "Every level" } },
        { "one level down", "a/x.txt", 1, at("unused"), { "Depth 2", "Every level" } },
    };
    // Parents come first, because makeDir() creates one level and asserts that it succeeded.
    for (const char* folder : { "a", "a/b", "a/b/c" })
        makeDir(at(folder));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(at(c.relative), "x");
        const auto result = RuleEngine::run(at(c.relative), c.depth, rulesMovingTo(c.destination), "B", in);
        EXPECT_EQ(result.matched, c.matched);
        // "Move" is the one rule with an action, so a row appears only when it matched.
        EXPECT_EQ(result.history.size(), c.matched.front() == "Move" ? 1u : 0u);
    }
}

TEST_F(RuleEngineRun, ItemsStillBeingWrittenAreDeferredButExcludedNamesAreIgnored)
{
    writeFile(at("busy.pdf"), "half written");
    writeFile(at("report.pdf"), "");
    // This neighbour marks report.pdf as a download in progress. The tracker below does not list
    // report.pdf, so its deferral has to come from the files themselves.
    writeFile(at("report.pdf.part"), "downloading");
    writeFile(at(".DS_Store"), "metadata");
    writeFile(at("plain.doc"), "no rule for this");
    const test::TrackerFor tracker({ at("busy.pdf") });
    const std::vector<Rule> rules {
        rule("Move it", { condition(ConditionKind::name, Operator::isNot, "plain") },
            { action(ActionKind::moveToFolder, { { "destination", at("out") } }) }),
    };
    struct Case {
        std::string name;
        bool deferred;
    };
    // The rule's condition accepts .DS_Store, whose name is not "plain", so it is left alone for
    // its name and not for want of a rule. plain.doc is refused by the condition.
    const Case cases[] {
        { "busy.pdf", true },
        { "report.pdf", true },
        { ".DS_Store", false },
        { "plain.doc", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = RuleEngine::run(at(c.name), 0, rules, "B", in, tracker);
        // A deferred item reports no rows and no matched rules, just like an ignored one, so this
        // flag is what tells the caller to come back to it.
        EXPECT_EQ(result.deferred, c.deferred);
        EXPECT_THAT(result.history, IsEmpty());
        EXPECT_THAT(result.matched, IsEmpty());
        EXPECT_TRUE(fileops::exists(at(c.name)));
    }
    // Without the tracker's word the same file is processed.
    EXPECT_EQ(RuleEngine::run(at("busy.pdf"), 0, rules, "B", in).history.size(), 1u);
}

// Run Now asks whether an entry is being written only once a rule wants it,
// by its name or by what it reads of the item, and never acts on it then.
TEST_F(RuleEngineRun, RunNowDefersAnItemBeingWrittenThatARuleWants)
{
    writeFile(at("busy.pdf"), "half written");
    writeFile(at("busy.txt"), "half written, no rule for this");
    writeFile(at("done.pdf"), "whole");
    const test::TrackerFor tracker({ at("busy.pdf"), at("busy.txt") });
    // Both cases use the same move and differ only in the condition that makes the rule want the
    // item.
    const auto moving = [&](Condition wanted) {
        return std::vector<Rule> { rule(
            "Move it", { std::move(wanted) }, { action(ActionKind::moveToFolder, { { "destination", at("out") } }) }) };
    };
    const std::pair<const char*, std::vector<Rule>> cases[] {
        { "by its extension", moving(condition(ConditionKind::extension_, Operator::is, "pdf")) },
        { "by its kind", moving(condition(ConditionKind::kind, Operator::is, "pdf")) },
    };
    for (const auto& [name, rules] : cases) {
        SCOPED_TRACE(name);
        // Keyed by path, so the checks do not depend on the order in which the walk reports the
        // entries.
        std::map<std::string, RuleRunResult> results;
        RuleEngine::runFolder(
            in, rules, "B", [&](const ScopedPath& entry, RuleRunResult result) { results[entry.path] = result; },
            tracker);
        EXPECT_TRUE(results[at("busy.pdf")].deferred);
        EXPECT_THAT(results[at("busy.pdf")].history, IsEmpty());
        EXPECT_TRUE(fileops::exists(at("busy.pdf")));
        // Busy as well, but wanted by no rule. Only the missing rows are checked, not whether it
        // counts as deferred.
        EXPECT_THAT(results[at("busy.txt")].history, IsEmpty());
        EXPECT_EQ(results[at("done.pdf")].history.size(), 1u);
        ASSERT_TRUE(fileops::exists(at("out/done.pdf")));
        // Puts the folder back for the next case: done.pdf must stand in its old place, with
        // nothing at its target.
        fileops::removeTree(at("out"));
        writeFile(at("done.pdf"), "whole");
    }
}

} // namespace
} // namespace mirabo
