/*
 * Checks the pure functions that turn rules, previews and watched folders into the text, flags and
 * styles of the rule screens. Tests build their input with the fixture helpers or plain structs,
 * call a model function with plain values and compare the result with literal text or with the
 * shared label functions. Larger input sets sit in local tables walked by a loop, so a new case is
 * usually one more row. No state is shared between tests, but some tests change one object step by
 * step, so their statements must stay in order.
 */
#include "screens/CopyRulesModel.h"
#include "screens/PreviewSheetModel.h"
#include "screens/RuleCardModel.h"
#include "screens/RuleDetailsModel.h"
#include "screens/RuleListModel.h"

#include "engine/RuleFixtures.h"
#include "model/RuleSchema.h"
#include "storage/RuleCopyError.h"

#include <gtest/gtest.h>

namespace mirabo::test {
namespace {

using RuleDetails::ActionSummary;
using Summary = std::pair<std::string, std::optional<std::string>>;

// Builds a JSON array of strings. An empty list gives a present but empty array, which the tag
// cases need because it behaves differently from a tag value that is not an array.
JSONValue strings(std::initializer_list<const char*> texts)
{
    JSONValue::Array array;
    for (const char* text : texts)
        array.emplace_back(text);
    return JSONValue(std::move(array));
}

// Pins the title and optional detail line for each kind of action. Missing parameters, wrong JSON
// types and blank text have rows of their own, because each takes its own fallback: a destination
// of 3 gives no detail, while an empty destination gives an empty one.
TEST(RuleDetailsModelTest, ActionSummaryTable)
{
    struct Case {
        const char* name;
        Action action;
        ActionSummary expected;
    };
    // Names the absent detail, so that a row expecting no detail cannot be confused with one
    // expecting an empty string.
    const std::optional<std::string> none;
    const Case cases[] = {
        { "move", action(ActionKind::moveToFolder, { { "destination", JSONValue("/tmp/out") } }),
            { "to folder", "/tmp/out" } },
        { "move, empty destination kept (not drawn)", action(ActionKind::moveToFolder, { { "destination", JSONValue("") } }),
            { "to folder", "" } },
        { "copy, destination untrimmed", action(ActionKind::copyToFolder, { { "destination", JSONValue(" /a ") } }),
            { "to folder", " /a " } },
        { "copy, destination not a string", action(ActionKind::copyToFolder, { { "destination", JSONValue(3) } }),
            { "to folder", none } },
        { "rename clean", action(ActionKind::rename, { { "pattern", JSONValue("{name}-x") }, { "clean_file_name", JSONValue(true) } }),
            { "to {name}-x", "clean file name" } },
        { "rename clean as text", action(ActionKind::rename, { { "clean_file_name", JSONValue("true") } }),
            { "to ", none } },
        { "trash", action(ActionKind::moveToTrash), { "move to Trash", none } },
        { "delete", action(ActionKind::delete_), { "delete permanently", none } },
        { "add tags", action(ActionKind::addTag, { { "tags", strings({ "Work", "Urgent" }) } }), { "add Work, Urgent", none } },
        { "remove, legacy tag", action(ActionKind::removeTag, { { "tags", strings({}) }, { "tag", JSONValue("Inbox") } }),
            { "remove Inbox", none } },
        { "color cleared", action(ActionKind::setColorLabel, { { "color", JSONValue("") } }), { "clear color label", none } },
        { "color", action(ActionKind::setColorLabel, { { "color", JSONValue("Red") } }), { "set to Red", none } },
        { "script first line", action(ActionKind::runScript, { { "script", JSONValue("\n\necho done\nexit 1") } }),
            { "echo done", none } },
        { "script blank line counts", action(ActionKind::runScript, { { "script", JSONValue("\n  \necho") } }),
            { "  ", none } },
        { "script empty", action(ActionKind::runScript, { { "script", JSONValue("") } }), { "run script", none } },
        { "script only line feeds", action(ActionKind::runScript, { { "script", JSONValue("\n\n") } }),
            { "run script", none } },
        { "shortcut no input", action(ActionKind::runShortcut, { { "shortcut_name", JSONValue("Resize") }, { "shortcut_input_mode", JSONValue("none") } }),
            { "Resize", "No input" } },
        { "shortcut default", action(ActionKind::runShortcut), { "run shortcut", "Matched file" } },
        { "open app", action(ActionKind::openApplication, { { "application_path", JSONValue("/usr/share/applications/Preview.app") } }),
            { "Preview", "with matched file" } },
        { "open app without file", action(ActionKind::openApplication, { { "pass_file_to_application", JSONValue(false) } }),
            { "open application", none } },
        { "import default", action(ActionKind::importToLibrary), { "import to Library", none } },
        { "import photos", action(ActionKind::importToLibrary, { { "library_type", JSONValue("photos") }, { "target_playlist", JSONValue("Trips") } }),
            { "import to Photos", "Trips" } },
        { "import unknown", action(ActionKind::importToLibrary, { { "library_type", JSONValue("books") } }),
            { "import to Library", none } },
        { "compress bare", action(ActionKind::compress), { "create ZIP", "{name}.zip" } },
        { "compress full", action(ActionKind::compress, { { "archive_name", JSONValue("   ") }, { "destination", JSONValue(" /tmp/out ") }, { "delete_source_after_compression", JSONValue(true) } }),
            { "create ZIP", "{name}.zip \u00b7 to /tmp/out \u00b7 permanently delete source after success" } },
        { "uncompress skip", action(ActionKind::uncompress, { { "on_conflict", JSONValue("skip") } }),
            { "uncompress ZIP", "Skip the file" } },
        { "uncompress replace", action(ActionKind::uncompress, { { "on_conflict", JSONValue("replace") } }),
            { "uncompress ZIP", "Replace existing file" } },
        { "uncompress without policy", action(ActionKind::uncompress), { "uncompress ZIP", none } },
    };
    // The row name is printed on failure, and since EXPECT_EQ does not stop the test, one run
    // reports all failing rows.
    for (const auto& each : cases)
        EXPECT_EQ(RuleDetails::actionSummary(each.action), each.expected) << each.name;

    // Parameters that are a bare string rather than an object must act like missing ones: the
    // title keeps its prefix with an empty pattern, and there is no detail.
    Action notAnObject;
    notAnObject.kind = ActionKind::rename;
    notAnObject.params = JSONValue("x");
    EXPECT_EQ(RuleDetails::actionSummary(notAnObject), (ActionSummary { "to ", none }));
}

// Pins the order of fallbacks: a tags array with elements wins, then a non-empty single tag, then
// the literal word "tag". A plain string under "tags" is not read as a tag and falls through.
TEST(RuleDetailsModelTest, TagListTable)
{
    // The number is dropped but the empty string is kept, so the join yields "A" and "", shown as
    // "A, " with a trailing separator.
    JSONValue::Array mixed;
    mixed.emplace_back(1);
    mixed.emplace_back("A");
    mixed.emplace_back("");
    const std::pair<JSONValue::Object, std::string> cases[] = {
        { { { "tags", strings({ "Work", "Urgent" }) } }, "Work, Urgent" },
        { { { "tags", strings({}) }, { "tag", JSONValue("Inbox") } }, "Inbox" },
        { {}, "tag" },
        { { { "tags", JSONValue(mixed) } }, "A, " },
        { { { "tags", JSONValue("Work") } }, "tag" },
        { { { "tag", JSONValue("") } }, "tag" },
    };
    for (const auto& [params, expected] : cases)
        EXPECT_EQ(RuleDetails::tagList(action(ActionKind::addTag, params)), expected);
}

// Checks that conditions and actions become display rows, with actions ordered by their position
// rather than by their place in the rule.
TEST(RuleDetailsModelTest, RowsKeepStoredConditionsAndActionPositions)
{
    // The last number given to each action is its position. Sorting 2, 0, 1, 1 puts delete first
    // and trash last; compress and script tie at 1 and must keep their stored order, so the sort
    // has to be stable.
    auto made = rule("R", { condition(ConditionKind::sizeBytes, Operator::greaterThan, "10 MB") },
        { action(ActionKind::moveToTrash, {}, 2), action(ActionKind::delete_, {}, 0),
            action(ActionKind::compress, {}, 1), action(ActionKind::runScript, {}, 1) });
    const auto conditions = RuleDetails::conditionRows(made);
    // This must be an assertion that stops the test, because the lines below index the first row.
    ASSERT_EQ(conditions.size(), 1u);
    // Expected text comes from the shared label functions, so rewording a label does not break
    // this test; only the way the parts are joined is fixed here.
    EXPECT_EQ(conditions[0].badge, label(ConditionKind::sizeBytes));
    EXPECT_EQ(conditions[0].title, std::string(label(Operator::greaterThan)) + " 10 MB");
    EXPECT_EQ(conditions[0].icon, iconSystemName(ConditionKind::sizeBytes));
    EXPECT_FALSE(conditions[0].detail);

    // A relative date of one unit reads in the singular; the stored value,
    // which the evaluator reads, keeps its plural unit.
    const std::pair<const char*, const char*> relative[] = {
        { "1 days", " 1 day" },
        { "1 hours", " 1 hour" },
        { "2 days", " 2 days" },
        { "11 weeks", " 11 weeks" },
        { "1 fortnights", " 1 fortnights" },
    };
    // The shown text starts with the space that separates it from the operator label. "11 weeks"
    // guards against matching just the leading digit 1, and "1 fortnights" shows that an unknown
    // unit is left alone.
    for (const auto& [stored, shown] : relative) {
        // Takes a copy of the first row, so it remains valid after the temporary list is gone.
        const auto row = RuleDetails::conditionRows(
            rule("D", { condition(ConditionKind::dateAdded, Operator::olderThan, stored) }, {}))[0];
        EXPECT_EQ(row.title, std::string(label(Operator::olderThan)) + shown) << stored;
    }

    std::vector<std::string> order;
    // Badges identify the rows here, which works because the four actions have different kinds.
    for (const auto& row : RuleDetails::actionRows(made))
        order.push_back(row.badge);
    EXPECT_EQ(order, (std::vector<std::string> { "Delete", "Compress", "Run script", "Move to Trash" }));
    // A rule without conditions or actions gives empty lists, not placeholder rows.
    EXPECT_TRUE(RuleDetails::conditionRows(rule("E", {}, {})).empty());
    EXPECT_TRUE(RuleDetails::actionRows(rule("E", {}, {})).empty());
}

// Covers what a rule card derives from its run statistics, its selection state and the rule
// itself.
TEST(RuleCardModelTest, RunCountHelpAndBorder)
{
    // Only the two counts affect the expected text, so the id and name are fixed.
    auto stats = [](int64_t ok, int64_t failed) { return RuleRunStats { "id", "R", ok, failed }; };
    using RunCount = RuleCardModel::RunCount;
    // The label shows successes plus failures, while the help text keeps them apart. The singular
    // follows the sum: 1 + 0 reads "1 run", and 7 + 5 below reads "12 runs".
    EXPECT_EQ(RuleCardModel::runCount(stats(1, 0)), (RunCount { "1 run (30d)", "Last 30 days: 1 successful, 0 failed" }));
    EXPECT_EQ(RuleCardModel::runCount(stats(0, 2)), (RunCount { "2 runs (30d)", "Last 30 days: 0 successful, 2 failed" }));
    EXPECT_EQ(RuleCardModel::runCount(stats(7, 5))->text, "12 runs (30d)");
    // Zero runs and missing statistics both give no value at all, rather than a "0 runs" label.
    EXPECT_FALSE(RuleCardModel::runCount(stats(0, 0)));
    EXPECT_FALSE(RuleCardModel::runCount(std::nullopt));

    using RuleCardModel::Border;
    // All four flag combinations are listed to show that selection wins over expansion and that
    // only the selected border is thicker.
    const std::tuple<bool, bool, Border, double> borders[] = {
        { true, true, Border::selected, 1.5 },
        { true, false, Border::selected, 1.5 },
        { false, true, Border::expanded, 1.0 },
        { false, false, Border::plain, 1.0 },
    };
    for (const auto& [selected, expanded, border, width] : borders) {
        EXPECT_EQ(RuleCardModel::border(selected, expanded), border);
        EXPECT_EQ(RuleCardModel::borderWidth(border), width);
    }

    auto enabled = rule("R", {}, {});
    auto disabled = enabled;
    disabled.enabled = false;
    // Copied from the enabled rule, so its enabled flag is still on and the dimming to 0.6 can
    // come only from the unsupported part.
    auto unsupported = enabled;
    unsupported.unsupportedParts = { "condition_kind:future" };
    EXPECT_EQ(RuleCardModel::opacity(enabled), 1.0);
    EXPECT_EQ(RuleCardModel::opacity(disabled), 0.6);
    EXPECT_EQ(RuleCardModel::opacity(unsupported), 0.6);
}

// One result object is carried through four states, each step changing a few fields and relying on
// the values left by the step before.
TEST(PreviewSheetModelTest, SubtitleAndBanner)
{
    PreviewResult result;
    EXPECT_EQ(PreviewSheetModel::subtitle(result), "0 items scanned \u00b7 0 matched");
    EXPECT_FALSE(PreviewSheetModel::limitBanner(result));

    // Here the flag and the limit are both set, so the subtitle marks the count as open-ended with
    // a plus and the banner appears.
    result.filesScanned = 600;
    result.matches.resize(500);
    result.matchLimit = 500;
    result.reachedMatchLimit = true;
    EXPECT_EQ(PreviewSheetModel::subtitle(result), "600 items scanned \u00b7 500+ matched");
    EXPECT_EQ(PreviewSheetModel::limitBanner(result),
        "Showing the first 500 matches. Narrow the folder scope or conditions to see fewer results.");

    // The plus depends on the flag alone and stays. The banner has to name the limit, so it
    // disappears when there is none.
    result.matchLimit.reset();
    EXPECT_EQ(PreviewSheetModel::subtitle(result), "600 items scanned \u00b7 500+ matched") << "flag without limit";
    EXPECT_FALSE(PreviewSheetModel::limitBanner(result));

    // The match count equals the limit but the flag is off, so neither plus nor banner may appear:
    // reaching the limit is read from the flag, not worked out by comparing 500 with 500.
    result.matchLimit = 500;
    result.reachedMatchLimit = false;
    result.filesScanned = 12000;
    EXPECT_EQ(PreviewSheetModel::subtitle(result), "12000 items scanned \u00b7 500 matched") << "no grouping";
    EXPECT_FALSE(PreviewSheetModel::limitBanner(result));
}

// Crosses the four statuses with and without a warning. A warning replaces symbol, color and label
// together, whatever the status.
TEST(PreviewSheetModelTest, StatusTableWarningWins)
{
    using PreviewSheetModel::StatusColor;
    struct Case {
        DryRunStatus status;
        bool warning;
        const char* symbol;
        StatusColor color;
        const char* label;
    };
    const Case cases[] = {
        { DryRunStatus::wouldRun, false, "arrow.turn.down.right", StatusColor::accent, "Would run" },
        { DryRunStatus::wouldSkip, false, "minus.circle", StatusColor::secondary, "Would skip" },
        { DryRunStatus::blockedByConflict, false, "exclamationmark.triangle.fill", StatusColor::orange, "Blocked by conflict" },
        { DryRunStatus::needsConfirmation, false, "questionmark.circle.fill", StatusColor::purple, "Needs confirmation" },
        { DryRunStatus::wouldRun, true, "exclamationmark.triangle.fill", StatusColor::orange, "Likely to fail" },
        { DryRunStatus::wouldSkip, true, "exclamationmark.triangle.fill", StatusColor::orange, "Likely to fail" },
        { DryRunStatus::blockedByConflict, true, "exclamationmark.triangle.fill", StatusColor::orange, "Likely to fail" },
        { DryRunStatus::needsConfirmation, true, "exclamationmark.triangle.fill", StatusColor::orange, "Likely to fail" },
    };
    for (const auto& each : cases) {
        ActionPreview preview;
        preview.status = each.status;
        // The warning text is deliberately empty: its presence alone must switch the look, so a
        // check for non-empty text would fail the last four rows.
        if (each.warning)
            preview.warning = "";
        const auto look = PreviewSheetModel::statusLook(preview);
        EXPECT_EQ(look, (PreviewSheetModel::StatusLook { each.symbol, each.color, each.label }))
            << static_cast<int>(each.status) << " " << each.warning;
    }
}

// Covers the one-line texts for a file transfer and for a condition in the preview.
TEST(PreviewSheetModelTest, TransferLineAndConditionText)
{
    // Both sides shrink to the last path component, even when the folder changes. A trailing slash
    // is ignored, so "/in/folder/" gives "folder", and angle brackets in a name come through
    // unescaped.
    const std::tuple<const char*, const char*, const char*> lines[] = {
        { "/in/a.pdf", "/out/a.pdf", "a.pdf -> a.pdf" },
        { "/in/a.pdf", "/in/b.pdf", "a.pdf -> b.pdf" },
        { "/in/folder/", "/out/folder/", "folder -> folder" },
        { "/in/<img src=x>.pdf", "/out/y.pdf", "<img src=x>.pdf -> y.pdf" },
    };
    for (const auto& [source, target, expected] : lines)
        EXPECT_EQ(PreviewSheetModel::transferLine(source, target), expected);

    ConditionPreview condition;
    condition.kind = ConditionKind::extension_;
    condition.operator_ = Operator::is;
    condition.value = "pdf";
    EXPECT_EQ(PreviewSheetModel::conditionText(condition),
        std::string(label(ConditionKind::extension_)) + " " + std::string(label(Operator::is)) + " pdf");
    condition.value.clear();
    EXPECT_EQ(PreviewSheetModel::conditionText(condition).back(), ' ') << "an empty value leaves the space";
    // The same condition object is reused, so kind, operator and value are all replaced. The
    // singular form for one unit must match the rule detail rows.
    condition.kind = ConditionKind::dateAdded;
    condition.operator_ = Operator::olderThan;
    condition.value = "1 days";
    EXPECT_EQ(PreviewSheetModel::conditionText(condition),
        std::string(label(ConditionKind::dateAdded)) + " " + std::string(label(Operator::olderThan)) + " 1 day");
}

// Offsets and target both count positions in the original list, with the target meaning "insert
// before this item". Moved items keep their relative order.
TEST(RuleListModelTest, ReorderOffsets)
{
    const std::vector<std::string> ids { "a", "b", "c", "d", "e" };
    using Ids = std::vector<std::string>;
    // Taking out b and d leaves a, c, e. Two moved items stood before target 4, so the insertion
    // point becomes 4 - 2 = 2, right after c.
    EXPECT_EQ(RuleListModel::movedIds(ids, { 1, 3 }, 4), (Ids { "a", "c", "b", "d", "e" }));
    EXPECT_EQ(RuleListModel::movedIds(ids, { 2 }, 0), (Ids { "c", "a", "b", "d", "e" }));
    // A target equal to the list size is valid and means the end.
    EXPECT_EQ(RuleListModel::movedIds(ids, { 0 }, 5), (Ids { "b", "c", "d", "e", "a" }));
    EXPECT_EQ(RuleListModel::movedIds(ids, { 1 }, 1), ids);
    EXPECT_EQ(RuleListModel::movedIds(ids, { 1 }, 2), ids) << "just before its own successor";
    // Items on both sides of the target: only a stood before 2, so a and e go in at index 1 of b,
    // c, d.
    EXPECT_EQ(RuleListModel::movedIds(ids, { 0, 4 }, 2), (Ids { "b", "a", "e", "c", "d" }));
    // An offset beyond the list is ignored and the order stays as it was.
    EXPECT_EQ(RuleListModel::movedIds(ids, { 9 }, 0), ids);
    // Ids that are not in the list, such as "z", are skipped rather than reported.
    EXPECT_EQ(RuleListModel::offsetsOf(ids, { "b", "d", "z" }), (std::set<size_t> { 1, 3 }));
}

TEST(RuleListModelTest, HeaderAndSelectionTexts)
{
    WatchedFolder folder;
    folder.path = "/home/me/Downloads";
    // The title is the last component of the folder path; a null pointer stands for no selected
    // folder and gives the general title.
    EXPECT_EQ(RuleListModel::headerTitle(&folder), "Downloads");
    EXPECT_EQ(RuleListModel::headerTitle(nullptr), "Rules");
    const std::tuple<size_t, const char*, const char*> counts[] = {
        { 0, "0 rules \u00b7 drag to reorder", "0 rules selected" },
        { 1, "1 rule \u00b7 drag to reorder", "1 rule selected" },
        { 3, "3 rules \u00b7 drag to reorder", "3 rules selected" },
    };
    // Zero takes the plural, so the singular applies at exactly 1. The same counts drive the
    // header and the selection text to keep them consistent.
    for (const auto& [count, subtitle, selection] : counts) {
        EXPECT_EQ(RuleListModel::headerSubtitle(true, count), subtitle);
        EXPECT_EQ(RuleListModel::selectionText(count), selection);
    }
    EXPECT_EQ(RuleListModel::headerSubtitle(false, 0), "Select a folder to manage its rules");
}

TEST(RuleListModelTest, ActionBarCopyRequestAndSelection)
{
    // The three flags are, in order, folder selected, run in progress and dry run in progress.
    // Each activity disables its own button and changes its text, leaving the other button usable.
    const auto idle = RuleListModel::actionBar(true, false, false);
    EXPECT_TRUE(idle.newRuleEnabled && idle.runNowEnabled && idle.dryRunEnabled);
    EXPECT_EQ(idle.runNowText, "Run Now");
    EXPECT_EQ(idle.dryRunText, "Preview (Dry Run)");
    EXPECT_EQ(idle.opacity, 1.0);
    const auto running = RuleListModel::actionBar(true, true, false);
    EXPECT_FALSE(running.runNowEnabled);
    EXPECT_TRUE(running.dryRunEnabled) << "Dry Run stays available during Run Now";
    EXPECT_EQ(running.runNowText, "Running…");
    const auto scanning = RuleListModel::actionBar(true, false, true);
    EXPECT_TRUE(scanning.runNowEnabled);
    EXPECT_FALSE(scanning.dryRunEnabled);
    EXPECT_EQ(scanning.dryRunText, "Scanning…");
    const auto noFolder = RuleListModel::actionBar(false, false, false);
    // The negated "or" fails if even one of the three buttons is still enabled without a folder.
    EXPECT_FALSE(noFolder.newRuleEnabled || noFolder.runNowEnabled || noFolder.dryRunEnabled);
    EXPECT_EQ(noFolder.opacity, 0.45);

    // A request needs both a source folder and at least one rule id; lacking either gives no
    // value.
    EXPECT_FALSE(RuleListModel::copyRequest(std::nullopt, { "a" }));
    EXPECT_FALSE(RuleListModel::copyRequest(std::string("f"), {}));
    const auto first = RuleListModel::copyRequest(std::string("f"), { "a", "b" });
    // Built from the same input as the first so that the ids can be compared: every call must give
    // a distinct id, even for equal content.
    const auto second = RuleListModel::copyRequest(std::string("f"), { "a", "b" });
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->sourceFolderID, "f");
    EXPECT_EQ(first->ruleIDs, (std::set<std::string> { "a", "b" }));
    EXPECT_NE(first->id, second->id);

    // The selection holds rule ids, which the fixture forms as "id-" plus the name. "id-b" has no
    // shown rule and drops out, so hidden rules do not stay selected.
    std::vector<Rule> shown { rule("a", {}, {}), rule("c", {}, {}) };
    EXPECT_EQ(RuleListModel::narrowedSelection({ "id-a", "id-b", "id-c" }, shown),
        (std::set<std::string> { "id-a", "id-c" }));

    EXPECT_TRUE(RuleListModel::emptyState(true).offersNewRule);
    EXPECT_EQ(RuleListModel::emptyState(true).title, "No rules yet");
    EXPECT_FALSE(RuleListModel::emptyState(false).offersNewRule);
    EXPECT_EQ(RuleListModel::emptyState(false).title, "No folder selected");
}

// Follows the copy dialog from its title through the choice of destination to the error text.
TEST(CopyRulesModelTest, TitleDestinationsAndErrors)
{
    EXPECT_EQ(CopyRulesModel::title(1), "Copy Rule");
    EXPECT_EQ(CopyRulesModel::title(2), "Copy 2 Rules");
    EXPECT_EQ(CopyRulesModel::title(3), "Copy 3 Rules");

    std::vector<WatchedFolder> folders(3);
    for (size_t i = 0; i < folders.size(); ++i) {
        folders[i].id = "f" + std::to_string(i);
        folders[i].path = "/p" + std::to_string(i);
    }
    // The source folder is left out and the others keep their order, which matters because the
    // first one becomes the default.
    const auto others = CopyRulesModel::destinations(folders, "f1");
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[0].id, "f0");
    EXPECT_EQ(others[1].id, "f2");
    EXPECT_EQ(CopyRulesModel::defaultDestination(others), "f0");
    // The chosen id must be among the offered destinations, so both the source folder and an empty
    // choice are refused.
    EXPECT_TRUE(CopyRulesModel::canCopy(others, "f2"));
    EXPECT_FALSE(CopyRulesModel::canCopy(others, "f1"));
    EXPECT_FALSE(CopyRulesModel::canCopy(others, ""));

    // With the source as the only folder there is nowhere to copy to, and the default becomes an
    // empty id, the value canCopy refuses above.
    const auto alone = CopyRulesModel::destinations({ folders[0] }, "f0");
    EXPECT_TRUE(alone.empty());
    EXPECT_EQ(CopyRulesModel::defaultDestination(alone), "");

    // The errors are wrapped without being thrown here. The two rule errors have specific
    // messages; the thrown int is not derived from std::exception and must still end in the
    // general sentence.
    EXPECT_EQ(CopyRulesModel::errorMessage(std::make_exception_ptr(UnsupportedRuleError())),
        UnsupportedRuleError::message);
    EXPECT_EQ(CopyRulesModel::errorMessage(std::make_exception_ptr(RuleCopyError(RuleCopyError::Reason::sameFolder))),
        "Choose a different watched folder for the copies.");
    EXPECT_EQ(CopyRulesModel::errorMessage(std::make_exception_ptr(42)), "The rules could not be copied.");
}

} // namespace
} // namespace mirabo::test
