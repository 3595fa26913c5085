/*
 * These tests drive the real rule editor through its buttons, fields and menus and then look at
 * the widgets, the edited rule and the rows in the store. The fixture watches one folder, stores
 * rules for it and opens the editor on a rule; edits stay in the sheet until Save writes them, and
 * a successful save closes it. Closing deletes the sheet later, so tests flush pending deletes
 * before they look at its pointer. Banner time is moved by hand through the executor of the
 * fixture. The menu tests need only a theme and work without a model.
 */
#include "screens/RuleEditorSheet.h"

#include "components/Buttons.h"
#include "components/ColorPickers.h"
#include "components/Fields.h"
#include "screens/ActionRow.h"
#include "screens/ConditionRow.h"
#include "screens/ConditionValueEditors.h"
#include "screens/EditorMenus.h"
#include "screens/ScopeEditor.h"
#include "screens/TagTokensEditor.h"
#include "shell/Screenshot.h"

#include "AppModelFixture.h"
#include "EditorTestSupport.h"
#include "ThemeFixture.h"
#include "support/ScopedDefaultLocale.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace mirabo::test {
namespace {

using namespace std::chrono_literals;

std::vector<QString> menuEntries(RuleSelectMenu* menu)
{
    // Section headings are separators that carry a text. The "## " prefix lets a test tell them
    // from items that can be chosen.
    std::vector<QString> entries;
    for (auto* action : menu->itemMenu()->actions())
        entries.push_back(action->isSeparator() ? "## " + action->text() : action->text());
    return entries;
}

class RuleEditorSheetTest : public AppModelTest {
protected:
    // The folder has to be watched first, because its id is what the model selects and what stored
    // rules are attached to.
    RuleEditorSheetTest()
    {
        start();
        folder = watch(tmp / "In");
        model->setSelectedFolderId(folder.id);
        model->reloadRules();
    }

    // A stored rule of the watched folder, inserted straight into the store.
    Rule stored(Rule made)
    {
        return storeRule(std::move(made), folder.id);
    }

    // Reads from the store and not from the model's own state, so a test sees what was really
    // written. The list is copied out while the lock is held.
    std::vector<Rule> listRules()
    {
        std::vector<Rule> rules;
        model->db().withLock([&](Database& db) { rules = db.rules().list(folder.id); });
        return rules;
    }

    // The result can be null, since a rule with unsupported parts is not opened. The pointer is
    // also kept in the fixture so that a later deletion can be seen.
    RuleEditorView* open(const Rule& rule)
    {
        sheet = presentRuleEditor(*model, theme, nullptr, rule, 700);
        return sheet;
    }

    // New rows are appended, so the last row is the one just made.
    ConditionRow* addCondition()
    {
        sheet->addConditionButton()->click();
        return sheet->conditionRows().back();
    }

    // A rule that passes validation as it stands: it has no conditions, and its single action has
    // a destination. Tests that must reach the store build on it.
    static Rule moveRule()
    {
        return rule("Invoices", {}, { action(ActionKind::moveToFolder, { { "destination", JSONValue("/tmp/out") } }) });
    }

    MiraboTheme theme;
    WatchedFolder folder;
    // QPointer turns null when the sheet is destroyed. That is how the tests tell a closed sheet
    // from an open one, and why they can touch it after a save.
    QPointer<RuleEditorView> sheet;
};

TEST_F(RuleEditorSheetTest, TitleSaveButtonAndActionsCount)
{
    open(newRuleForFolder(folder.id));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), "Edit Rule");
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    // isVisibleTo() asks whether the row would show if the sheet did, so the check works although
    // this test does not show the window.
    EXPECT_FALSE(sheet->scopeEditor()->subfoldersRow()->isVisibleTo(sheet)) << "a new rule looks at its folder only";

    typeInto(sheet->nameField(), "");
    EXPECT_EQ(sheet->title(), "New Rule");
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    typeInto(sheet->nameField(), "   ");
    EXPECT_EQ(sheet->title(), "Edit Rule");
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // Return acts like Save, so it must respect the disabled button. A refused save would show up
    // as a banner.
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_FALSE(sheet->banner()->isVisibleTo(sheet)) << "Return does nothing while Save is disabled";

    EXPECT_EQ(sheet->actionsCount()->text(), "0");
    EXPECT_TRUE(sheet->findChild<QWidget*>("actionsPlaceholder")->isVisibleTo(sheet));
    sheet->addActionButton()->click();
    sheet->addActionButton()->click();
    EXPECT_EQ(sheet->actionsCount()->text(), "2");
    EXPECT_FALSE(sheet->findChild<QWidget*>("actionsPlaceholder")->isVisibleTo(sheet));
    // The removed row is deleted later by the event loop, so the flush comes before the rows are
    // counted.
    sheet->actionRows().front()->deleteButton()->click();
    flushDeletes();
    EXPECT_EQ(sheet->actionsCount()->text(), "1");
    EXPECT_EQ(sheet->actionRows().size(), 1u);
}

TEST_F(RuleEditorSheetTest, ValidationBannerLivesFiveSecondsAfterTheLastFailedSave)
{
    open(newRuleForFolder(folder.id));
    // The new condition is empty, which makes every save below fail until a value is typed.
    auto* row = addCondition();
    sheet->saveButton()->click();
    ASSERT_TRUE(sheet->banner()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->banner()->messages(), std::vector<QString> { "Condition value cannot be empty" });

    // With failures at 0 s and 3 s the banner lasts until 8 s; the first failure alone would have
    // ended it at 5 s.
    delays.advance(3s);
    sheet->saveButton()->click();
    delays.advance(4s);
    EXPECT_TRUE(sheet->banner()->isVisibleTo(sheet)) << "7 s";
    delays.advance(1s);
    EXPECT_FALSE(sheet->banner()->isVisibleTo(sheet)) << "8 s";

    sheet->saveButton()->click();
    ASSERT_TRUE(sheet->banner()->isVisibleTo(sheet));
    // No time passes between the failed save and this edit, so it is the corrected value and not
    // the timer that hides the banner.
    typeInto(row->valueEditor()->findChild<QLineEdit*>("conditionValueField"), "x");
    EXPECT_FALSE(sheet->banner()->isVisibleTo(sheet)) << "fixing every problem hides it at once";
    EXPECT_TRUE(sheet) << "the sheet stays until saved";
}

TEST_F(RuleEditorSheetTest, BannerListsConditionsBeforeActions)
{
    open(newRuleForFolder(folder.id));
    // The action is added before the conditions on purpose: the order of the messages must come
    // from the kind of row and not from the order of editing.
    sheet->addActionButton()->click();
    addCondition();
    auto* regex = addCondition();
    choose(regex->operatorMenu(), static_cast<int>(Operator::matchesRegex));
    // The value editor is fetched again after the operator was chosen, because a change of
    // operator can swap the editor and leave an earlier pointer stale.
    typeInto(sheet->conditionRows().back()->valueEditor()->findChild<QLineEdit*>("conditionValueField"), "[a-");
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet->conditionRows().back()->valueEditor()->findChild<QWidget*>("regexMessage")->isVisibleTo(sheet));
    sheet->saveButton()->click();
    EXPECT_EQ(sheet->banner()->messages(),
        (std::vector<QString> { "Condition value cannot be empty", "Regex pattern is invalid",
            "Destination path cannot be empty" }));
}

// Save marks the rows whose values it refuses, painted in the danger colour,
// and puts the focus where the first of them is fixed.
TEST_F(RuleEditorSheetTest, RefusedRowsAreMarkedAndTheFirstTakesTheFocus)
{
    open(newRuleForFolder(folder.id));
    // A widget has keyboard focus only in an active window, so the focus check below needs the
    // sheet shown and activated.
    sheet->show();
    sheet->activateWindow();
    for (int i = 0; i < 3; ++i)
        addCondition();
    typeInto(sheet->conditionRows()[1]->valueEditor()->findChild<QLineEdit*>("conditionValueField"), "invoice");
    sheet->addActionButton()->click();
    // The focus is parked in another field, so finding it in the first refused row later proves
    // that Save moved it.
    sheet->nameField()->setFocus();
    sheet->saveButton()->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(sheet->banner()->isVisibleTo(sheet));

    const auto conditions = sheet->conditionRows();
    const auto actions = sheet->actionRows();
    // Samples one pixel at the left edge, halfway down the row, and adds up how far its three
    // channels are from the danger colour. The limit leaves room for blending: differences of 20,
    // 30 and 39 make 89 and count as marked, while a sum of 90 does not.
    const auto marked = [&](QWidget* row) {
        const QImage painted = row->grab().toImage();
        const QColor edge = painted.pixelColor(0, painted.height() / 2);
        const QColor danger = theme.danger();
        return std::abs(edge.red() - danger.red()) + std::abs(edge.green() - danger.green())
            + std::abs(edge.blue() - danger.blue())
            < 90;
    };
    // The filled condition sits between two empty ones, which shows that marking goes row by row
    // and does not stop at the first fault.
    const struct {
        QWidget* row;
        bool refused;
        const char* message;
    } rows[] = {
        { conditions[0], true, "Condition value cannot be empty" },
        { conditions[1], false, "" },
        { conditions[2], true, "Condition value cannot be empty" },
        { actions[0], true, "Destination path cannot be empty" },
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(marked(rows[i].row), rows[i].refused);
        // The reason is also given to assistive tools, since a coloured edge alone says nothing to
        // them.
        EXPECT_EQ(rows[i].row->accessibleDescription(), QString::fromUtf8(rows[i].message));
    }
    // The row above the filled one is the first refused, and conditions count before actions.
    auto* firstField = conditions[0]->valueEditor()->findChild<QLineEdit*>("conditionValueField");
    EXPECT_TRUE(firstField->hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");

    // Fixed, a row loses its mark; the others keep theirs.
    typeInto(firstField, "x");
    EXPECT_FALSE(marked(conditions[0]));
    EXPECT_TRUE(marked(conditions[2]));
    // Once the banner is gone, so are the marks.
    delays.advance(5s);
    EXPECT_FALSE(marked(conditions[2]));
    EXPECT_FALSE(marked(actions[0]));
}

// The kind menu takes the width of the kind chosen: a long kind is not cut
// to the width of the one before.
TEST_F(RuleEditorSheetTest, TheKindMenuShowsTheWholeKindChosen)
{
    open(newRuleForFolder(folder.id));
    sheet->show();
    auto* row = addCondition();
    QCoreApplication::processEvents();
    // The second has a wide value editor of its own.
    for (const auto kind : { ConditionKind::downloadedFromWebsite, ConditionKind::downloadedWithApp }) {
        row->chooseKind(kind);
        QCoreApplication::processEvents();
        // The check below keeps 40 pixels out of the text's room and wants it strictly wider than
        // the text: a menu 200 wide leaves 160, so the title may take at most 159.
        const QString title = row->kindMenu()->title();
        ASSERT_EQ(title.toStdString(), label(kind));
        // The title's room: the menu less its padding and chevron, with a
        // pixel to spare for text laid out at fractional widths.
        EXPECT_GT(row->kindMenu()->width() - 40, QFontMetrics(themeFont(12)).horizontalAdvance(title))
            << title.toStdString();
    }
}

TEST_F(RuleEditorSheetTest, SavesEveryConditionKindEndToEnd)
{
    const Rule original = stored(moveRule());
    open(original);
    ASSERT_TRUE(sheet);

    auto* scope = sheet->scopeEditor();
    // All levels is switched off first so that the depth typed next is the one stored.
    scope->allLevelsBox()->click();
    typeInto(scope->depthField(), "2");
    // The second button of the picker stands for matching any condition, as the saved rule
    // confirms below.
    sheet->matchPicker()->button(1)->click();

    auto* row = addCondition();
    // In each block the kind is chosen first, then the operator and last the value. A new kind
    // clears the value and may replace the operator, so the other order would lose what was
    // entered.
    choose(row->kindMenu(), static_cast<int>(ConditionKind::extension_));
    typeInto(row->valueEditor()->findChild<QLineEdit*>("conditionValueField"), "pdf");

    row = addCondition();
    choose(row->operatorMenu(), static_cast<int>(Operator::matchesRegex));
    typeInto(row->valueEditor()->findChild<QLineEdit*>("conditionValueField"), "^inv");

    row = addCondition();
    choose(row->kindMenu(), static_cast<int>(ConditionKind::createdAt));
    choose(row->operatorMenu(), static_cast<int>(Operator::withinLast));
    // The operator has just put "7 days" into the value. Typing 3 makes it "3 days", and the unit
    // menu then makes it "3 weeks"; each control rewrites its own half.
    typeInto(row->valueEditor()->findChild<QLineEdit*>("conditionNumberField"), "3");
    chooseText(row->valueEditor()->findChild<RuleSelectMenu*>("conditionUnitMenu"), "weeks");

    row = addCondition();
    choose(row->kindMenu(), static_cast<int>(ConditionKind::sizeBytes));
    choose(row->operatorMenu(), static_cast<int>(Operator::greaterThan));
    // The same goes for sizes: "0 MB" becomes "1.5 MB" and then "1.5 GB".
    typeInto(row->valueEditor()->findChild<QLineEdit*>("conditionNumberField"), "1.5");
    chooseText(row->valueEditor()->findChild<RuleSelectMenu*>("conditionUnitMenu"), "GB");

    row = addCondition();
    choose(row->kindMenu(), static_cast<int>(ConditionKind::kind));
    chooseText(row->valueEditor()->findChild<RuleSelectMenu*>("fileKindMenu"), "pdf");

    row = addCondition();
    choose(row->kindMenu(), static_cast<int>(ConditionKind::colorLabel));
    // The first swatch is stored under its name, "Red", and not as a colour value.
    row->valueEditor()->findChild<ColorLabelPicker*>()->swatches().front()->click();

    sheet->saveButton()->click();
    flushDeletes();
    EXPECT_FALSE(sheet) << "a stored rule closes the sheet";

    const auto rules = listRules();
    ASSERT_EQ(rules.size(), 1u);
    const auto& saved = rules.front();
    EXPECT_EQ(saved.recursionDepth, 2);
    EXPECT_EQ(saved.conditionMatch, ConditionMatch::any);
    // The actions were not touched and must come back equal in every field that the comparison
    // covers.
    EXPECT_EQ(saved.actions, original.actions);
    struct Expected {
        ConditionKind kind;
        Operator op;
        std::string value;
    };
    const Expected expected[] = {
        { ConditionKind::extension_, Operator::contains, "pdf" },
        { ConditionKind::name, Operator::matchesRegex, "^inv" },
        { ConditionKind::createdAt, Operator::withinLast, "3 weeks" },
        { ConditionKind::sizeBytes, Operator::greaterThan, "1.5 GB" },
        { ConditionKind::kind, Operator::is, "pdf" },
        { ConditionKind::colorLabel, Operator::is, "Red" },
    };
    // The sizes must agree before the loop, which indexes both lists.
    ASSERT_EQ(saved.conditions.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(saved.conditions[i].kind, expected[i].kind);
        EXPECT_EQ(saved.conditions[i].op, expected[i].op);
        EXPECT_EQ(saved.conditions[i].value, expected[i].value);
        EXPECT_EQ(saved.conditions[i].ruleId, original.id);
    }
}

TEST_F(RuleEditorSheetTest, StoresPositionsInTheOrderShown)
{
    // Five actions with positions 0 to 4 and distinct destinations, so that none of them fails
    // validation.
    std::vector<Action> actions;
    for (int i = 0; i < 5; ++i)
        actions.push_back(action(ActionKind::copyToFolder, { { "destination", JSONValue("/d" + std::to_string(i)) } }, i));
    const Rule original = stored(rule("Five", {}, actions));
    open(original);
    sheet->actionRows()[0]->deleteButton()->click();
    flushDeletes();
    // The rows are asked for again after the flush; the former second action is now the first.
    sheet->actionRows()[0]->deleteButton()->click();
    flushDeletes();
    sheet->addActionButton()->click();
    // Moving to the trash needs no destination. A new action starts with an empty one, which would
    // make the save fail.
    choose(sheet->actionRows().back()->kindMenu(), static_cast<int>(ActionKind::moveToTrash));
    // The id is copied now because the row goes away with the sheet once the save succeeds.
    const std::string added = sheet->actionRows().back()->action().id;
    sheet->saveButton()->click();

    const auto saved = listRules().front().actions;
    ASSERT_EQ(saved.size(), 4u);
    // The kept actions held positions 2, 3 and 4 and must be stored as 0, 1 and 2, with the new
    // one at 3. Identities stay the same while positions close the gap.
    const std::vector<std::string> ids { original.actions[2].id, original.actions[3].id, original.actions[4].id, added };
    for (size_t i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(saved[i].id, ids[i]);
        EXPECT_EQ(saved[i].position, static_cast<int64_t>(i));
    }
}

TEST_F(RuleEditorSheetTest, CancelAndEscapeChangeNothing)
{
    const Rule original = stored(moveRule());
    const auto before = listRules();
    // Both ways out are tried against the same stored rule. If the first round leaked an edit, its
    // comparison with the earlier list would fail.
    for (const bool escape : { false, true }) {
        open(original);
        typeInto(sheet->nameField(), "Renamed");
        addCondition();
        if (escape)
            QTest::keyClick(sheet, Qt::Key_Escape);
        else
            sheet->cancelButton()->click();
        flushDeletes();
        EXPECT_FALSE(sheet);
        EXPECT_EQ(listRules(), before);
    }
}

TEST_F(RuleEditorSheetTest, StoreFailureKeepsTheSheetAndItsEdits)
{
    const Rule original = stored(moveRule());
    open(original);
    typeInto(sheet->nameField(), "Edited");
    // Removing the folder behind the editor's back makes the store refuse the rule, although the
    // rule itself passes validation.
    model->db().withLock([&](Database& db) { db.folders().remove(folder.id); });
    sheet->saveButton()->click();
    // A close that was wrongly requested would take effect here, so the check that follows is a
    // real one.
    flushDeletes();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(model->alertTitle(), "Error");
    EXPECT_TRUE(model->errorMessage());
    EXPECT_EQ(sheet->rule().name, "Edited");
    EXPECT_EQ(sheet->nameField()->text(), "Edited");
}

TEST_F(RuleEditorSheetTest, UneditedValuesKeepTheirBytes)
{
    // A lone 0xE9 byte is not valid UTF-8. Passing through a QString would replace it, so this
    // value survives only if the editor writes back the fields that were edited and leaves the
    // rest alone.
    const Rule original = stored(rule("Cafe", { condition(ConditionKind::name, Operator::contains, "caf\xe9") },
        moveRule().actions));
    open(original);
    typeInto(sheet->nameField(), "Cafe 2");
    sheet->saveButton()->click();
    const auto rules = listRules();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules.front().name, "Cafe 2");
    EXPECT_EQ(rules.front().conditions.front().value, "caf\xe9");
}

TEST_F(RuleEditorSheetTest, NewRuleIsStoredForTheSelectedFolder)
{
    // New rules start disabled and limited to the folder itself, so storing one does not set it to
    // work at once.
    sheet = presentNewRuleEditor(*model, theme, nullptr, 700);
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->rule().enabled);
    EXPECT_EQ(sheet->rule().recursionDepth, 0);
    // Here Save is enabled, so Return stores the rule. It needs neither conditions nor actions to
    // be accepted.
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    flushDeletes();
    EXPECT_FALSE(sheet);
    ASSERT_EQ(listRules().size(), 1u);
    EXPECT_EQ(listRules().front().name, "New Rule");

    // The editor does not open for a rule with parts it cannot represent; callers have to expect a
    // null pointer.
    Rule unsupported = moveRule();
    unsupported.unsupportedParts = { "teleport" };
    EXPECT_EQ(presentRuleEditor(*model, theme, nullptr, unsupported, 700), nullptr);
}

TEST_F(RuleEditorSheetTest, ReturnInTheTagFieldAddsATagAndDoesNotSave)
{
    open(newRuleForFolder(folder.id));
    // The editor is a child of the sheet, so a Return it failed to consume would travel up and
    // could save the rule.
    auto* tags = new TagTokensEditor({ "Work", "Home", "Work" }, "Add tag", theme, sheet);
    QTest::keyClicks(tags->draftField(), "  invoices  ");
    QTest::keyClick(tags->draftField(), Qt::Key_Return);
    // The draft is trimmed and appended, and the duplicate "Work" that was already there is left
    // as it is.
    EXPECT_EQ(tags->tags(), (std::vector<std::string> { "Work", "Home", "Work", "invoices" }));
    EXPECT_EQ(tags->draftField()->text(), "");
    EXPECT_TRUE(listRules().empty()) << "Return stayed in the tag field";
    EXPECT_TRUE(sheet);

    QTest::keyClicks(tags->draftField(), "   ");
    tags->addButton()->click();
    EXPECT_EQ(tags->draftField()->text(), "   ") << "a blank draft stays as typed";
    // One click on the first "Work" removes both entries, because removal goes by value and not by
    // position.
    tags->removeButtons().front()->click();
    EXPECT_EQ(tags->tags(), (std::vector<std::string> { "Home", "invoices" }));
}

TEST_F(RuleEditorSheetTest, ConditionRowsSwapEditorsAndNormaliseDates)
{
    // The three stored values cover a date that cannot be read, a date with a trailing blank, and
    // a kind that the menu does not offer for new conditions.
    const Rule original = stored(rule("Dates",
        { condition(ConditionKind::createdAt, Operator::before, "last week"),
            condition(ConditionKind::dateAdded, Operator::after, "2024-01-31 "),
            condition(ConditionKind::rawWhereFromMetadata, Operator::contains, "x") },
        moveRule().actions));
    open(original);
    const auto rows = sheet->conditionRows();
    // The unreadable date is replaced as soon as the sheet opens, since the picker has to show
    // some day. The next one is readable in spite of its blank, so its text is not rewritten.
    EXPECT_EQ(sheet->rule().conditions[0].value, DateValueFormatter::today());
    EXPECT_EQ(sheet->rule().conditions[1].value, "2024-01-31 ");
    auto* picker = rows[1]->valueEditor()->findChild<QDateEdit*>();
    EXPECT_EQ(picker->date(), QDate(2024, 1, 31));
    // Only a change made in the picker writes the normal form, and the trailing blank disappears
    // with it.
    picker->setDate(QDate(2025, 3, 5));
    EXPECT_EQ(sheet->rule().conditions[1].value, "2025-03-05");

    EXPECT_EQ(rows[2]->kindMenu()->title(), "Raw where-from metadata");
    EXPECT_TRUE(
        rows[2]->helpLabel()->text().startsWith("Uses the download metadata that browsers and download tools record."));
    // The row object stays in place and swaps its value editor, so the row list taken at the start
    // remains usable while the editor is looked up anew.
    choose(rows[2]->kindMenu(), static_cast<int>(ConditionKind::kind));
    EXPECT_EQ(rows[2]->valueEditor()->findChild<RuleSelectMenu*>("fileKindMenu")->title(), "Image");
    chooseText(rows[2]->valueEditor()->findChild<RuleSelectMenu*>("fileKindMenu"), "archive");
    // The help follows the chosen file kind and not just the condition kind.
    EXPECT_TRUE(rows[2]->helpLabel()->text().startsWith("Archive matches"));
    EXPECT_FALSE(rows[2]->helpLabel()->isHidden());
}

// The stored day is Gregorian with Latin digits under every user locale:
// the editor shows that day and saves it untouched.
TEST_F(RuleEditorSheetTest, StoredDatesSurviveEveryUserLocale)
{
    // A default-constructed QLocale is a copy of the current default, kept here so that it can be
    // restored at the end.
    const QLocale original;
    for (const char* locale : userLocales) {
        const ScopedDefaultLocale icuLocale(locale);
        // ICU and Qt keep separate defaults, so both are set. Qt gets the name without its ICU
        // keywords: a name such as "th_TH@calendar=buddhist" is cut to "th_TH".
        QLocale::setDefault(QLocale(QString::fromLatin1(locale).section('@', 0, 0)));
        const Rule original = stored(rule(std::string("Dates ") + locale,
            { condition(ConditionKind::dateModified, Operator::before, "2024-01-31") }, moveRule().actions));
        open(original);
        auto* picker = sheet->conditionRows().front()->valueEditor()->findChild<QDateEdit*>();
        ASSERT_TRUE(picker) << locale;
        EXPECT_EQ(picker->date(), QDate(2024, 1, 31)) << locale;
        EXPECT_EQ(sheet->rule().conditions.front().value, "2024-01-31") << locale;
        sheet->saveButton()->click();
        // Each round adds a rule to the same folder, so the one just saved is found by its id.
        for (const auto& saved : listRules()) {
            if (saved.id == original.id) {
                EXPECT_EQ(saved.conditions.front().value, "2024-01-31") << locale;
            }
        }
        // A successful save has already closed the sheet. If it is still open, it is closed here
        // so that the next round starts with none.
        if (sheet)
            sheet->close();
        flushDeletes();
    }
    // The default locale belongs to the whole process and would otherwise carry over into the
    // tests that follow.
    QLocale::setDefault(original);
}

TEST_F(RuleEditorSheetTest, DatePickerOffersFourDigitYearsFrom1600)
{
    open(stored(
        rule("Far", { condition(ConditionKind::dateModified, Operator::after, "2024-01-31") }, moveRule().actions)));
    auto* picker = sheet->conditionRows().front()->valueEditor()->findChild<QDateEdit*>();
    ASSERT_TRUE(picker);
    // Four-digit years from 1600, past the years a time in nanoseconds holds.
    const struct {
        QDate picked;
        QDate shown;
    } cases[] = { { QDate(2300, 1, 1), QDate(2300, 1, 1) }, { QDate(9999, 12, 31), QDate(9999, 12, 31) },
        { QDate(1650, 6, 1), QDate(1650, 6, 1) }, { QDate(1500, 1, 1), QDate(1600, 1, 1) } };
    // A signed 64-bit count of nanoseconds around 1970 reaches from about 1677 to 2262, so 1650,
    // 2300 and 9999 would all overflow it. The year 1500 lies below the minimum of the picker and
    // is raised to 1600.
    for (const auto& c : cases) {
        picker->setDate(c.picked);
        EXPECT_EQ(picker->date(), c.shown);
        // The stored text is parsed back, which shows that the clamped day is what gets saved and
        // not just what is displayed.
        const auto& value = sheet->rule().conditions.front().value;
        EXPECT_EQ(DateValueFormatter::date(value), c.shown) << value;
    }
}

// The message belongs under the field; drawn over it, it hides what the
// user is typing.
TEST_F(RuleEditorSheetTest, RegexMessageSitsBelowItsField)
{
    open(stored(rule("Regex", { condition(ConditionKind::name, Operator::matchesRegex, "^inv") }, moveRule().actions)));
    // The sheet gets a definite size and is shown, because the checks below measure real geometry.
    sheet->resize(880, 900);
    sheet->show();
    auto* editor = sheet->conditionRows().front()->valueEditor();
    auto* field = editor->findChild<QLineEdit*>("conditionValueField");
    auto* message = editor->findChild<QLabel*>("regexMessage");
    EXPECT_FALSE(message->isVisibleTo(sheet));
    typeInto(field, "[a-");
    // The layout makes room for the message in response to posted events, so they are processed
    // before anything is measured.
    QCoreApplication::processEvents();
    ASSERT_TRUE(message->isVisibleTo(sheet));
    // Field and message are mapped to the sheet so that their rectangles share one origin and can
    // be compared.
    const QRect fieldRect(field->mapTo(sheet, QPoint()), field->size());
    const QRect messageRect(message->mapTo(sheet, QPoint()), message->size());
    EXPECT_GE(fieldRect.height(), field->sizeHint().height()) << "the field keeps its height";
    // QRect::bottom() is the last row inside the rectangle: a field at 10 with height 30 ends at
    // 39, so the message may start at 40.
    EXPECT_GE(messageRect.top(), fieldRect.bottom() + 1) << "the message starts below the field";
    EXPECT_GE(messageRect.height(), message->fontMetrics().height()) << "the message is shown whole";
    const QRect rowRect(editor->mapTo(sheet, QPoint()), editor->size());
    EXPECT_TRUE(rowRect.contains(messageRect)) << "the message stays inside its row";
}

using EditorMenus = ThemeTest;

TEST_F(EditorMenus, KindMenusListTheSchemaGroups)
{
    // Ten plain kinds come first, then a heading and two metadata kinds, which makes 13 entries.
    ConditionKindMenu kinds(theme);
    const auto entries = menuEntries(&kinds);
    ASSERT_EQ(entries.size(), 13u);
    EXPECT_EQ(entries[0], "Name");
    EXPECT_EQ(entries[9], "Date added");
    EXPECT_EQ(entries[10], "## Metadata");
    EXPECT_EQ(entries[11], "Downloaded from website");
    EXPECT_EQ(entries[12], "Downloaded with app");
    // This kind is not among the entries, yet stored rules may use it, so the menu must still be
    // able to show it as its title.
    kinds.setSelection(ConditionKind::rawWhereFromMetadata);
    EXPECT_EQ(kinds.title(), "Raw where-from metadata");

    ActionKindMenu actions(theme);
    std::vector<QString> sections;
    // Entries before the first heading belong to no section and are skipped.
    for (const auto& entry : menuEntries(&actions)) {
        if (entry.startsWith("## "))
            sections.push_back(entry.mid(3));
    }
    EXPECT_EQ(sections, (std::vector<QString> { "Tags", "Automation", "Disposal", "Library" }));
    EXPECT_EQ(actions.items().size(), 14u);
}

TEST_F(EditorMenus, OperatorMenusFollowTheKind)
{
    // Relative operators are offered for dates alone in this table, and a kind with a single
    // operator still gets a menu.
    const std::pair<ConditionKind, std::vector<QString>> cases[] = {
        { ConditionKind::kind, { "is", "is not" } },
        { ConditionKind::colorLabel, { "is", "is not" } },
        { ConditionKind::createdAt, { "is before", "is after", "is not in the last", "is within the last" } },
        { ConditionKind::downloadedWithApp, { "is" } },
    };
    for (const auto& [kind, labels] : cases) {
        ConditionOperatorMenu menu(validOperators(kind), theme);
        EXPECT_EQ(menuEntries(&menu), labels);
    }
}

TEST_F(EditorMenus, StringMenuShowsAndWritesValuesVerbatim)
{
    StringSelectMenu menu({ "A & B", "C" }, StringSelectMenu::verbatim, theme);
    // Another value is selected first so that picking the first item is a real change. The signal
    // is connected after this, so the list holds only what the trigger sends.
    menu.setSelection("C");
    std::vector<std::string> chosen;
    QObject::connect(&menu, &StringSelectMenu::selectionChosen, [&](const std::string& v) { chosen.push_back(v); });
    ASSERT_EQ(menu.items().size(), 2u);
    EXPECT_EQ(menu.items()[0]->text(), "A && B") << "shown as A & B, not as a mnemonic";
    // Some desktops rewrite item texts to add accelerators; the value comes
    // from the item's data.
    menu.items()[0]->setText("A && &B");
    // Triggering the item acts like a user's click and goes through the same signal.
    menu.items()[0]->trigger();
    EXPECT_EQ(chosen, std::vector<std::string> { "A & B" });
    // The title is the plain value: doubling applies to the item text and not to what is shown as
    // chosen.
    EXPECT_EQ(menu.title(), "A & B");
}

TEST_F(RuleEditorSheetTest, Screenshots)
{
    Rule every = rule("Every value kind", everyValueKindCondition(), moveRule().actions, 2);
    const Rule original = stored(every);
    // The palette is set for the whole application, so the current one is saved and put back after
    // the loop.
    const QPalette desktop = QApplication::palette();
    const QString folderPath = QDir(QCoreApplication::applicationDirPath()).filePath("screenshots");
    QDir().mkpath(folderPath);
    for (const bool dark : { false, true }) {
        // The palette changes before the sheet opens, so each sheet is built under the colours it
        // is captured in.
        QApplication::setPalette(desktopPalette(dark));
        open(original);
        sheet->resize(880, 1100);
        ASSERT_TRUE(Screenshot::save(sheet, folderPath + (dark ? "/rule-editor-dark.png" : "/rule-editor-light.png")));
        if (!dark) {
            // The rule holds at least one value that validation refuses, so Save shows the banner
            // and leaves the sheet open for the second picture.
            sheet->saveButton()->click();
            ASSERT_TRUE(sheet->banner()->isVisibleTo(sheet));
            ASSERT_TRUE(Screenshot::save(sheet, folderPath + "/rule-editor-banner.png"));
        }
        // Cancelling leaves the stored rule as it was for the dark round, and the flush removes
        // the old sheet before a new one opens.
        sheet->cancelButton()->click();
        flushDeletes();
    }
    QApplication::setPalette(desktop);
}

} // namespace
} // namespace mirabo::test
