/*
 * These tests check the decisions behind the rule editor without making any widgets. ScopeState is
 * walked through its modes, free functions turn stored condition, tag and action values into what
 * the editor shows and back, and RuleEditorState ties them to a rule with a title, validation and
 * a timed banner. Time comes from a ManualExecutor and the current day is passed in as text, so a
 * change of a condition gives the same result on every run. Tests that touch dates use the
 * FixedZone fixture for a known time zone.
 */
#include "screens/RuleEditorLogic.h"

#include "platform/ScopedEnvironment.h"
#include "platform/Executor.h"

#include <QDate>

#include <gtest/gtest.h>

#include <chrono>

namespace mirabo {
namespace {

using namespace std::chrono_literals;

TEST(ScopeState, StartsFromTheStoredDepth)
{
    struct Case {
        std::optional<int64_t> depth;
        int mode;
        bool allLevels;
        int64_t remembered;
        const char* field;
        const char* summary;
    };
    // Depth 0 means the folder alone and no value means all levels; anything else is an explicit
    // depth. The first two have no depth of their own to remember, so 1 is kept for a later
    // switch. A negative depth such as -3 still selects subfolders but is remembered as 1.
    const Case cases[] = {
        { 0, 0, false, 1, "1", "1 subfolder level" },
        { std::nullopt, 1, true, 1, "1", "All subfolder levels" },
        { 1, 1, false, 1, "1", "1 subfolder level" },
        { 2, 1, false, 2, "2", "2 subfolder levels" },
        { -3, 1, false, 1, "1", "1 subfolder level" },
    };
    for (const auto& c : cases) {
        const ScopeState scope(c.depth);
        SCOPED_TRACE(c.depth ? std::to_string(*c.depth) : "none");
        EXPECT_EQ(scope.mode(), c.mode);
        EXPECT_EQ(scope.allLevels(), c.allLevels);
        EXPECT_EQ(scope.lastExplicitDepth(), c.remembered);
        EXPECT_EQ(scope.depthText(), c.field);
        EXPECT_EQ(scope.summary(), c.summary);
    }
}

TEST(ScopeState, StoredZeroOrNoneGoToDepthOne)
{
    // With depth 0 stored there is nothing to return to, so choosing subfolders has to supply a
    // depth of 1 by itself.
    ScopeState current(0);
    current.setMode(1);
    EXPECT_EQ(current.depth(), 1);
    EXPECT_EQ(current.summary(), "1 subfolder level");

    ScopeState all(std::nullopt);
    all.setAllLevels(false);
    EXPECT_EQ(all.depth(), 1);
}

TEST(ScopeState, DepthFieldKeepsOnlyItsNumber)
{
    // Characters other than digits are dropped before parsing, so "12a" gives 12 and "-5" gives 5.
    // Empty, zero and overflowing input all end at 1, the smallest explicit depth.
    const std::pair<QString, int64_t> cases[] = {
        { "12a", 12 },
        { "abc", 1 },
        { "", 1 },
        { "0", 1 },
        { "-5", 5 },
        { "99999999999999999999999", 1 },
        { QString::fromUtf8("\u0663"), 1 }, // an Arabic-Indic three does not parse
    };
    for (const auto& [typed, depth] : cases) {
        SCOPED_TRACE(typed.toStdString());
        // Starting from 4 shows that bad input gives 1 and does not fall back to the depth held
        // before.
        ScopeState scope(4);
        scope.setDepthText(typed);
        EXPECT_EQ(scope.depth(), depth);
        EXPECT_EQ(scope.lastExplicitDepth(), depth);
        // The text is rewritten to the accepted number, so the field and the depth cannot
        // disagree.
        EXPECT_EQ(scope.depthText(), QString::number(depth));
    }
}

TEST(ScopeState, ModeWalkFromDepthFourRemembersIt)
{
    ScopeState scope(4);
    scope.setMode(0);
    EXPECT_EQ(scope.depth(), 0);
    EXPECT_EQ(scope.lastExplicitDepth(), 4);
    scope.setMode(1);
    EXPECT_EQ(scope.depth(), 4);
    scope.setMode(1); // already selected: nothing changes
    EXPECT_EQ(scope.depth(), 4);
    scope.setAllLevels(true);
    EXPECT_EQ(scope.depth(), std::nullopt);
    // The depth field still holds 4 while all levels are chosen, which is what lets the next step
    // return to it.
    EXPECT_EQ(scope.depthText(), "4");
    EXPECT_EQ(scope.summary(), "All subfolder levels");
    scope.setAllLevels(false);
    EXPECT_EQ(scope.depth(), 4);
    // Leaving for mode 0 from all levels is a separate path: coming back must give the number 4,
    // so the all-levels choice is not restored.
    scope.setAllLevels(true);
    scope.setMode(0);
    EXPECT_EQ(scope.depth(), 0);
    EXPECT_EQ(scope.lastExplicitDepth(), 4);
    scope.setMode(1);
    EXPECT_EQ(scope.depth(), 4) << "the remembered depth, not all levels";
}

class FixedZone : public ::testing::Test {
protected:
    // As a member this is set before each test body runs, because gtest makes a new fixture object
    // for every test.
    test::ScopedEnvironment zone { "TZ", "Pacific/Kiritimati" };
};

using ConditionChanges = FixedZone;

TEST_F(ConditionChanges, KindChangesKeepOperatorOrTakeTheDefault)
{
    const std::string today = "2026-06-01";
    struct Case {
        Condition from;
        ConditionKind to;
        Operator op;
        std::string value;
    };
    // An operator survives when the new kind also accepts it, otherwise the default of the new
    // kind is taken: "contains" means nothing for a creation date, so it becomes "before". The
    // value does not survive. "3 weeks" turns into "7 days" although the operator stays, and
    // choosing the same kind again still clears "abc".
    const Case cases[] = {
        { { "", "", ConditionKind::name, Operator::contains, "" }, ConditionKind::extension_, Operator::contains, "" },
        { { "", "", ConditionKind::name, Operator::contains, "invoice" }, ConditionKind::createdAt, Operator::before,
            today },
        { { "", "", ConditionKind::createdAt, Operator::olderThan, "3 weeks" }, ConditionKind::dateModified,
            Operator::olderThan, "7 days" },
        { { "", "", ConditionKind::name, Operator::contains, "abc" }, ConditionKind::name, Operator::contains, "" },
        { { "", "", ConditionKind::name, Operator::contains, "a" }, ConditionKind::sizeBytes, Operator::is, "0 MB" },
        { { "", "", ConditionKind::name, Operator::contains, "a" }, ConditionKind::kind, Operator::is, "image" },
        { { "", "", ConditionKind::name, Operator::contains, "a" }, ConditionKind::colorLabel, Operator::is, "" },
        { { "", "", ConditionKind::name, Operator::contains, "a" }, ConditionKind::downloadedWithApp, Operator::is,
            "" },
    };
    for (const auto& c : cases) {
        auto condition = c.from;
        SCOPED_TRACE(std::string(label(c.from.kind)) + " -> " + std::string(label(c.to)));
        changeConditionKind(condition, c.to, today);
        EXPECT_EQ(condition.kind, c.to);
        EXPECT_EQ(condition.op, c.op);
        EXPECT_EQ(condition.value, c.value);
    }
}

TEST_F(ConditionChanges, OperatorChangesOfDatesAndSizes)
{
    const std::string today = "2026-06-01";
    // Between two operators that take a calendar day the value is kept. Crossing to a relative
    // operator replaces the day with "7 days", and crossing back replaces that with today, since
    // neither form can be read as the other.
    Condition date { "", "", ConditionKind::createdAt, Operator::before, "2024-01-31" };
    changeConditionOperator(date, Operator::after, today);
    EXPECT_EQ(date.value, "2024-01-31");
    changeConditionOperator(date, Operator::withinLast, today);
    EXPECT_EQ(date.value, "7 days");
    changeConditionOperator(date, Operator::olderThan, today);
    EXPECT_EQ(date.value, "7 days");
    changeConditionOperator(date, Operator::before, today);
    EXPECT_EQ(date.value, today);

    // A value of blanks counts as no date, so today is filled in even between two calendar
    // operators.
    Condition blank { "", "", ConditionKind::dateAdded, Operator::before, "   " };
    changeConditionOperator(blank, Operator::after, today);
    EXPECT_EQ(blank.value, today);

    Condition size { "", "", ConditionKind::sizeBytes, Operator::is, "" };
    changeConditionOperator(size, Operator::greaterThan, today);
    EXPECT_EQ(size.value, "0 MB");
    // A size that is already filled in outlives the operator change; the "0 MB" above was supplied
    // because the value was empty.
    size.value = "12 KB";
    changeConditionOperator(size, Operator::lessThan, today);
    EXPECT_EQ(size.value, "12 KB");

    Condition name { "", "", ConditionKind::name, Operator::contains, "inv" };
    changeConditionOperator(name, Operator::matchesRegex, today);
    EXPECT_EQ(name.value, "inv");
    // The text "inv" is unchanged, yet it is now read as a pattern. The kind of value depends on
    // the operator as well as the condition kind.
    EXPECT_EQ(RuleSchema::valueKind(name.kind, name.op), ConditionValueKind::regex);
}

TEST_F(ConditionChanges, TodayIsTheLocalCalendarDay)
{
    // Kiritimati is fourteen hours ahead, so its day differs from UTC's for
    // most of the UTC day; both must agree with Qt's local date.
    EXPECT_EQ(DateValueFormatter::today(), QDate::currentDate().toString("yyyy-MM-dd").toStdString());
    Condition condition { "", "", ConditionKind::name, Operator::contains, "x" };
    changeConditionKind(condition, ConditionKind::dateModified, DateValueFormatter::today());
    EXPECT_EQ(condition.value, DateValueFormatter::today());
}

TEST(ConditionHelp, FollowsKindAndFileKind)
{
    // The lookup of the file kind is case-sensitive: "archive" has a help text and "Archive" has
    // none. No help is an empty optional, not an empty string.
    EXPECT_TRUE(conditionHelpText({ "", "", ConditionKind::kind, Operator::is, "archive" })->startsWith("Archive matches"));
    EXPECT_FALSE(conditionHelpText({ "", "", ConditionKind::kind, Operator::is, "Archive" }));
    EXPECT_EQ(conditionHelpText({ "", "", ConditionKind::rawWhereFromMetadata, Operator::is, "" }),
        "Uses the download metadata that browsers and download tools record. Availability depends on the app that "
        "created the file.");
    EXPECT_TRUE(conditionHelpText({ "", "", ConditionKind::downloadedWithApp, Operator::is, "" })
                    ->contains(QStringLiteral("holds only for files that carry it")));
    EXPECT_TRUE(conditionHelpText({ "", "", ConditionKind::contents, Operator::contains, "" })->startsWith("Matches text"));
    EXPECT_FALSE(conditionHelpText({ "", "", ConditionKind::name, Operator::is, "" }));
}

TEST(ValueParts, RelativeDatesAndSizesReadForgivingly)
{
    struct Case {
        ValuePartsKind kind;
        std::string value;
        ValueParts parts;
    };
    const auto rel = ValuePartsKind::relativeDate;
    const auto size = ValuePartsKind::size;
    // A missing number reads as 7 for dates, and an unknown unit falls back to days or MB. Date
    // units are case-sensitive, so "12 Weeks" becomes 12 days, while "2 mb" is accepted as MB. A
    // comma is dropped and not taken as a decimal point: "1,5 GB" reads as 15 GB. The number is
    // filtered but not checked, which is why "1.2.3" passes through.
    const Case cases[] = {
        { rel, "3 weeks", { "3", "weeks" } },
        { rel, "days", { "7", "days" } },
        { rel, "", { "7", "days" } },
        { rel, "10 fortnights", { "10", "days" } },
        { rel, "7  days", { "7", "days" } },
        { rel, "12 Weeks", { "12", "days" } },
        { rel, "\xd9\xa3 hours", { "\xd9\xa3", "hours" } }, // digits of any script are kept
        { size, "1.5 GB", { "1.5", "GB" } },
        { size, "2 mb", { "2", "MB" } },
        { size, "1,5 GB", { "15", "GB" } },
        { size, "500", { "500", "MB" } },
        { size, "0 MB", { "0", "MB" } },
        { size, "1.2.3 KB", { "1.2.3", "KB" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(valueParts(c.kind, c.value), c.parts);
    }
}

TEST(ValueParts, WritesKeepOneSpaceAndTheOtherHalf)
{
    const auto rel = ValuePartsKind::relativeDate;
    const auto size = ValuePartsKind::size;
    EXPECT_EQ(withNumber(rel, "3 weeks", "12a"), "12 weeks");
    EXPECT_EQ(withUnit(rel, "3 weeks", "months"), "3 months");
    // An emptied number field is stored as it is, with the space before the unit kept. Reading
    // that value gives the default 7, and changing the unit next writes this 7 into the value.
    EXPECT_EQ(withNumber(rel, "3 weeks", ""), " weeks");
    EXPECT_EQ(valueParts(rel, " weeks").number, "7");
    EXPECT_EQ(withUnit(rel, " weeks", "hours"), "7 hours");
    EXPECT_EQ(withNumber(size, "1 KB", "2.5x"), "2.5 KB");
    // The half that is not being edited is first read with the same defaults, so "junk" supplies
    // MB.
    EXPECT_EQ(withNumber(size, "junk", "3"), "3 MB");
}

TEST(FileKinds, UnlistedValuesShowAsImageButStay)
{
    EXPECT_EQ(fileKindLabel(fileKindReading("pdf")), "PDF");
    // Readings are case-sensitive too, so "PDF" is not the listed "pdf" and shows as the fallback.
    EXPECT_EQ(fileKindReading("PDF"), "image");
    EXPECT_EQ(fileKindReading("jpeg"), "image");
    EXPECT_EQ(fileKindLabel(fileKindReading("jpeg")), "Image");
    EXPECT_EQ(fileKindLabel("disk_image"), "Disk Image");
    // The label function has no such fallback: a name it does not know comes back unchanged.
    EXPECT_EQ(fileKindLabel("odd"), "odd");
}

TEST(RegexMessage, MarksOnlyInvalidNonEmptyPatterns)
{
    EXPECT_EQ(regexMessage("[a-"), "Invalid regular expression");
    // A blank pattern gets no message here; an empty value is reported by validation when saving.
    EXPECT_EQ(regexMessage(""), std::nullopt);
    EXPECT_EQ(regexMessage("  "), std::nullopt);
    EXPECT_EQ(regexMessage("^inv"), std::nullopt);
}

TEST_F(FixedZone, DateValuesReadAsTheEvaluatorReadsThem)
{
    // Blanks around the day are tolerated, but the day must exist: 30 February gives no date and
    // is not moved into March.
    EXPECT_EQ(DateValueFormatter::date("2024-01-31 "), QDate(2024, 1, 31));
    EXPECT_EQ(DateValueFormatter::date("2024-02-30"), std::nullopt);
    EXPECT_EQ(DateValueFormatter::date("last week"), std::nullopt);
    EXPECT_EQ(DateValueFormatter::format(QDate(2025, 3, 5)), "2025-03-05");
}

TEST(TagTokens, AddTrimsAndSkipsDuplicatesCaseSensitively)
{
    const std::vector<std::string> none;
    EXPECT_EQ(addDraftTag(none, "  invoices  "), std::vector<std::string> { "invoices" });
    // A blank draft returns nothing, whereas a duplicate returns the unchanged list. The caller
    // can thus tell a draft that was dealt with from one to leave in the field.
    EXPECT_EQ(addDraftTag(none, ""), std::nullopt);
    EXPECT_EQ(addDraftTag(none, "   "), std::nullopt);
    const std::vector<std::string> work { "Work" };
    EXPECT_EQ(addDraftTag(work, "Work"), work);
    // The outer parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(addDraftTag(work, "work"), (std::vector<std::string> { "Work", "work" }));
    EXPECT_EQ(addDraftTag(work, "tax 2024"), (std::vector<std::string> { "Work", "tax 2024" }));
}

TEST(TagTokens, RemoveTakesEveryEqualEntry)
{
    // Stored lists may hold duplicates, and one removal clears both "Work" entries.
    EXPECT_EQ(removeTag({ "Work", "Home", "Work" }, "Work"), std::vector<std::string> { "Home" });
    EXPECT_EQ(removeTag({ "Home" }, "work"), std::vector<std::string> { "Home" });
}

TEST(MenuText, DoublesAmpersands)
{
    // Qt reads a single ampersand in a menu text as a mnemonic marker, so each one is doubled: two
    // become four.
    EXPECT_EQ(menuItemText("A & B"), "A && B");
    EXPECT_EQ(menuItemText("&&"), "&&&&");
}

TEST(ActionKindChange, ReplacesEveryParameter)
{
    Action action;
    action.kind = ActionKind::moveToFolder;
    action.params = JSONValue(JSONValue::Object { { "destination", JSONValue("/x") } });
    // The old "destination" must not leak into the new kind. The parameters are replaced by the
    // defaults of that kind, down to an empty object for rename.
    changeActionKind(action, ActionKind::openApplication);
    EXPECT_EQ(action.params, JSONValue(JSONValue::Object { { "pass_file_to_application", JSONValue(true) } }));
    changeActionKind(action, ActionKind::importToLibrary);
    EXPECT_EQ(action.params, JSONValue(JSONValue::Object { { "library_type", JSONValue("music") } }));
    changeActionKind(action, ActionKind::rename);
    EXPECT_EQ(action.params, JSONValue(JSONValue::Object {}));
}

TEST(RuleEditorState, TitleAndSaveFollowTheName)
{
    ManualExecutor delays;
    Rule rule;
    rule.name = "New Rule";
    RuleEditorState state(rule, delays);
    EXPECT_EQ(state.title(), "Edit Rule");
    // An empty name and a name of blanks both block saving but differ in the title: only the empty
    // one shows "New Rule". The no-break space below counts as a blank as well.
    state.setName("");
    EXPECT_EQ(state.title(), "New Rule");
    EXPECT_FALSE(state.canSave());
    state.setName(" \t\u00a0 ");
    EXPECT_EQ(state.title(), "Edit Rule");
    EXPECT_FALSE(state.canSave());
    state.setName("\n");
    EXPECT_TRUE(state.canSave()) << "line breaks are not trimmed";
}

TEST(RuleEditorState, NewRowsAndPositions)
{
    ManualExecutor delays;
    Rule rule;
    rule.id = "R";
    RuleEditorState state(rule, delays);
    const auto condition = state.addCondition();
    EXPECT_EQ(condition.ruleId, "R");
    EXPECT_EQ(condition.kind, ConditionKind::name);
    EXPECT_EQ(condition.op, Operator::contains);
    EXPECT_EQ(condition.value, "");
    // Identifiers are UUIDs in upper case: 32 hex digits and four hyphens.
    EXPECT_EQ(condition.id.size(), 36u);
    EXPECT_EQ(condition.id, QString::fromStdString(condition.id).toUpper().toStdString());
    for (int i = 0; i < 5; ++i)
        state.addAction();
    EXPECT_EQ(state.rule().actions[4].position, 4);
    EXPECT_EQ(state.rule().actions[4].params, JSONValue(JSONValue::Object { { "destination", JSONValue("") } }));
    // Five actions less two leave three, at positions 0 to 2, so the next one gets 3. Numbering on
    // from the highest position ever given would make it 5.
    state.deleteAction(state.rule().actions[0].id);
    state.deleteAction(state.rule().actions[0].id);
    EXPECT_EQ(state.addAction().position, 3);
    // The added actions have empty destinations too, but condition problems come first.
    EXPECT_EQ(state.validationMessages().front(), "Condition value cannot be empty");
}

TEST(RuleEditorState, BannerLivesFiveSecondsAfterTheLastFailedSave)
{
    ManualExecutor delays;
    RuleEditorState state(Rule {}, delays);
    state.addCondition();
    EXPECT_FALSE(state.save());
    EXPECT_TRUE(state.isBannerShown());
    // The second failure at 3 s starts a new wait that ends at 8 s. If the first wait were still
    // in force, the banner would vanish at 5 s and the check at 7 s would fail.
    delays.advance(3s);
    EXPECT_FALSE(state.save());
    delays.advance(4s);
    EXPECT_TRUE(state.isBannerShown()) << "at 7 s";
    delays.advance(1s);
    EXPECT_FALSE(state.isBannerShown()) << "at 8 s";
}

} // namespace
} // namespace mirabo
